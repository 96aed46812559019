#pragma once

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
    // The stop signal (see forward_stop_signals) that arrived while the
    // command ran and was passed on to it, or 0. The caller should run no
    // further stage, and end by it (end_by_stop_signal) once it has said
    // what it must.
    int stop_signal = 0;
};

// Runs `command` as `/bin/sh -c command` and waits for its end.
//
// The child inherits the environment, the working directory, standard input,
// standard error and the caller's signal mask; it gets the default action
// for SIGPIPE, whatever the program does with it. Its standard output is a
// pipe that is read until every writer has closed it (a background process
// holding it open is waited for). No descriptor above 2 reaches the child.
//
// The child leads a process group of its own, so that a stop signal can
// reach every process of the stage (the shell does not exec its last
// command) and never the program's own group or a pipeline around it. When
// standard input is the controlling terminal and the program is in its
// foreground, the stage's group holds the foreground while it runs, as a
// shell's foreground job does: it can read the terminal, and Ctrl-C and
// Ctrl-\ reach it instead of the program. Meanwhile the stage ignores
// Ctrl-Z, which would otherwise stop it with the terminal in its hands. The
// program takes the foreground back when the stage has ended. A stage that
// held the foreground and whose shell was killed by SIGINT (Ctrl-C) counts
// as a SIGINT sent to the program (see forward_stop_signals and run_stage).
//
// Returns the captured output and the status: the shell's exit code, or the
// negative signal number when the shell was killed. A line that cannot run
// at all (no shell, no process, a NUL byte in the line, which the shell
// would never see past) gives status 127. When memory runs out, the output
// read so far is kept and the pipe closed early. Never throws, writes
// nothing itself and sets no time limit.
CommandResult run_command(const std::string& command);

// How the drivers and windows run their stages; tests replace it.
using Runner = std::function<CommandResult(const std::string&)>;

// Installs handlers for SIGINT, SIGTERM and SIGHUP. While run_command runs a
// stage, such a signal sent to the program is passed on to the stage's whole
// process group and remembered, and run_command returns once the stage has
// ended. When no stage runs, the program ends by the signal at once, as it
// would without a handler. A signal that was ignored when the program
// started (nohup, a background job of a script) stays ignored, for the
// program and its stages. Call it once, early in main.
void forward_stop_signals();

// The stop signal that arrived while the last run_command ran, or 0.
int pending_stop_signal();

// Ends the program as killed by `sig`, after a stage that a stop signal
// ended: flushes standard output and error, gives `sig` its default action
// back and raises it (the invoking shell reports 128 + its number). Never
// returns.
[[noreturn]] void end_by_stop_signal(int sig);

// run_command, and then, if a stop signal arrived while that stage ran, ends
// the program as killed by that signal (the invoking shell reports 128 + its
// number) instead of returning, so that no further stage runs. Standard
// output and error are flushed first. The runner that main hands down.
CommandResult run_stage(const std::string& command);
