#pragma once

// A runner that stands in for run_command in the unit tests:
// it records every command line and answers from a script instead of
// running anything, so no test ever runs a real stage on the machine.
//
// Calls are counted from 1, in every test: `answers[3]` is what the third
// call returns. A call without an answer passes (empty output, status 0).

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "domain_install/utils.h"

class FakeRunner {
public:
    std::map<std::size_t, CommandResult> answers;  // by call number, from 1
    std::function<void()> on_call;                 // runs as each call starts
    std::vector<std::string> calls;                // every command line, in order

    // Answers call `number` with `status` and `output`.
    void fail(std::size_t number, int status = 1, const std::string& output = "")
    {
        answers[number] = CommandResult{output, status};
    }

    // The runner to hand to the code under test. It refers to this fake,
    // which must outlive it.
    Runner runner()
    {
        return [this](const std::string& command) {
            calls.push_back(command);
            if (on_call)
                on_call();
            auto answer = answers.find(calls.size());
            return answer == answers.end() ? CommandResult{"", 0} : answer->second;
        };
    }
};
