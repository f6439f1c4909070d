// A private temporary folder for a bench's files: made by mkdtemp (a name nobody can predict or
// plant beforehand, mode 0700) and removed with everything in it when the bench ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tsl::bench {

class BenchTempDir {
 public:
  // base is the parent folder; empty means TMPDIR or /tmp.
  explicit BenchTempDir(const char* tag, std::string base = {}) {
    if (base.empty()) {
      const char* tmp = std::getenv("TMPDIR");
      base = tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp";
    }
    std::string pattern = base + "/tsl_" + tag + "_XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~BenchTempDir() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  BenchTempDir(const BenchTempDir&) = delete;
  BenchTempDir& operator=(const BenchTempDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tsl::bench
