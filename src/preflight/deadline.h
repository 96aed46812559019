#pragma once

#include <chrono>

// The time that a run of checks may take. Every network step gets at most
// STEP_LIMIT, and never more than what is left of the whole, so that a
// server that never answers cannot hold the run for longer than
// RUN_LIMIT plus the local work.
constexpr std::chrono::milliseconds STEP_LIMIT{3000};
constexpr std::chrono::milliseconds RUN_LIMIT{13000};

class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds total = RUN_LIMIT)
        : end_(std::chrono::steady_clock::now() + total)
    {
    }

    // What the next step may take: STEP_LIMIT or what is left, whichever is
    // less; zero when nothing is left.
    std::chrono::milliseconds step() const
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end_ - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::chrono::milliseconds{0};
        return left < STEP_LIMIT ? left : STEP_LIMIT;
    }

    // What a local step may take (reading files, asking a local program):
    // step(), but at least a second even when the network has used the rest.
    std::chrono::milliseconds local_step() const
    {
        const std::chrono::milliseconds limit = step();
        return limit < std::chrono::milliseconds{1000} ? std::chrono::milliseconds{1000} : limit;
    }

    bool over() const { return step().count() == 0; }

private:
    std::chrono::steady_clock::time_point end_;
};
