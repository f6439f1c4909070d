// The per-thread heap against glibc malloc: many small blocks, then everything released
// (destroy-all for the heap, one free per block for malloc). Prints the time ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/BenchmarkRuns.h"
#include "platform/heap/ThreadHeap.h"

namespace {

constexpr int kBlocks = 100000;

// Sizes of PDF object-model records: mostly tens of bytes, some a few hundred.
size_t SizeOf(int i) {
  return static_cast<size_t>(16 + (i * 2654435761u) % 240);
}

// glibc runs first, on a fresh process heap.
void BM_GlibcMalloc(benchmark::State& state) {
  std::vector<void*> blocks(kBlocks);
  for (auto _ : state) {
    for (int i = 0; i < kBlocks; ++i)
      blocks[i] = std::malloc(SizeOf(i));
    benchmark::DoNotOptimize(blocks.data());
    for (void* p : blocks)
      std::free(p);
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_GlibcMalloc);

void BM_ThreadHeap(benchmark::State& state) {
  for (auto _ : state) {
    win::ThreadHeap* heap = win::ThreadHeap::Create();
    for (int i = 0; i < kBlocks; ++i)
      benchmark::DoNotOptimize(heap->Allocate(SizeOf(i)));
    win::ThreadHeap::Destroy(heap);
  }
  state.SetItemsProcessed(state.iterations() * kBlocks);
}
BENCHMARK(BM_ThreadHeap);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tsl::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double ours = reporter.Time("BM_ThreadHeap");
  double glibc = reporter.Time("BM_GlibcMalloc");
  if (ours > 0 && glibc > 0)
    std::printf("thread heap / glibc malloc time ratio: %.2f\n", ours / glibc);
  benchmark::Shutdown();
  return 0;
}
