// The command runner against the bare system calls it is built on:
//   run_command("true") against a spawn-and-wait of /bin/sh -c true;
//   capturing 256 MiB against a plain read loop on a default pipe, and
//   against Python's subprocess.run(..., stdout=PIPE) of the same command;
//   the peak memory of that capture, measured in a child process.
//   a stage's standard error relayed by run_command to a pipe that is read
//   at once, against the same stage writing to that pipe directly, as an
//   inherited standard error;
//   the entries of a run sent to a journal that stops reading (one bounded
//   wait, then none) against a journal that reads them.
// Compare medians of one run: --benchmark_repetitions=5
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/run_journal.h"
#include "domain_install/scripts.h"
#include "domain_install/utils.h"

extern char** environ;

namespace {

const size_t OUTPUT_BYTES = 256u << 20;
const std::string WRITER = "head -c " + std::to_string(OUTPUT_BYTES) + " /dev/zero";

pid_t spawn_shell(const std::string& line, int stdout_fd)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
    pid_t pid = -1;
    posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void BM_BareSpawnTrue(benchmark::State& state)
{
    for (auto _ : state) {
        int status = 0;
        waitpid(spawn_shell("true", -1), &status, 0);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_BareSpawnTrue)->Unit(benchmark::kMicrosecond);

void BM_RunCommandTrue(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(run_command("true"));
}
BENCHMARK(BM_RunCommandTrue)->Unit(benchmark::kMicrosecond);

void BM_PlainReadLoop256MiB(benchmark::State& state)
{
    static char buf[128 * 1024];
    for (auto _ : state) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            state.SkipWithError("pipe");
        pid_t pid = spawn_shell(WRITER, fds[1]);
        close(fds[1]);
        size_t total = 0;
        for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
            total += static_cast<size_t>(n);
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        if (total != OUTPUT_BYTES)
            state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * OUTPUT_BYTES));
}
BENCHMARK(BM_PlainReadLoop256MiB)->Unit(benchmark::kMillisecond);

void BM_RunCommandCapture256MiB(benchmark::State& state)
{
    for (auto _ : state) {
        CommandResult r = run_command(WRITER);
        if (r.output.size() != OUTPUT_BYTES)
            state.SkipWithError("short capture");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * OUTPUT_BYTES));
}
BENCHMARK(BM_RunCommandCapture256MiB)->Unit(benchmark::kMillisecond);

// Python 3's subprocess capture of the same command. Each iteration starts
// python3, which times one subprocess.run itself (its own start-up left
// out) and prints the seconds; that is the iteration's time.
void BM_PythonSubprocessCapture256MiB(benchmark::State& state)
{
    const std::string script =
        "import subprocess, sys, time\n"
        "t = time.perf_counter()\n"
        "out = subprocess.run(sys.argv[1], shell=True, stdout=subprocess.PIPE).stdout\n"
        "t = time.perf_counter() - t\n"
        "print(t if len(out) == int(sys.argv[2]) else -1)\n";
    const std::string line = "/usr/bin/python3 -c '" + script + "' '" + WRITER + "' " +
                             std::to_string(OUTPUT_BYTES);
    for (auto _ : state) {
        CommandResult r = run_command(line);
        double seconds = std::atof(r.output.data());
        if (r.status != 0 || seconds <= 0) {
            state.SkipWithError("python3 failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * OUTPUT_BYTES));
}
BENCHMARK(BM_PythonSubprocessCapture256MiB)->Unit(benchmark::kMillisecond)->UseManualTime();

// Peak resident memory of a fresh child that captures 256 MiB, against the
// budget of twice the output plus 16 MiB.
void BM_CapturePeakMemory256MiB(benchmark::State& state)
{
    long peak_kib = 0;
    for (auto _ : state) {
        pid_t pid = fork();
        if (pid == 0)
            _exit(run_command(WRITER).output.size() == OUTPUT_BYTES ? 0 : 1);
        int status = 0;
        struct rusage usage = {};
        wait4(pid, &status, 0, &usage);
        peak_kib = usage.ru_maxrss;
    }
    state.counters["peak_MiB"] = static_cast<double>(peak_kib) / 1024.0;
    state.counters["budget_MiB"] = 2.0 * (OUTPUT_BYTES >> 20) + 16.0;
}
BENCHMARK(BM_CapturePeakMemory256MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// Our standard error on a pipe that a thread reads as fast as it can, for
// as long as this lives.
class DrainedStandardError {
public:
    DrainedStandardError()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        saved_ = dup(2);
        dup2(fds[1], 2);
        close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] {
            static char buf[128 * 1024];
            while (!done_.load()) {
                pollfd ready = {fd, POLLIN, 0};
                if (poll(&ready, 1, 100) > 0 && read(fd, buf, sizeof buf) <= 0)
                    break;
            }
            close(fd);
        });
    }
    ~DrainedStandardError()
    {
        done_.store(true);
        if (reader_.joinable())
            reader_.join();
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
    }
    DrainedStandardError(const DrainedStandardError&) = delete;
    DrainedStandardError& operator=(const DrainedStandardError&) = delete;

private:
    int saved_ = -1;
    std::atomic<bool> done_{false};
    std::thread reader_;
};

const size_t ERRORS_BYTES = 64u << 20;
const std::string ERRORS_WRITER = "head -c " + std::to_string(ERRORS_BYTES) + " /dev/zero >&2";

void BM_InheritedStandardError64MiB(benchmark::State& state)
{
    DrainedStandardError drained;
    for (auto _ : state) {
        int status = 0;
        waitpid(spawn_shell(ERRORS_WRITER, -1), &status, 0);
        benchmark::DoNotOptimize(status);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ERRORS_BYTES));
}
BENCHMARK(BM_InheritedStandardError64MiB)->Unit(benchmark::kMillisecond);

void BM_RunCommandRelaysStandardError64MiB(benchmark::State& state)
{
    DrainedStandardError drained;
    for (auto _ : state)
        benchmark::DoNotOptimize(run_command(ERRORS_WRITER));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ERRORS_BYTES));
}
BENCHMARK(BM_RunCommandRelaysStandardError64MiB)->Unit(benchmark::kMillisecond);

// A journal's socket in a folder of its own: read by a thread, or never.
class FakeJournald {
public:
    explicit FakeJournald(bool reading)
    {
        char folder[] = "/tmp/korvana-bench-XXXXXX";
        if (!mkdtemp(folder))
            return;
        folder_ = folder;
        path_ = folder_ + "/socket";
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int small = 4096;  // fills after a few entries
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (reading)
            reader_ = std::thread([this] {
                char buf[65536];
                while (!done_.load()) {
                    pollfd ready = {fd_, POLLIN, 0};
                    if (poll(&ready, 1, 100) > 0)
                        recv(fd_, buf, sizeof buf, 0);
                }
            });
    }
    ~FakeJournald()
    {
        done_.store(true);
        if (reader_.joinable())
            reader_.join();
        close(fd_);
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }
    FakeJournald(const FakeJournald&) = delete;
    FakeJournald& operator=(const FakeJournald&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string folder_, path_;
    int fd_ = -1;
    std::atomic<bool> done_{false};
    std::thread reader_;
};

// The entries of a join (its start, one a stage, its end), each a
// kilobyte, to a fresh sink.
void send_a_run(const std::string& socket)
{
    NativeJournal journal(socket);
    const std::vector<std::string> entry = {"MESSAGE=" + std::string(1024, 'm'), "PRIORITY=6"};
    const std::size_t entries = get_stages(JoinData{}).size() + 2;
    for (std::size_t i = 0; i < entries; ++i)
        journal.send(entry);
}

void BM_RunToAReadingJournal(benchmark::State& state)
{
    FakeJournald journald(true);
    for (auto _ : state)
        send_a_run(journald.path());
}
BENCHMARK(BM_RunToAReadingJournal)->Unit(benchmark::kMillisecond);

void BM_RunToAStalledJournal(benchmark::State& state)
{
    FakeJournald journald(false);
    DrainedStandardError quiet;  // each run's one line about the loss
    for (auto _ : state)
        send_a_run(journald.path());
}
BENCHMARK(BM_RunToAStalledJournal)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
