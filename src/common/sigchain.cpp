/*
 * Keeps, for each signal, a stack of the actions that pushes replaced, in static storage shared by
 * the whole program. A push saves the current action and then installs the new one; a pop
 * reinstalls the latest saved one, so pushes and pops must pair in reverse order. The remaining
 * functions set an action directly and leave the stacks as they are.
 */
#include "common/sigchain.h"

#include <csignal>

namespace {

struct Stack {
    struct sigaction saved[SIGCHAIN_DEPTH];
    std::size_t depth = 0;
};

// One stack per signal number; NSIG is glibc's bound for them.
Stack stacks[NSIG];

bool valid(int sig)
{
    return sig > 0 && sig < NSIG;
}

struct sigaction action_of(SignalHandler handler, const sigset_t* blocked)
{
    struct sigaction action = {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    if (blocked)
        action.sa_mask = *blocked;
    else
        sigemptyset(&action.sa_mask);
    return action;
}

} // namespace

bool sigchain_push(const int* signals, std::size_t count, SignalHandler handler, IgnoredSignals ignored,
                   const sigset_t* blocked)
{
    // All signals are checked before any is touched, so a refused push leaves nothing half done.
    for (std::size_t i = 0; i < count; ++i)
        if (!valid(signals[i]) || stacks[signals[i]].depth == SIGCHAIN_DEPTH)
            return false;
    const struct sigaction action = action_of(handler, blocked);
    for (std::size_t i = 0; i < count; ++i) {
        Stack& stack = stacks[signals[i]];
        // Saved before the ignored test below, so that a signal left ignored still takes a slot
        // and the matching pop finds it.
        struct sigaction& old = stack.saved[stack.depth++];
        sigaction(signals[i], nullptr, &old);
        if (ignored == IgnoredSignals::stay_ignored && old.sa_handler == SIG_IGN)
            continue;
        sigaction(signals[i], &action, nullptr);
    }
    return true;
}

void sigchain_pop(const int* signals, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        if (!valid(signals[i]) || stacks[signals[i]].depth == 0)
            continue;
        Stack& stack = stacks[signals[i]];
        // The depth drops first, as it counts the used slots: at depth 2 the latest action is in
        // slot 1.
        sigaction(signals[i], &stack.saved[--stack.depth], nullptr);
    }
}

void sigchain_set(int sig, SignalHandler handler, const sigset_t* blocked)
{
    const struct sigaction action = action_of(handler, blocked);
    sigaction(sig, &action, nullptr);
}

void signal_default(int sig)
{
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigaction(sig, &fallback, nullptr);
}

void raise_default(int sig)
{
    signal_default(sig);
    raise(sig);
}
