#pragma once

#include <csignal>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// A command's captured standard output: bytes held in a buffer of its own.
//
// run_command reads straight into this buffer and hands it over, so a large
// output is never copied. Callers search and compare it through
// std::string_view; fakes build it from a string or a literal. The bytes are
// kept exactly (NUL bytes included), with one NUL after the last so that
// data() is also a C string.
class CommandOutput {
public:
    CommandOutput() = default;
    CommandOutput(const char* text) : CommandOutput(std::string_view(text)) {}
    CommandOutput(const std::string& text) : CommandOutput(std::string_view(text)) {}
    CommandOutput(const CommandOutput& other) : CommandOutput(other.view()) {}
    CommandOutput(CommandOutput&& other) noexcept : bytes_(other.bytes_), size_(other.size_)
    {
        other.bytes_ = nullptr;
        other.size_ = 0;
    }
    CommandOutput& operator=(CommandOutput other) noexcept
    {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        return *this;
    }
    ~CommandOutput();

    // Takes over `bytes`, a malloc'd block of at least `size` + 1 bytes.
    static CommandOutput adopt(char* bytes, std::size_t size) noexcept;

    const char* data() const { return bytes_ ? bytes_ : ""; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data(), size_}; }
    operator std::string_view() const { return view(); }

    friend bool operator==(const CommandOutput& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(std::string_view a, const CommandOutput& b) { return a == b.view(); }
    friend bool operator!=(const CommandOutput& a, std::string_view b) { return a.view() != b; }
    friend bool operator!=(std::string_view a, const CommandOutput& b) { return a != b.view(); }
    // Output against output; a template, so that a literal or a string on
    // one side picks the string_view forms above without ambiguity.
    template <class T, class = std::enable_if_t<std::is_same_v<T, CommandOutput>>>
    friend bool operator==(const CommandOutput& a, const T& b) { return a.view() == b.view(); }
    template <class T, class = std::enable_if_t<std::is_same_v<T, CommandOutput>>>
    friend bool operator!=(const CommandOutput& a, const T& b) { return a.view() != b.view(); }

private:
    explicit CommandOutput(std::string_view text);

    char* bytes_ = nullptr;  // malloc'd, size_ + 1 bytes, or null when empty
    std::size_t size_ = 0;
};

// Writes the bytes unchanged (for test messages).
std::ostream& operator<<(std::ostream& out, const CommandOutput& output);

// What run_command reports: the command's standard output, byte for byte,
// and its exit status (0 means success).
struct CommandResult {
    CommandOutput output;
    int status = 0;
    // The stop signal (see STOP_SIGNALS) that arrived while the command ran
    // and was passed on to it, or 0. The caller should run no further stage,
    // and end by it (end_by_stop_signal) once it has said what it must.
    int stop_signal = 0;
};

// The stop signals: each ends a run, the running stage with it, and so
// the program, as killed by that signal. SIGINT and SIGQUIT are the
// terminal's keys (Ctrl-C, Ctrl-\); SIGTERM and SIGHUP come from outside.
// The runner and the password prompt handle the same list.
inline constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Runs `command` as `/bin/sh -c command` and waits for its end.
//
// The child inherits the environment, the working directory, standard input,
// standard error and the caller's signal mask; it gets the default action
// for SIGPIPE and SIGCHLD, whatever the program does with them. Its standard
// output is a pipe that is read until every writer has closed it (a
// background process holding it open is waited for), except after a stop
// signal: once one has arrived and the stage has ended (its shell, and every
// process still in its process group), the pipe is closed unread, so that a
// daemon that the stage started (one that left the group) cannot hold the
// program.
// No descriptor above 2 reaches the child.
//
// The child leads a process group of its own, so that a stop signal can
// reach every process of the stage (the shell does not exec its last
// command) and never the program's own group or a pipeline around it.
// Every signal passed on to that group is followed by SIGCONT, so that a
// stage stopped by job control (SIGTTIN, SIGTTOU, SIGSTOP) still ends.
//
// When standard input is the controlling terminal and the program's group is
// in its foreground, the stage's group holds the foreground while it runs, as
// a shell's foreground job does: it can read the terminal, and Ctrl-C and
// Ctrl-\ reach it instead of the program. A program started in the
// background hands the terminal over when it is brought to the foreground
// (`fg`: a SIGCONT that finds its group in the foreground), so that a stage
// stopped by reading the terminal goes on. A stage on a terminal ignores
// Ctrl-Z, which would otherwise stop it with the terminal in its hands. The
// program takes the foreground back as soon as the stage's shell has ended.
//
// The terminal rule: a stage that held the foreground and whose shell was
// killed by SIGINT or SIGQUIT got that signal from the terminal's key, which
// the program's own group, and whatever script or pipeline started the
// program in it, did not see. It counts as that stop signal sent to the
// program, and end_by_stop_signal then sends it to the program's whole
// process group, as the terminal would have, so that the calling script
// stops too. A program started as a job of its own (an interactive shell's
// command line) is alone in its group and simply ends by the signal.
//
// Returns the captured output and the status: the shell's exit code, or the
// negative signal number when the shell was killed. A line that cannot run
// at all (no shell, no process, a spawn set-up that cannot be made, a NUL
// byte in the line, which the shell would never see past) gives status 127,
// and nothing runs. When memory runs out, the output read so far is kept and
// the pipe closed early. Never throws, writes nothing itself and sets no
// time limit.
CommandResult run_command(const std::string& command);

// How the drivers and windows run their stages; tests replace it.
using Runner = std::function<CommandResult(const std::string&)>;

// Sets up the program's signals (through sigchain.h); call it once, early
// in main:
// - SIGCHLD gets its default action back (a parent may start us with it
//   ignored, and then no stage's status could be read);
// - the STOP_SIGNALS get a handler. While run_command runs a stage, such a
//   signal sent to the program is passed on to the stage's whole process
//   group and given in run_command's result (stop_signal), which it returns
//   once the stage has ended. A second stop signal, once the first was
//   passed on (or, by the terminal rule, reached the stage from the
//   terminal), sends SIGKILL to that group instead, so that a stage that
//   ignores or blocks the first still ends; the result still gives the
//   first. Nothing else limits a stage's time. When no stage runs, the
//   program ends by the signal at once, as it would without a handler. A
//   signal that was ignored when the program started (nohup, a background
//   job of a script) stays ignored, for the program and its stages;
// - a SIGCONT that the program receives is passed on to the running stage's
//   group, after handing it the terminal when the program has just been
//   brought to the foreground (see run_command).
void forward_stop_signals();

// Ends the program as killed by `sig`, as run_stages does after a stage that
// a stop signal ended: flushes standard output and error, gives `sig` its
// default action back and raises it; when `sig` reached the last stage
// through the terminal (the terminal rule of run_command), it is sent to the
// program's whole process group instead. The invoking shell reports
// 128 + its number. Never returns.
[[noreturn]] void end_by_stop_signal(int sig);
