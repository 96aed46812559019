#include "domain_install/run_child.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/output.h"
#include "domain_install/root.h"
#include "domain_install/scripts.h"
#include "common/spawn.h"
#include "common/start_up.h"  // wipe
#include "common/stage_signals.h"

extern char** environ;

namespace {

// Where the child finds its channel and the lock.
const int CHILD_CHANNEL_FD = 3;
const int CHILD_LOCK_FD = 4;
// The largest request a child reads: the four texts are typed by hand.
const std::size_t REQUEST_LIMIT = 1 << 20;

// --- The request ----------------------------------------------------------------

void put_text(std::string& out, const std::string& text)
{
    out += std::to_string(text.size());
    out += ':';
    out += text;
    out += '\n';
}

bool take_text(std::string_view& in, std::string& text)
{
    std::size_t colon = in.find(':');
    if (colon == 0 || colon == std::string_view::npos || colon > 9)
        return false;
    std::size_t size = 0;
    for (char c : in.substr(0, colon)) {
        if (c < '0' || c > '9')
            return false;
        size = size * 10 + static_cast<std::size_t>(c - '0');
    }
    in.remove_prefix(colon + 1);
    if (in.size() < size + 1 || in[size] != '\n')
        return false;
    text.assign(in.substr(0, size));
    in.remove_prefix(size + 1);
    return true;
}

bool take_flag(std::string_view& in, bool& flag)
{
    if (in.size() < 2 || (in[0] != '0' && in[0] != '1') || in[1] != '\n')
        return false;
    flag = in[0] == '1';
    in.remove_prefix(2);
    return true;
}

// --- The child -------------------------------------------------------------------

// Tells the window what happens, one line a report. Once a report cannot be
// written, the window is gone: the rest of the run goes unreported.
class Channel : public StageObserver {
public:
    explicit Channel(int fd) : fd_(fd) {}
    void starting(std::size_t index, std::size_t count, const Stage&) override
    {
        say("start " + std::to_string(index) + " " + std::to_string(count));
    }
    void passed(std::size_t index, std::size_t count) override
    {
        say("pass " + std::to_string(index) + " " + std::to_string(count));
    }
    void say(const std::string& report)
    {
        // A window that stops reading holds no stop signal of the run.
        const std::string line = report + "\n";
        if (!gone_ && write_unless_stopped(fd_, line.data(), line.size()) == WriteEnd::failed)
            gone_ = true;
    }

private:
    int fd_;
    bool gone_ = false;
};

std::optional<std::string> read_request(int fd)
{
    std::string bytes;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > REQUEST_LIMIT) {
            wipe(bytes);
            return std::nullopt;
        }
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

int refuse_child(const char* why)
{
    complain() << why << std::endl;
    return 1;
}

// --- The window ------------------------------------------------------------------

// The environment for the child: this one, with the variable that makes it
// the child.
std::vector<std::string> child_environment()
{
    const std::string prefix = std::string(STAGE_CHILD_VARIABLE) + "=";
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry)
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
            env.emplace_back(*entry);
    env.push_back(prefix + std::to_string(CHILD_CHANNEL_FD));
    return env;
}

// Starts the child with `channel` as its descriptor 3 and `lock` as its 4;
// returns its id, or -1.
pid_t spawn_child(int channel, int lock)
{
    // Copies numbered 10 or above, so that the child's dup2 onto 3 and 4
    // cannot land on a descriptor still to be copied.
    const int channel_copy = copy_above(channel, 10), lock_copy = copy_above(lock, 10);
    SpawnSetup setup;
    setup.move_fd(channel_copy, CHILD_CHANNEL_FD)
        .move_fd(lock_copy, CHILD_LOCK_FD)
        // Nothing of the window's (its X connection above all).
        .close_from(CHILD_LOCK_FD + 1)
        .own_session()
        .unblock_all();
    pid_t pid = -1;
    if (setup.ok()) {
        std::vector<std::string> env = child_environment();
        std::vector<char*> envp;
        envp.reserve(env.size() + 1);
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        char name[] = "korvana-join";
        char* argv[] = {name, nullptr};
        pid = setup.spawn("/proc/self/exe", argv, envp.data());
    }
    if (channel_copy >= 0)
        close(channel_copy);
    if (lock_copy >= 0)
        close(lock_copy);
    return pid;
}

// Reads the child's reports from `fd` until it closes its end, telling
// `observer`. `outcome` says the stage last started as failed until the end
// report gives the run's id and outcome.
void follow(int fd, StageObserver& observer, RunResult& outcome)
{
    std::string pending;
    char buffer[512];
    outcome.failed = 0;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            char word[8] = "", id[40] = "", failed[24] = "";
            std::size_t index = 0, count = 0;
            if (std::sscanf(line.c_str(), "start %zu %zu", &index, &count) == 2) {
                outcome.failed = index;
                observer.starting(index, count, Stage{});
            } else if (std::sscanf(line.c_str(), "pass %zu %zu", &index, &count) == 2) {
                observer.passed(index, count);
            } else if (std::sscanf(line.c_str(), "%7s %39s %23s", word, id, failed) == 3 &&
                       std::strcmp(word, "end") == 0) {
                outcome.run_id = id;
                if (std::strcmp(failed, "-") == 0)
                    outcome.failed.reset();
                else
                    outcome.failed = static_cast<std::size_t>(std::strtoul(failed, nullptr, 10));
            }
        }
    }
}

} // namespace

std::string encode_join_request(const JoinData& data)
{
    std::string out;
    put_text(out, data.domain_name);
    put_text(out, data.login);
    put_text(out, data.host);
    put_text(out, data.password.text());
    out += data.pc ? "1\n" : "0\n";
    out += data.force ? "1\n" : "0\n";
    return out;
}

std::optional<JoinData> decode_join_request(std::string_view bytes)
{
    JoinData data;
    std::string password;
    const bool whole = take_text(bytes, data.domain_name) && take_text(bytes, data.login) &&
                       take_text(bytes, data.host) && take_text(bytes, password) && take_flag(bytes, data.pc) &&
                       take_flag(bytes, data.force) && bytes.empty();
    data.password = Secret(std::move(password));
    if (whole)
        return data;
    return std::nullopt;
}

namespace {

// Whether descriptor `fd` is what the window gives its child as the
// channel: a connected local stream socket.
bool is_channel(int fd)
{
    int domain = 0, type = 0;
    socklen_t size = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_UNIX)
        return false;
    size = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage peer;
    socklen_t peer_size = sizeof peer;
    return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) == 0;
}

} // namespace

std::optional<int> stage_child_main(const Runner& run, JournalSink* journal, const std::string& lock_path)
{
    const char* value = std::getenv(STAGE_CHILD_VARIABLE);
    if (!value)
        return std::nullopt;
    const bool ours = std::strcmp(value, std::to_string(CHILD_CHANNEL_FD).c_str()) == 0 &&
                      is_channel(CHILD_CHANNEL_FD);
    // Neither a stage nor anything else started from here may see it.
    unsetenv(STAGE_CHILD_VARIABLE);
    if (!ours)
        return std::nullopt;  // set by someone else: the program runs as its options say
    fcntl(CHILD_CHANNEL_FD, F_SETFD, FD_CLOEXEC);
    if (!running_as_root())
        return refuse_child(ROOT_REQUIRED_MESSAGE);
    MachineLock lock(lock_path);
    if (!lock.adopt(CHILD_LOCK_FD))
        return refuse_child("внутренний режим запуска этапов: блокировка компьютера не получена.");
    std::optional<std::string> request = read_request(CHILD_CHANNEL_FD);
    std::optional<JoinData> data = request ? decode_join_request(*request) : std::nullopt;
    if (request)
        wipe(*request);
    if (!data)
        return refuse_child("внутренний режим запуска этапов: данные для ввода в домен не получены.");

    Channel channel(CHILD_CHANNEL_FD);
    RunPlan plan{Action::join, FrontEnd::wizard,
                 RunSubject{data->domain_name, data->login, data->host}, Tolerance::none, "",
                 password_forms(data->password.text()), &lock};
    std::vector<Stage> stages = join_stages(*data);
    data->password.clear();
    const RunResult outcome = run_stages(plan, stages, run, channel, journal ? *journal : system_journal());
    for (Stage& stage : stages)
        wipe(stage.command);
    for (std::string& secret : plan.secrets)
        wipe(secret);
    channel.say("end " + outcome.run_id + " " +
                (outcome.failed ? std::to_string(*outcome.failed) : std::string("-")));
    return 0;
}

RunResult run_join_in_child(const JoinData& data, MachineLock& lock, StageObserver& observer)
{
    RunResult outcome;
    outcome.failed = 0;
    int channel[2];
    if (!lock.held() || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return outcome;

    // The child is the stop target: it leads a session of its own, so its
    // group is the child alone, which passes each signal on to its stage.
    forget_stop_outside_run();
    stop_target_starting(StopTarget::child);
    const pid_t pid = spawn_child(channel[1], lock.fd());
    close(channel[1]);
    lock.release();  // the child has its own descriptor of it now
    stop_target_started(pid);
    if (pid < 0) {
        close(channel[0]);
        return outcome;
    }

    std::string request = encode_join_request(data);
    const bool sent = write_all(channel[0], request.data(), request.size());
    wipe(request);
    shutdown(channel[0], SHUT_WR);
    if (sent)
        follow(channel[0], observer, outcome);
    close(channel[0]);

    // Waited for without reaping first, so that no handler can kill
    // another process that took its id.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    stop_target_ended();
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The child passed a stop signal on to its stage and ended by it, the
    // run recorded as stopped: the window ends by it too, as the console
    // does. One that came as the child was ending still ends the window.
    if (const int stop = stop_signal_seen())
        end_by_stop_signal(stop);
    return outcome;
}
