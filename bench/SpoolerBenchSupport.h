// What the spooler benches share: the programs of their own build, a spooler started from it,
// and a job timed through it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace tsl::bench {

// The build this program belongs to: it runs from <build>/bench/bin. TSL_BINARY_DIR names it
// for the test helpers (unless the caller set it).
inline void UseOwnBuild(const std::string& program) {
  namespace fs = std::filesystem;
  // Canonical first: a program started as ./print_bench has a "." component to climb past.
  const fs::path build = fs::weakly_canonical(fs::absolute(fs::path(program)))
                             .parent_path()
                             .parent_path()
                             .parent_path();
  setenv("TSL_BINARY_DIR", build.c_str(), 0);
}

// A program or library of the bench's own build: the product's from bin/, the test doubles
// (fake_engine, the dummy spooler driver and monitor) from tests/bin/.
inline std::string Bin(const std::string& program, const std::string& name) {
  UseOwnBuild(program);
  return tsl::testing::BuiltFile(name);
}

// Reports a failed step with the last error, under the bench's name.
inline bool Check(const char* bench, bool ok, const char* what) {
  if (!ok)
    std::fprintf(stderr, "%s: %s failed (%u)\n", bench, what, unsigned(GetLastError()));
  return ok;
}

// The spooler of this program's own build (bin/spoolsv); one that did not start is reported
// under the bench's name.
inline pid_t StartSpooler(const char* bench, const std::string& program) {
  UseOwnBuild(program);
  const pid_t spooler = tsl::testing::StartSpoolerProcess();
  if (spooler < 0)
    std::fprintf(stderr, "%s: the spooler of this build (%s/bin/spoolsv) did not start\n", bench,
                 std::getenv("TSL_BINARY_DIR"));
  return spooler;
}

// A job's times from its start: when the application had spooled it, and when the printer's
// queue was empty.
struct JobTimes {
  bool ok = false;
  double spooled = 0;
  double seconds = 0;
};

// Prints `pages` pages on `dc` as one document, page i drawn by draw(i) (false when drawing
// failed), then waits up to `wait_ms` for the queue of `printer` to empty.
template <typename Draw>
JobTimes TimeJob(HDC dc, HANDLE printer, int pages, DWORD wait_ms, Draw&& draw) {
  using Clock = std::chrono::steady_clock;
  DOCINFOW doc{sizeof(DOCINFOW), u"Bench", nullptr, nullptr, 0};
  JobTimes times;
  const Clock::time_point start = Clock::now();
  bool ok = StartDocW(dc, &doc) > 0;
  for (int i = 0; ok && i < pages; ++i)
    ok = StartPage(dc) > 0 && draw(i) && EndPage(dc) > 0;
  ok = ok && EndDoc(dc) > 0;
  times.spooled = std::chrono::duration<double>(Clock::now() - start).count();
  times.ok = ok && spooler::WaitForQueueEmpty(printer, wait_ms);
  times.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return times;
}

// Closes what a bench opened for its job (either may be null) and stops its spooler.
inline void EndBench(HANDLE printer, HDC dc, pid_t spooler) {
  if (printer)
    ClosePrinter(printer);
  if (dc)
    DeleteDC(dc);
  tsl::testing::StopSpoolerProcess(spooler);
}

}  // namespace tsl::bench
