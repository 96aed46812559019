#include "domain_install/run_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <vector>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/output.h"
#include "common/sigchain.h"
#include "common/spawn.h"
#include "common/stage_signals.h"

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it harmlessly
#endif

extern char** environ;

namespace {

// --- Pipes ----------------------------------------------------------------------

void close_fd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// One pipe from a stage to the program: our end reads, non-blocking (the
// reader waits in poll, where a stop signal wakes it); the stage's end is
// closed once the stage has been spawned. Both are close-on-exec and above
// the standard descriptors.
struct StagePipe {
    int ours = -1;
    int stage = -1;

    StagePipe() = default;
    StagePipe(const StagePipe&) = delete;
    StagePipe& operator=(const StagePipe&) = delete;
    ~StagePipe()
    {
        close_fd(ours);
        close_fd(stage);
    }

    bool open()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        ours = fds[0];
        stage = fds[1];
        if (!lift_above_stdio(ours) || !lift_above_stdio(stage))
            return false;
        // A larger pipe means fewer wake-ups on a large output. Best effort.
        fcntl(ours, F_SETPIPE_SZ, 1 << 20);
        return fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK) == 0;
    }
};

// What the relay says, once in the program's life, when our standard error
// fails it: the rest of that stage's standard error is not passed on.
constexpr char RELAY_LOST[] = "стандартный поток ошибок недоступен: вывод этапа в него больше "
                              "не передается, работа продолжается.\n";

// The stage's standard error, when it comes through a pipe: passes every
// byte on to ours as an inherited standard error would. A slow reader of
// ours slows the stage: while bytes wait for room, no more are read, so the
// stage's own writes wait in turn; nothing is lost for it. Nothing waits
// past a stop signal: from the first, nothing more is passed on, and what
// the pipe brings is only read (and kept). A write that fails (our reader
// has gone) ends the passing on for this stage, said once in one line where
// that can still be written; the stage runs on. While the stage runs, the
// last ERRORS_KEPT bytes are kept for its record. Owns the pipe's end.
class ErrorRelay {
public:
    explicit ErrorRelay(int fd) : fd_(fd), out_(output_for(STDERR_FILENO)) {}
    ~ErrorRelay() { close_fd(fd_); }
    ErrorRelay(const ErrorRelay&) = delete;
    ErrorRelay& operator=(const ErrorRelay&) = delete;

    // The pipe, to poll for POLLIN, while it may bring bytes and none wait
    // for room; else -1.
    int fd() const { return open_ && waiting_.empty() ? fd_ : -1; }
    // Our standard error, to poll for POLLOUT, while bytes wait for room;
    // else -1.
    int out_fd() const { return waiting_.empty() ? -1 : out_.fd; }
    bool open() const { return open_; }
    // Whether a process still holds the pipe's other end (one that the stage
    // left behind, once it has ended).
    bool written_to() const
    {
        if (!open_)
            return false;
        pollfd fd = {fd_, POLLIN, 0};
        return poll(&fd, 1, 0) >= 0 && (fd.revents & POLLHUP) == 0;
    }

    // Passes on what waits, as far as there is room, then reads what the
    // pipe holds (at most `limit` bytes) and passes that on, until it is
    // empty, at its end, or bytes wait for room. Returns the bytes read.
    std::size_t pump(std::size_t limit = SIZE_MAX)
    {
        pass_waiting();
        char buffer[16384];
        std::size_t got = 0;
        while (open_ && waiting_.empty() && got < limit) {
            ssize_t n = read(fd_, buffer, std::min(sizeof buffer, limit - got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0 || errno != EAGAIN) {
                    open_ = false;
                    close_fd(fd_);
                }
                break;
            }
            const std::size_t size = static_cast<std::size_t>(n);
            got += size;
            if (keeping_)
                keep(buffer, size);
            if (passing_on()) {
                waiting_.assign(buffer, size);
                sent_ = 0;
                pass_waiting();
            }
        }
        return got;
    }

    // After the stage's end: what its pipe already holds, passed on whole,
    // waiting for room as long as the reader takes (or until a stop signal).
    // What a process left behind adds meanwhile is not waited for.
    void finish()
    {
        int queued = 0;
        if (!open_ || ioctl(fd_, FIONREAD, &queued) != 0 || queued < 0)
            queued = 4 * static_cast<int>(ERRORS_KEPT);
        std::size_t limit = static_cast<std::size_t>(queued);
        for (;;) {
            limit -= std::min(limit, pump(limit));
            if (waiting_.empty())
                return;
            const WriteEnd end = write_unless_stopped(STDERR_FILENO, waiting_.data() + sent_,
                                                      waiting_.size() - sent_);
            if (end == WriteEnd::failed)
                lose();
            waiting_.clear();
        }
    }

    // The stage has ended: what comes later (from a process it left behind)
    // is still read and passed on, so that its writer neither waits nor
    // dies of SIGPIPE, but no longer kept.
    void stop_keeping() { keeping_ = false; }

    // What was kept: its last ERRORS_KEPT bytes, and whether bytes before
    // them were dropped.
    std::string take(bool& cut)
    {
        if (kept_.size() > ERRORS_KEPT)
            trim();
        cut = cut_;
        return std::move(kept_);
    }

private:
    bool passing_on()
    {
        if (passing_on_ && stop_signal_seen() != 0)
            passing_on_ = false;  // a stop signal: nothing more goes on
        if (!passing_on_)
            waiting_.clear();
        return passing_on_;
    }

    void pass_waiting()
    {
        while (passing_on() && !waiting_.empty()) {
            ssize_t n = write_some(out_, waiting_.data() + sent_, waiting_.size() - sent_);
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
                if (sent_ == waiting_.size()) {
                    waiting_.clear();
                    sent_ = 0;
                }
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return;  // no room: polled for
            } else {
                lose();
            }
        }
    }

    void trim()
    {
        kept_.erase(0, kept_.size() - ERRORS_KEPT);
        cut_ = true;
    }

    // Our standard error failed a write: the rest of this relay is dropped.
    void lose()
    {
        passing_on_ = false;
        waiting_.clear();
        static bool told = false;
        if (told)
            return;
        told = true;
        // Once, without waiting: where the reader has gone, it goes nowhere.
        const std::string line = std::string(ERROR_PREFIX) + RELAY_LOST;
        ssize_t ignored = write_some(out_, line.data(), line.size());
        (void)ignored;
    }

    void keep(const char* data, size_t size)
    {
        kept_.append(data, size);
        if (kept_.size() > 2 * ERRORS_KEPT)  // trimmed now and then, not on every read
            trim();
    }

    int fd_;
    Output out_;
    bool open_ = true;
    bool passing_on_ = true;
    bool keeping_ = true;
    bool cut_ = false;  // kept_ has lost its start
    std::string waiting_;  // read, not yet passed on (from sent_)
    std::size_t sent_ = 0;
    std::string kept_;
};

// Forgets the bytes of `text` after its last line end.
void drop_unfinished_line(std::string& text)
{
    const std::size_t newline = text.rfind('\n');
    text.erase(newline == std::string::npos ? 0 : newline + 1);
}

// The standard error pipes of stages that have ended, still held by a
// process that a stage left behind: kept open and read until the program
// ends (or the pipe does), whenever the runner waits.
std::vector<std::unique_ptr<ErrorRelay>> late_relays;

// Reads what the late pipes hold now; forgets those that have ended.
void pump_late_relays()
{
    for (auto& relay : late_relays)
        relay->pump(1 << 20);
    late_relays.erase(std::remove_if(late_relays.begin(), late_relays.end(),
                                     [](const std::unique_ptr<ErrorRelay>& r) { return !r->open(); }),
                      late_relays.end());
}

// --- Reading the output ----------------------------------------------------------

// Maps the pages of [begin, end) in one call instead of one fault per page:
// on this kind of machine the faults cost more than the reading. Best effort.
void populate(char* begin, char* end)
{
    const uintptr_t page = 4096;
    uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    uintptr_t to = reinterpret_cast<uintptr_t>(end) & ~(page - 1);
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

// The growing buffer that read_all fills (see there).
class OutputBuffer {
public:
    OutputBuffer() = default;
    ~OutputBuffer() { std::free(buffer_); }
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    // Room for a read of at least LEAST_READ bytes past end(), its pages
    // mapped ahead. False when memory has run out.
    bool make_room()
    {
        if (capacity_ - length_ < LEAST_READ + 1) {
            if (stop_signal_seen() != 0 && capacity_ >= 2 * STOPPED_OUTPUT_KEPT) {
                // Stopped: the end is all that is needed, and the stage may
                // write on for as long as it holds out.
                std::memmove(buffer_, buffer_ + length_ - STOPPED_OUTPUT_KEPT, STOPPED_OUTPUT_KEPT);
                length_ = STOPPED_OUTPUT_KEPT;
                return true;
            }
            const size_t wanted = capacity_ ? 2 * capacity_ : FIRST;
            char* grown = static_cast<char*>(std::realloc(buffer_, wanted));
            if (!grown)
                return false;
            buffer_ = grown;
            capacity_ = wanted;
            populated_ = length_;  // the block may have moved
        }
        if (capacity_ >= SLICE && length_ + SLICE / 2 > populated_) {
            const size_t ahead = std::min(capacity_, length_ + SLICE);
            populate(buffer_ + populated_, buffer_ + ahead);
            populated_ = ahead;
        }
        return true;
    }

    char* end() { return buffer_ + length_; }
    size_t room() const { return capacity_ - 1 - length_; }
    void filled(size_t count) { length_ += count; }

    // The bytes read, as a CommandOutput that owns them; this is empty after.
    CommandOutput hand_over()
    {
        if (length_ == 0)
            return CommandOutput();
        // Shrinking moves nothing, but after a stop it could unmap gigabytes
        // of pages on the way to the record: the program ends soon anyway.
        if (stop_signal_seen() == 0)
            if (char* fitted = static_cast<char*>(std::realloc(buffer_, length_ + 1)))
                buffer_ = fitted;
        buffer_[length_] = '\0';
        CommandOutput out = CommandOutput::adopt(buffer_, length_);
        buffer_ = nullptr;
        capacity_ = length_ = populated_ = 0;
        return out;
    }

private:
    static constexpr size_t FIRST = 64 * 1024;
    static constexpr size_t LEAST_READ = 4096;
    static constexpr size_t SLICE = 8 << 20;

    char* buffer_ = nullptr;
    size_t capacity_ = 0, length_ = 0;  // capacity keeps one byte for the final NUL
    size_t populated_ = 0;              // mapped ahead up to here
};

// Reads the pipe `fd` (non-blocking) to its end into a malloc'd buffer that
// is grown by doubling and handed over as it is: realloc moves a large block
// by remapping its pages, never by copying them, so the bytes are written
// once, by read. The first block is small enough to come from the heap, so a
// short output costs no mapping; a large one has its pages mapped a slice at
// a time, just ahead of the reading. Memory peaks near the output's size.
// After a stop signal the buffer grows no more: once full, only its last
// STOPPED_OUTPUT_KEPT bytes are kept, moved to its front.
// When the pipe is empty it calls `wait`, and stops when that says so. When
// memory runs out, it stops and keeps what it has. `unfinished` tells
// whether it stopped before the end (see CommandResult::output_unfinished).
template <class Wait>
CommandOutput read_all(int fd, Wait&& wait, bool& unfinished)
{
    OutputBuffer buffer;
    bool whole = false;  // read to its end
    while (buffer.make_room()) {
        const ssize_t n = read(fd, buffer.end(), buffer.room());
        if (n > 0) {
            buffer.filled(static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            whole = true;
            break;
        }
        if (errno == EINTR || (errno == EAGAIN && wait()))
            continue;
        break;  // a stop, or a read error: what follows is not read
    }
    unfinished = !whole;
    return buffer.hand_over();
}

// Makes the program's group the terminal's foreground again. From a
// background group that would raise SIGTTOU, so it is blocked meanwhile.
void take_terminal_back()
{
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}


// A pollable descriptor that turns readable when process `pid` ends, or -1
// where the kernel has none (before Linux 5.3).
int watch_process(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Whether the shell `pid` has ended (it is not reaped); fills `info`.
bool shell_ended(pid_t pid, siginfo_t& info)
{
    info.si_pid = 0;
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// Whether a shell that ended as `info` says was killed by a terminal key's
// stop signal, and which one (0: not).
int killed_by_terminal_key(const siginfo_t& info)
{
    if (info.si_code != CLD_KILLED && info.si_code != CLD_DUMPED)
        return 0;
    return info.si_status == SIGINT || info.si_status == SIGQUIT ? info.si_status : 0;
}

// Whether any process but the (ended, unreaped) shell `leader` is still in
// its process group; one that left it (a daemon, after setsid) is not. When
// /proc cannot be read, none is assumed.
bool others_in_group(pid_t leader)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0 || pid == leader)
            continue;
        char path[64], stat[512];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        ssize_t n = read(fd, stat, sizeof stat - 1);
        close(fd);
        if (n <= 0)
            continue;
        stat[n] = '\0';
        // "PID (NAME) STATE PPID PGRP ...": NAME may hold anything, ")" too.
        const char* after_name = std::strrchr(stat, ')');
        char state = 0;
        long ppid = 0, group = 0;
        if (after_name && std::sscanf(after_name + 1, " %c %ld %ld", &state, &ppid, &group) == 3 &&
            group == leader && state != 'Z') {
            found = true;
            break;
        }
    }
    closedir(proc);
    return found;
}

// Watches a running stage while its output is read: the wait between two
// reads of the empty pipe. Passes its standard error on meanwhile (when it
// comes through `errors`), notes the shell's end (taking the terminal back,
// and applying the terminal rule) and says when to stop reading: once a stop
// signal has arrived and the stage has ended, its shell and every process
// still in its group, whoever holds the pipe.
class StageWatch {
public:
    StageWatch(int output, pid_t shell, ErrorRelay* errors)
        : output_(output), shell_(shell), shell_fd_(watch_process(shell)), errors_(errors)
    {
    }
    ~StageWatch()
    {
        if (shell_fd_ >= 0)
            close(shell_fd_);
    }
    StageWatch(const StageWatch&) = delete;
    StageWatch& operator=(const StageWatch&) = delete;

    // Waits until the pipe may be read again; false: stop reading.
    bool operator()()
    {
        for (;;) {
            const bool stopping = stop_signal_seen() != 0;
            if (stopping && !shell_running_ && !others_in_group(shell_))
                return false;
            if (wait_once(output_, stopping))
                return true;
        }
    }

    // After the output's end: waits for the shell's end, passing its
    // standard error on meanwhile, then takes what that pipe already holds.
    void wait_for_shell()
    {
        while (shell_running_) {
            if (shell_fd_ < 0 && !errors_) {
                // Nothing to watch: simply wait.
                siginfo_t info;
                while (waitid(P_PID, static_cast<id_t>(shell_), &info, WEXITED | WNOWAIT) < 0 &&
                       errno == EINTR) {
                }
            } else {
                wait_once(-1, stop_signal_seen() != 0);
            }
            siginfo_t info;
            if (shell_running_ && shell_ended(shell_, info))
                on_shell_end(info);
        }
        // The shell's last words are in the pipe by now; a process left
        // behind that keeps writing is not waited for.
        if (errors_)
            errors_->finish();
    }

    // The shell has ended (noticed here or by the caller): notes it once.
    void on_shell_end(const siginfo_t& info)
    {
        if (!shell_running_)
            return;
        shell_running_ = false;
        // No handler hands the terminal over any more once this is seen.
        stage_shell_ended();
        if (!stage_has_terminal())
            return;
        if (int key = killed_by_terminal_key(info))
            stop_by_terminal_key(key);
        // The keys reach the program again, e.g. to stop waiting for a
        // process that the stage left behind.
        take_terminal_back();
    }

private:
    // One poll: on `output` (unless -1), the wake-up pipe, the shell's end,
    // the standard error pipe (or our standard error, while the relay waits
    // for room) and those of stages that have ended. Returns whether
    // `output` turned readable.
    bool wait_once(int output, bool stopping)
    {
        std::vector<pollfd> fds = {{output, POLLIN, 0},
                                   {stop_wake_fd(), POLLIN, 0},
                                   {shell_running_ ? shell_fd_ : -1, POLLIN, 0}};
        std::vector<ErrorRelay*> relays;
        if (errors_)
            relays.push_back(errors_);
        for (auto& late : late_relays)
            relays.push_back(late.get());
        for (ErrorRelay* relay : relays)
            fds.push_back(relay->out_fd() >= 0 ? pollfd{relay->out_fd(), POLLOUT, 0}
                                               : pollfd{relay->fd(), POLLIN, 0});
        // The group's end, and without a descriptor for the shell's end
        // that end too, are looked for now and then, once they matter.
        const bool look = shell_running_ && shell_fd_ < 0 &&
                          (stage_has_terminal() || stopping || output < 0);
        const bool look_at_group = stopping && !shell_running_;
        int ready = poll(fds.data(), fds.size(), look || look_at_group ? 50 : -1);
        if (ready < 0 && errno != EINTR) {
            // Cannot wait here: read blocking, as every writer's end will
            // end the read.
            if (output >= 0)
                fcntl(output, F_SETFL, fcntl(output, F_GETFL) & ~O_NONBLOCK);
            return true;
        }
        serve(fds, relays, look);
        return output >= 0 && fds[0].revents != 0;
    }

    // What one poll found (see wait_once): the wake-up drained, each ready
    // relay given a bounded share, the shell's end noted. `look`: the shell's
    // end is looked for whether or not its descriptor said so.
    void serve(const std::vector<pollfd>& fds, const std::vector<ErrorRelay*>& relays, bool look)
    {
        if (fds[1].revents & POLLIN)
            drain_stop_wake();
        for (std::size_t i = 0; i < relays.size(); ++i)
            if (fds[3 + i].revents != 0)
                relays[i]->pump(1 << 20);  // a bounded share, so that the output is read too
        siginfo_t info;
        if (shell_running_ && (fds[2].revents != 0 || look) && shell_ended(shell_, info))
            on_shell_end(info);
    }

    int output_;
    pid_t shell_;
    int shell_fd_;
    ErrorRelay* errors_;
    bool shell_running_ = true;
};

// --- The run ----------------------------------------------------------------------

// The stage spawned: `/bin/sh -c command` in a process group of its own, its
// standard output (and error, when `errors` is not -1) on the pipes, the
// terminal's foreground when the program holds it. Returns the shell's id,
// or -1 when nothing could be spawned. The stage is the stop target from
// just before its spawn.
pid_t spawn_stage(const std::string& command, int output, int errors, char* const* envp)
{
    // Hand the terminal to the stage as a shell hands it to a foreground job.
    const bool foreground = tcgetpgrp(STDIN_FILENO) == getpgrp();
    SpawnSetup setup;
    setup.move_fd(output, STDOUT_FILENO);
    if (errors >= 0)
        setup.move_fd(errors, STDERR_FILENO);
    setup.close_from(3).own_group().default_action({SIGPIPE, SIGCHLD});
    if (foreground)
        setup.foreground(STDIN_FILENO);
    if (!setup.ok())
        return -1;

    // An ignored SIGTSTP is inherited: Ctrl-Z must not stop a stage that
    // holds the terminal (now, or after `fg`), since nothing here would give
    // it back.
    const bool on_terminal = isatty(STDIN_FILENO);
    const int tstp[] = {SIGTSTP};
    if (on_terminal)
        sigchain_push(tstp, SIG_IGN, IgnoredSignals::get_the_handler);

    stop_target_starting(StopTarget::stage, foreground);
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    const pid_t pid = setup.spawn("/bin/sh", const_cast<char* const*>(argv), envp);
    if (on_terminal)
        sigchain_pop(tstp);
    stop_target_started(pid);
    return pid;
}

// Reaps the ended shell `pid`: its exit code, the negative number of the
// signal that killed it, or 127 when it cannot be read.
int reap(pid_t pid)
{
    stop_target_ended();
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR)
            return 127;
    }
    if (WIFEXITED(wstatus))
        return WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus))
        return -WTERMSIG(wstatus);
    return 127;
}

// run_command but for the stop signal in its result; the stage gets `envp`.
CommandResult run_shell(const std::string& command, char* const* envp)
{
    CommandResult result;
    result.status = 127;
    // A stage of its own: only a stop signal from now on counts. Within a
    // recorded run, one noted since the run began stops this stage too.
    forget_stop_outside_run();
    pump_late_relays();
    if (command.find('\0') != std::string::npos)
        return result;

    // On a terminal, standard error stays the terminal's: seen live, and a
    // tool may need it.
    const bool capture_errors = !isatty(STDERR_FILENO);
    StagePipe output, errors;
    if (!output.open() || (capture_errors && !errors.open()))
        return result;
    pid_t pid = spawn_stage(command, output.stage, capture_errors ? errors.stage : -1, envp);
    close_fd(output.stage);
    close_fd(errors.stage);
    if (pid < 0)
        return result;

    auto relay = std::make_unique<ErrorRelay>(errors.ours);
    errors.ours = -1;  // the relay's now
    {
        StageWatch watch(output.ours, pid, capture_errors ? relay.get() : nullptr);
        result.output = read_all(output.ours, watch, result.output_unfinished);
        close_fd(output.ours);
        watch.wait_for_shell();
    }
    result.errors = relay->take(result.errors_cut);
    // A process left behind may be in the middle of a line, whose rest is
    // no longer kept.
    if (relay->written_to())
        drop_unfinished_line(result.errors);
    result.status = reap(pid);
    // A process that the stage left behind may still write there: its pipe
    // stays open and read until the program ends.
    relay->stop_keeping();
    if (capture_errors && relay->open())
        late_relays.push_back(std::move(relay));
    return result;
}

} // namespace

CommandResult run_command(const std::string& command)
{
    CommandResult result = run_shell(command, environ);
    result.stop_signal = stop_signal_seen();
    return result;
}

CommandResult run_command_in(const std::string& command, const std::vector<std::string>& variables)
{
    // Read at each call: run_stages may have masked a value in place.
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view own(*entry);
        const auto same_name = [&own](const std::string& variable) {
            const std::size_t end = variable.find('=');
            return own.compare(0, end + 1, variable, 0, end + 1) == 0;
        };
        if (std::none_of(variables.begin(), variables.end(), same_name))
            envp.push_back(*entry);
    }
    for (const std::string& variable : variables)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    CommandResult result = run_shell(command, envp.data());
    result.stop_signal = stop_signal_seen();
    return result;
}
