#pragma once

#include <csignal>
#include <cstddef>

// Handler sets pushed over one another, after git's sigchain: a part of the
// program that needs its own handlers for a while (the stop signals'
// forwarding in stage_signals, the password prompt, the runner's SIGTSTP
// while it spawns a stage on a terminal) pushes a handler set over whatever
// the signals had, and pops it to put that back. Each signal keeps a short
// stack of what the pushes over it replaced, so that sets pushed one over
// another pop in reverse order. Some of what is set once for the program's
// life does not go through the stacks: SIGPIPE ignored at korvana-join's
// start (main.cpp; korvana-join-check pushes it), the last resort's SIGALRM
// (stage_signals.cpp), and the default actions of a spawned child
// (spawn.h).
//
// push and pop are for ordinary code, not for handlers, and not for two
// threads at once; the other functions here are async-signal-safe.

using SignalHandler = void (*)(int);

// Whether a signal that whoever started the program ignores (nohup, a
// background job of a script) keeps being ignored under a pushed set.
enum class IgnoredSignals { stay_ignored, get_the_handler };

// Pushes `handler` for each of the `count` signals in `signals`, remembering
// what each had. While the handler runs, the signals in `blocked` (none when
// null) are blocked besides its own; interrupted calls restart (SA_RESTART).
// Under stay_ignored, a signal that is ignored now stays so (its SIG_IGN is
// pushed again, so pop still pairs). Returns false, changing nothing, when a
// signal's stack is full (pushes nested deeper than SIGCHAIN_DEPTH) or a
// signal number is not one.
bool sigchain_push(const int* signals, std::size_t count, SignalHandler handler,
                   IgnoredSignals ignored = IgnoredSignals::stay_ignored,
                   const sigset_t* blocked = nullptr);

template <std::size_t N>
bool sigchain_push(const int (&signals)[N], SignalHandler handler,
                   IgnoredSignals ignored = IgnoredSignals::stay_ignored,
                   const sigset_t* blocked = nullptr)
{
    return sigchain_push(signals, N, handler, ignored, blocked);
}

// Puts back, for each signal, what the last push over it replaced. A signal
// with nothing pushed is left alone.
void sigchain_pop(const int* signals, std::size_t count);

template <std::size_t N>
void sigchain_pop(const int (&signals)[N])
{
    sigchain_pop(signals, N);
}

inline constexpr std::size_t SIGCHAIN_DEPTH = 8;

// Sets `handler` for `sig` at once, with the same flags and mask rules as a
// push, without touching the stacks: for a handler that must take itself
// back after a default action (a stop by job control). Async-signal-safe.
void sigchain_set(int sig, SignalHandler handler, const sigset_t* blocked = nullptr);

// Gives `sig` its default action back. Async-signal-safe.
void signal_default(int sig);

// Gives `sig` its default action back and raises it, so that the program
// ends (or stops) as that signal would have done without any handler. When
// `sig` is blocked, as in its own handler, it stays pending and acts once
// unblocked, which for a handler is when it returns. Async-signal-safe.
void raise_default(int sig);
