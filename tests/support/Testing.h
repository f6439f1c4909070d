// Shared test helpers: temporary folders, a private machine root per test, running oracle
// programs without a shell, and test data paths.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tsl::testing {

// A fresh folder below the temporary folder, removed with everything in it at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The build's files below $TSL_BINARY_DIR: the product's programs, shared libraries and data
// files are in bin/; the test binaries and the helpers only tests run (fake_engine, the sample
// automation server and module, the dummy spooler driver and monitor, the RPC and loader test
// programs) are in tests/bin/.
// $TSL_BINARY_DIR itself, for the build's other files (a data folder it made, bin/ as a whole);
// throws when the variable is unset, as it is only outside ctest.
std::string BuildFolder();
// A test helper: $TSL_BINARY_DIR/tests/bin/<name>.
std::string TestHelperFile(const std::string& name);
// tests/bin/<name> when the build made it there, else bin/<name>: for a test that runs both
// the product's programs and test helpers by name.
std::string BuiltFile(const std::string& name);

// The build's programs for a test that runs them as another account, which may not be able to
// reach the checkout (a clone below a home folder of mode 0700): the named programs (found as
// BuiltFile finds them) and every shared library of $TSL_BINARY_DIR/bin, linked (or copied)
// into a fresh folder below the temporary folder that every account may enter. The programs
// find the libraries beside them, as they do in bin/. Removed at destruction.
class ReachablePrograms {
 public:
  explicit ReachablePrograms(const std::vector<std::string>& programs);
  ReachablePrograms(const ReachablePrograms&) = delete;
  ReachablePrograms& operator=(const ReachablePrograms&) = delete;

  const std::string& path() const { return dir_.path(); }
  // The path of a program named at construction.
  std::string Program(const std::string& name) const { return dir_.File(name); }

 private:
  TempDir dir_;
};

// Points TSL_ROOT at a fresh folder for the test and its children; restores the previous
// value at destruction.
class ScopedMachineRoot {
 public:
  ScopedMachineRoot();
  ~ScopedMachineRoot();
  ScopedMachineRoot(const ScopedMachineRoot&) = delete;
  ScopedMachineRoot& operator=(const ScopedMachineRoot&) = delete;

  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool had_previous_ = false;
  std::string previous_;
};

// Sets (or with nullptr unsets) an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_previous_ = false;
  std::string previous_;
};

struct ProgramResult {
  int exit_code = -1;  // -1 when the program could not be started or was killed
  std::string out;
  std::string err;
};

// Runs argv[0] with its arguments (searched on PATH when it has no slash), never through a
// shell, feeding `input` to its standard input and capturing both output streams.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {});

// A program started in the background with this process's environment at that moment
// (argv[0] is its path; no PATH search, no shell), its standard output into the file `out`
// when one is named. Killed by its id and reaped at destruction if it still runs.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv, const std::string& out = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True when the child ended within `ms`; its exit code is then in code() (-1 when a
  // signal ended it).
  bool Wait(int ms);
  // Kills the child and waits up to 5 s for it.
  void Kill();
  int code() const { return code_; }
  // -1 when the program could not be started.
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  bool ended_ = false;
  int code_ = -1;
};

// The exit code of this process's child `pid` once it ends within `seconds`, else -1 (and the
// child is killed and reaped); -1 too when a signal ended it.
int WaitOrKill(int pid, int seconds);

// Asks `done` until it holds or `limit` has passed, and once more at the limit; true when it
// held. The pause between asks starts at 2 ms and doubles up to 50 ms: a prompt condition is
// seen promptly, and a costly one (a program run, a scan of /proc) is not asked in a tight loop.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// The Debian python3, which has the python3-* oracle packages (Pillow among them).
std::string OraclePython();

// The full path of an oracle program as its Debian package installs it; ImageMagick's
// programs in particular, since another `convert` may come first on PATH.
std::string OracleTool(const std::string& name);

// True when the oracle program exists; tests that need a missing oracle fail loudly rather
// than pass.
bool HasOracle(const std::string& name);

// Starts spoolsv (from $TSL_BINARY_DIR/bin) on the current machine root and waits until it
// serves; its process id, or -1 when it did not start.
int StartSpoolerProcess();
// Stops a spooler started by StartSpoolerProcess and waits for it; -1 is ignored.
void StopSpoolerProcess(int pid);

// Test data: $TSL_TEST_DATA/<relative>.
std::string TestDataPath(const std::string& relative);
std::string ReadFile(const std::string& path);
// The lines of a text, without their line feeds; a last line feed ends the last line.
std::vector<std::string> Lines(const std::string& text);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace tsl::testing
