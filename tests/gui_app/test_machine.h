#pragma once

// The machine that the window tests hand to the wizard: the program's own
// launcher (gui_app/launcher.h), with a lock file of the test's own, and a
// fake runner and journal that the window's process and the launcher's stage
// child share through files in a folder of the test's own. The stage child
// is this test program started afresh (run_child.h); its main hands it the
// same runner, journal and lock through test_stage_child(), so the join
// takes the path that the program's join takes, and still no stage runs.
// Like the program's, the child refuses to run without root: the tests that
// start a join run as root, as the project's tests do.
//
// The fake answers as FakeRunner does: calls are counted from 1 across both
// processes, and a call without an answer passes (empty output, status 0).

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "domain_install/run_child.h"
#include "gui_app/launcher.h"
#include "../recording_journal.h"

// The folder of the test machine, for the stage child.
inline constexpr char TEST_MACHINE_VARIABLE[] = "KORVANA_TEST_MACHINE";

namespace test_machine {

// The files hold records, each "<length>:<bytes>\n", so that any byte may
// stand in a command line, an output or a journal field.
inline std::string record(const std::string& bytes)
{
    return std::to_string(bytes.size()) + ":" + bytes + "\n";
}

inline std::vector<std::string> records_in(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> records;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t colon = bytes.find(':', at);
        const std::size_t size = std::stoul(bytes.substr(at, colon - at));
        records.push_back(bytes.substr(colon + 1, size));
        at = colon + 1 + size + 1;
    }
    return records;
}

inline void append(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Records `command` as the next call in `folder` and answers it.
inline CommandResult run(const std::string& folder, const std::string& command)
{
    append(folder + "/calls", record(command));
    const std::size_t number = records_in(folder + "/calls").size();
    const std::vector<std::string> answers = records_in(folder + "/answers");
    for (std::size_t i = 0; i + 2 < answers.size(); i += 3)
        if (std::stoul(answers[i]) == number)
            return CommandResult{answers[i + 2], std::stoi(answers[i + 1])};
    return CommandResult{"", 0};
}

// A journal whose entries go to a file: a record of the field count, then
// one record a field.
class FileJournal : public JournalSink {
public:
    explicit FileJournal(std::string path) : path_(std::move(path)) {}
    void send(const std::vector<std::string>& fields) override
    {
        std::string bytes = record(std::to_string(fields.size()));
        for (const std::string& field : fields)
            bytes += record(field);
        append(path_, bytes);
    }

private:
    std::string path_;
};

} // namespace test_machine

class TestMachine {
public:
    TestMachine()
        : folder_(folder_path())
        , journal_(folder_ + "/journal")
        , launcher_(journal_, [this](const std::string& command) {
            if (on_call)
                on_call();
            return test_machine::run(folder_, command);
        }, folder_ + "/lock")
    {
        setenv(TEST_MACHINE_VARIABLE, folder_.c_str(), 1);
    }
    ~TestMachine() { unsetenv(TEST_MACHINE_VARIABLE); }
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    // The launcher to hand to the wizard.
    Launcher& launcher() { return launcher_; }
    const std::string& lock_path() const { return lock_path_; }

    // Answers call `number` with `status` and `output`.
    void fail(std::size_t number, int status = 1, const std::string& output = "")
    {
        test_machine::append(folder_ + "/answers", test_machine::record(std::to_string(number)) +
                                                       test_machine::record(std::to_string(status)) +
                                                       test_machine::record(output));
    }

    // Every command line run so far, in either process, in order.
    std::vector<std::string> calls() const { return test_machine::records_in(folder_ + "/calls"); }

    // Every journal entry so far, in either process, in order.
    RecordingJournal journal() const
    {
        RecordingJournal read;
        const std::vector<std::string> records = test_machine::records_in(folder_ + "/journal");
        for (std::size_t i = 0; i < records.size();) {
            const std::size_t count = std::stoul(records[i++]);
            read.send(std::vector<std::string>(records.begin() + static_cast<std::ptrdiff_t>(i),
                                               records.begin() + static_cast<std::ptrdiff_t>(i + count)));
            i += count;
        }
        return read;
    }

    // Runs as each call of this process starts (the reboot's; the join's run
    // in the stage child).
    std::function<void()> on_call;

private:
    std::string folder_path() const { return dir_.path().toStdString(); }

    QTemporaryDir dir_;
    std::string folder_;
    test_machine::FileJournal journal_;
    Launcher launcher_;
    std::string lock_path_ = folder_ + "/lock";
};

// In a test program's main, first: when this process is the stage child of
// a TestMachine's launcher, does the child's part with the machine's runner,
// journal and lock and returns the status to end with; nullopt in any other
// process. A stage child without a test machine runs nothing.
inline std::optional<int> test_stage_child()
{
    if (!std::getenv(STAGE_CHILD_VARIABLE))
        return std::nullopt;
    const char* folder = std::getenv(TEST_MACHINE_VARIABLE);
    if (!folder) {
        std::cerr << "test stage child: no test machine" << std::endl;
        return 1;
    }
    const std::string at = folder;
    test_machine::FileJournal journal(at + "/journal");
    return stage_child_main([at](const std::string& command) { return test_machine::run(at, command); },
                            &journal, at + "/lock");
}
