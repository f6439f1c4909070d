// A fuzz target's private folder for the files its inputs go through: made once per process
// below $TMPDIR (or /tmp) at the first call, and removed with everything in it when the process
// exits. A replay runs a target once over its whole corpus, and a campaign runs it for hours, so
// either way one folder is made and none is left behind.
#pragma once

#include <errno.h>  // program_invocation_short_name
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace tsl::fuzz {

namespace detail {

class ScratchFolder {
 public:
  ScratchFolder() : owner_(getpid()) {
    // Named after the program, so a folder left by a crash tells whose it is.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" +
                          program_invocation_short_name + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
      std::perror("fuzz scratch folder");
      std::abort();  // a target without its folder would test nothing, or write elsewhere
    }
    path_ = name.data();
  }
  ~ScratchFolder() {
    // A child forked by the code under test exits through here too: the folder is the
    // parent's, and the parent may still be using it.
    if (getpid() != owner_)
      return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  pid_t owner_;
  std::string path_;
};

}  // namespace detail

// The process's scratch folder, made at the first call. Made before the code under test keeps
// state of its own, it is removed after that state is gone (static objects end in the reverse
// order of their making).
inline const std::string& ScratchFolder() {
  static const detail::ScratchFolder folder;
  return folder.path();
}

// A file's path in the scratch folder.
inline std::string ScratchFile(const std::string& name) {
  return ScratchFolder() + "/" + name;
}

// Points this process's temporary folder ($TMPDIR, which GetTempPath answers) at the scratch
// folder, so that what the code under test keeps there (the spool files' shared "_fsf" folder)
// goes with it. Called from LLVMFuzzerInitialize, before any thread starts.
inline void UseScratchFolderAsTemp() {
  setenv("TMPDIR", ScratchFolder().c_str(), 1);
}

}  // namespace tsl::fuzz
