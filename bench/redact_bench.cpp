// The redactor against a plain search for the password, over what a failed
// stage leaves: tail() of 16 MiB of ordinary lines, of lines dense with
// escapes and percent signs (each decoded up to DECODE_ROUNDS times), and of
// one 16 MiB line; redact() of a 4 KiB tail of such lines. The plain search
// (std::string::find of the password over the kept 4 KiB and over the whole
// output) is the floor. Compare medians of one run: --benchmark_repetitions=5
//   --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <string>

#include "common/redact.h"

namespace {

const std::string PASSWORD = "Пароль-2024-it's";
const std::size_t OUTPUT_BYTES = 16u << 20;

std::string lines_of(const std::string& line)
{
    std::string text;
    while (text.size() < OUTPUT_BYTES)
        text += line + "\n";
    return text;
}

const std::string ORDINARY = lines_of("ipa: INFO: trying https://ipa.corp.example.test/ipa/json 'ok' done");
const std::string ESCAPED = lines_of("args: ['-p', '\\\\u0418\\\\x41%5C%27\\\\\\\\n\\\\\\\"', \"C:\\\\Temp\\\\x\"]");
const std::string ONE_LINE(OUTPUT_BYTES, 'x');

void BM_PlainFind(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ORDINARY.find(PASSWORD));
}
BENCHMARK(BM_PlainFind)->Unit(benchmark::kMicrosecond);

void BM_TailOrdinary(benchmark::State& state)
{
    const Redactor redactor({PASSWORD});
    for (auto _ : state)
        benchmark::DoNotOptimize(redactor.tail(ORDINARY, 4096));
}
BENCHMARK(BM_TailOrdinary)->Unit(benchmark::kMicrosecond);

void BM_TailEscaped(benchmark::State& state)
{
    const Redactor redactor({PASSWORD});
    for (auto _ : state)
        benchmark::DoNotOptimize(redactor.tail(ESCAPED, 4096));
}
BENCHMARK(BM_TailEscaped)->Unit(benchmark::kMicrosecond);

void BM_TailOneLongLine(benchmark::State& state)
{
    const Redactor redactor({PASSWORD});
    for (auto _ : state)
        benchmark::DoNotOptimize(redactor.tail(ONE_LINE, 4096));
}
BENCHMARK(BM_TailOneLongLine)->Unit(benchmark::kMicrosecond);

void BM_RedactEscaped4KiB(benchmark::State& state)
{
    const Redactor redactor({PASSWORD});
    const std::string text = ESCAPED.substr(ESCAPED.size() - 4096);
    for (auto _ : state)
        benchmark::DoNotOptimize(redactor.redact(text));
}
BENCHMARK(BM_RedactEscaped4KiB)->Unit(benchmark::kMicrosecond);

// An output of `bytes` bytes of `line` repeated.
std::string output_of(const std::string& line, std::size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text += line;
    return text;
}

const std::string MULTILINE = "two\nlines-2024";

// redact() of `bytes` bytes of `line` for `password`, in bytes per second.
void redact_whole(benchmark::State& state, const std::string& password, const std::string& line)
{
    const Redactor redactor({password});
    const std::string text = output_of(line, static_cast<std::size_t>(state.range(0)) << 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(redactor.redact(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_RedactMultilinePasswordEverywhere(benchmark::State& state)
{
    redact_whole(state, MULTILINE, "x " + MULTILINE + " y\nplain line of output\n");
}
BENCHMARK(BM_RedactMultilinePasswordEverywhere)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_RedactMultilinePasswordNowhere(benchmark::State& state)
{
    redact_whole(state, MULTILINE, "ipa: INFO: trying https://ipa.corp.example.test/ipa/json 'ok' done\n");
}
BENCHMARK(BM_RedactMultilinePasswordNowhere)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_RedactOrdinary(benchmark::State& state)
{
    redact_whole(state, PASSWORD, "ipa: INFO: trying https://ipa.corp.example.test/ipa/json 'ok' done\n");
}
BENCHMARK(BM_RedactOrdinary)->Arg(512)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
