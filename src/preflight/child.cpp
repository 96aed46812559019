#include "preflight/child.h"

#include "common/sigchain.h"
#include "common/spawn.h"
#include "common/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

// The process group of the child that runs now (0: none), for the stop
// handler.
volatile sig_atomic_t running_group = 0;

void stop_with_child(int sig)
{
    const pid_t group = running_group;
    if (group > 0)
        kill(-group, SIGKILL);
    raise_default(sig);  // acts once the handler returns
}

// Reads `fd` to its end into `out` (keeping the first 64 KiB). False when
// the end has not come by `end`, or the wait for it failed.
bool read_to_end_by(int fd, SteadyClock::time_point end, std::string& out)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
        if (left.count() <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        char buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
        if (out.size() < 65536)
            out.append(buffer, static_cast<std::size_t>(got));
    }
}

// Waits for the child `pid` to end by `end`, its status into `status`;
// false when it has not. A child that closed its output and lives on is
// thus not waited for without a bound.
bool reaped_by(pid_t pid, SteadyClock::time_point end, int& status)
{
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return true;
        if (got < 0 && errno != EINTR)
            return true;  // not ours to wait for any more: nothing left to bound
        if (SteadyClock::now() >= end)
            return false;
        poll(nullptr, 0, 10);
    }
}

// The child `pid`, leader of its own group, whose output is read from
// `from` (closed here): its output once it has ended by `end`, or nullopt
// once the whole group has been killed. The group is killed before the
// leader is reaped, while its id cannot be another's.
std::optional<std::string> finish(pid_t pid, int from, SteadyClock::time_point end, int& status)
{
    std::string out;
    const bool in_time = read_to_end_by(from, end, out) && reaped_by(pid, end, status);
    close(from);
    if (in_time) {
        running_group = 0;
        return out;
    }
    kill(-pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    running_group = 0;
    return std::nullopt;
}

std::string seconds(std::chrono::milliseconds limit)
{
    return std::to_string(limit.count() / 1000) + " с";
}

// Starts `argv` (its program looked for on PATH) in a process group of its
// own, with its standard output on a new pipe, whose reading end goes to
// `from` (close-on-exec), standard input and error on /dev/null, no other
// descriptor, and no signal blocked. Returns the child's pid, or -1 with
// `error` saying why.
pid_t start_reader(const std::vector<std::string>& argv, int& from, std::string& error)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& word : argv)
        args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return -1;
    }
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    SpawnSetup setup;
    setup.move_fd(null, 0).move_fd(pipe_fds[1], 1).move_fd(null, 2).close_from(3).own_group().unblock_all()
        .default_action({SIGPIPE});
    const pid_t pid = setup.spawn_on_path(args[0], args.data(), environ);
    if (null >= 0)
        close(null);
    close(pipe_fds[1]);
    if (pid < 0) {
        error = "не удалось запустить " + argv[0];
        close(pipe_fds[0]);
        return -1;
    }
    running_group = pid;
    from = pipe_fds[0];
    return pid;
}

// In the child that fork made: leads its own group, dies with its parent
// `parent`, runs `work` and writes its answer to `to` after a '=' (so that
// an empty answer is told from none). Never returns.
[[noreturn]] void run_forked(const std::function<std::string()>& work, int to, pid_t parent)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(1);  // the parent is already gone
    const std::string answer = "=" + work();
    for (std::size_t done = 0; done < answer.size();) {
        const ssize_t n = write(to, answer.data() + done, answer.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(1);
        done += static_cast<std::size_t>(n);
    }
    _exit(0);
}

// A stop signal kills the running child's group too while it is pushed.
class StopsKillChild {
public:
    StopsKillChild() { pushed_ = sigchain_push(STOP_SIGNALS, stop_with_child); }
    ~StopsKillChild()
    {
        if (pushed_)
            sigchain_pop(STOP_SIGNALS);
    }
    StopsKillChild(const StopsKillChild&) = delete;
    StopsKillChild& operator=(const StopsKillChild&) = delete;

private:
    bool pushed_ = false;
};

} // namespace

std::optional<std::string> child_output(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                                        std::string& error)
{
    const auto end = SteadyClock::now() + limit;
    const StopsKillChild stops;
    int from = -1;
    const pid_t pid = start_reader(argv, from, error);
    if (pid < 0)
        return std::nullopt;
    int status = 0;
    std::optional<std::string> out = finish(pid, from, end, status);
    if (!out) {
        error = argv[0] + " не ответил за " + seconds(limit);
        return std::nullopt;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
        error = "не удалось запустить " + argv[0];
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> forked_output(const std::function<std::string()>& work,
                                         std::chrono::milliseconds limit, std::string& error)
{
    const auto end = SteadyClock::now() + limit;
    const StopsKillChild stops;
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        run_forked(work, pipe_fds[1], parent);
    }
    close(pipe_fds[1]);
    if (pid < 0) {
        error = std::strerror(errno);
        close(pipe_fds[0]);
        return std::nullopt;
    }
    setpgid(pid, pid);  // here too: the kill must find the group whichever side runs first
    running_group = pid;
    int status = 0;
    std::optional<std::string> out = finish(pid, pipe_fds[0], end, status);
    if (!out) {
        error = "не закончил за " + seconds(limit);
        return std::nullopt;
    }
    if (out->empty() || (*out)[0] != '=') {
        error = "кончился, не дав ответа";
        return std::nullopt;
    }
    return out->substr(1);
}
