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

} // namespace

BENCHMARK_MAIN();
