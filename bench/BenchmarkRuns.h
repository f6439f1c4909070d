// What the Google Benchmark programs share: iterations timed by the benchmark itself against a
// reference time, and a console reporter that keeps each benchmark's time for the ratio a
// program prints after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace tsl::bench {

// Runs the state's iterations, each timed as the seconds `run` returns, and sets the counter
// `counter` to their mean over the seconds `reference` returns (asked once, after the runs).
template <typename Run, typename Reference>
void TimeRunsAgainst(benchmark::State& state,
                     const char* counter,
                     Run&& run,
                     Reference&& reference) {
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    const double seconds = run();
    state.SetIterationTime(seconds);
    total += seconds;
    ++runs;
  }
  state.counters[counter] = runs != 0 ? total / runs / reference() : 0;
}

// The console report, keeping each benchmark's adjusted real time per iteration (in the run's
// unit) by the benchmark's name.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  // The time of benchmark `name`; 0 when it did not run.
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace tsl::bench
