// A fuzz target's private folder for the files its inputs go through: made once per process
// below $TMPDIR (or /tmp) at the first call, and removed with everything in it when the process
// exits. A replay runs a target once over its whole corpus, and a campaign runs it for hours, so
// either way one folder is made and none is left behind.
#pragma once

#include <unistd.h>

#include <cerrno>  // program_invocation_short_name
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tsl::fuzz {

namespace detail {

// Never destroyed, so that the removal at exit still has it.
inline const std::string* scratch_path = nullptr;
inline pid_t scratch_owner = 0;
inline bool prefer_memory = false;

inline void RemoveScratchFolder() {
  // A child forked by the code under test exits through here too: the folder is the parent's,
  // and the parent may still be using it.
  if (getpid() != scratch_owner)
    return;
  std::error_code error;
  std::filesystem::remove_all(*scratch_path, error);
}

}  // namespace detail

// The process's scratch folder, made at the first call and named after the program, so that a
// folder left by a crash tells whose it is. Its removal is registered when it is made: it runs
// after the code under test has released what it made later (exit handlers and static objects
// end in the reverse order of their making).
inline const std::string& ScratchFolder() {
  static const std::string& folder = []() -> const std::string& {
    const char* base = std::getenv("TMPDIR");
    if (detail::prefer_memory && access("/dev/shm", W_OK | X_OK) == 0)
      base = "/dev/shm";
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" +
                          program_invocation_short_name + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      std::perror("fuzz scratch folder");
      std::abort();  // a target without its folder would test nothing, or write elsewhere
    }
    detail::scratch_path = new std::string(name.data());
    detail::scratch_owner = getpid();
    std::atexit(detail::RemoveScratchFolder);
    return *detail::scratch_path;
  }();
  return folder;
}

// Makes the scratch folder in /dev/shm when that is writable. For targets whose code under test
// syncs every file it writes (the profile writer syncs each value it saves): on disk each sync
// costs milliseconds on a busy machine, and the target then runs a few inputs a second. Call it
// before the first ScratchFolder.
inline void PreferMemoryScratchFolder() {
  detail::prefer_memory = true;
}

// A file's path in the scratch folder.
inline std::string ScratchFile(const std::string& name) {
  return ScratchFolder() + "/" + name;
}

// Writes the input to the scratch file `name` and answers its path. A file that cannot be written
// whole ends the process: the code under test would otherwise read a short or stale file and
// test something else.
inline std::string WriteScratchFile(const std::string& name, const uint8_t* data, size_t size) {
  std::string path = ScratchFile(name);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    std::perror(path.c_str());
    std::abort();
  }
  const bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

// Makes the scratch folder the machine root (TSL_ROOT) of the code under test, unless the run
// names one of its own, so that what it writes to the registry and the spool folders stays in
// the folder and goes with it.
inline const std::string& UseScratchFolderAsRoot() {
  const std::string& folder = ScratchFolder();
  if (!std::getenv("TSL_ROOT"))
    setenv("TSL_ROOT", folder.c_str(), 1);
  return folder;
}

// Points this process's temporary folder ($TMPDIR, which GetTempPath answers) at the scratch
// folder, so that what the code under test keeps there (the spool files' shared "_fsf" folder)
// goes with it. Called from LLVMFuzzerInitialize, before any thread starts.
inline void UseScratchFolderAsTemp() {
  setenv("TMPDIR", ScratchFolder().c_str(), 1);
}

}  // namespace tsl::fuzz
