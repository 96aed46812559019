// The command runner against the bare system calls it is built on:
//   run_command("true") against a spawn-and-wait of /bin/sh -c true;
//   capturing 256 MiB against a plain read loop on a default pipe, and
//   against Python's subprocess.run(..., stdout=PIPE) of the same command;
//   the peak memory of that capture, measured in a child process.
// Compare medians of one run: --benchmark_repetitions=5
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

} // namespace

BENCHMARK_MAIN();
