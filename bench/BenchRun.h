// Timing helpers shared by the benchmarks. A benchmark that times a broken codec or a failed
// command would report a meaningless (often flattering) ratio, so every failure on either side
// ends the benchmark with exit code 1 instead of being counted as a time.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace tsl::bench {

// Ends the benchmark with exit code 1 when ok is false.
inline void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
  }
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The wall time of one call of fn.
template <typename Fn>
double Seconds(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return SecondsSince(start);
}

// Joins the pieces (std::string, string literals) into one string, appended in place: command
// lines built in a loop do not allocate a temporary for every +.
template <typename... Pieces>
std::string Concat(const Pieces&... pieces) {
  std::string out;
  (out.append(pieces), ...);
  return out;
}

// Runs a shell command and returns its wall time; a command that fails ends the benchmark.
inline double TimedCommand(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double seconds = SecondsSince(start);
  if (rc != 0) {
    std::fprintf(stderr, "benchmark failed: exit status %d from: %s\n", rc, command.c_str());
    std::exit(1);
  }
  return seconds;
}

inline double Median(std::vector<double> v) {
  Require(!v.empty(), "no runs to take the median of");
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Medians of `runs` interleaved runs of our side and the reference, so that load on the shared
// machine falls on both alike.
struct Pair {
  double ours = 0;
  double theirs = 0;
  double ratio() const { return ours / theirs; }
};

template <typename Ours, typename Theirs>
Pair Interleaved(int runs, Ours&& ours, Theirs&& theirs) {
  std::vector<double> a;
  std::vector<double> b;
  for (int i = 0; i < runs; ++i) {
    a.push_back(ours());
    b.push_back(theirs());
  }
  Pair p{Median(a), Median(b)};
  Require(p.ours > 0 && p.theirs > 0, "a run took no measurable time");
  return p;
}

// Where the tools built beside this benchmark live.
inline std::string ToolDir() {
  char self[4096] = {};
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/'));
}

}  // namespace tsl::bench
