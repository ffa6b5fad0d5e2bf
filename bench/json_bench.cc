// Reading server answers of growing size with the JSON reader, side by side
// with one plain pass over the same text (counting its structural
// characters). The reader's cost per byte must not grow with the answer: the
// ratio to the plain pass stays about the same from 1,000 to 64,000 members.

#include <stdio.h>

#include <string>

#include <benchmark/benchmark.h>

#include "bench/side_by_side.h"
#include "core/basic/json/json.h"

namespace {

constexpr int kSizes[] = {1000, 4000, 16000, 64000};

// An object of |members| members: numbers, strings and small arrays.
std::string Answer(int members) {
  std::string text = "{";
  for (int i = 0; i < members; ++i) {
    const std::string n = std::to_string(i);
    if (i)
      text += ",";
    switch (i % 3) {
      case 0:
        text += "\"member" + n + "\":" + n;
        break;
      case 1:
        text += "\"member" + n + "\":\"value " + n + "\"";
        break;
      default:
        text += "\"member" + n + "\":[" + n + ",\"" + n + "\"]";
    }
  }
  return text + "}";
}

void BM_JsonReader(benchmark::State& state) {
  const std::string text = Answer(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(json::Deserialize(text));
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
}

void BM_PlainPass(benchmark::State& state) {
  const std::string text = Answer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    size_t marks = 0;
    for (char c : text)
      marks += c == '"' || c == ':' || c == ',' || c == '{' || c == '[';
    benchmark::DoNotOptimize(marks);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<int64_t>(text.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (int size : kSizes)
    b->Arg(size);
}
BENCHMARK(BM_JsonReader)->Apply(Sizes);
BENCHMARK(BM_PlainPass)->Apply(Sizes);

void PrintRatios(const jov_bench::SideBySideReporter& reporter) {
  printf("\nJSON reader / plain pass time ratio, by members (flat: linear)\n");
  for (int size : kSizes) {
    const std::string arg = "/" + std::to_string(size);
    const double ours = reporter.Time("BM_JsonReader" + arg);
    const double theirs = reporter.Time("BM_PlainPass" + arg);
    if (ours > 0 && theirs > 0)
      printf("  %6d members %8.1f\n", size, ours / theirs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return jov_bench::RunSideBySide(argc, argv, &PrintRatios);
}
