// Reads a whole file into memory with as few system calls as its size allows: the buffer is
// sized once from fstat and filled by read(2), instead of growing byte by byte through a
// stream iterator (which cost most of a large page's conversion time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// The bytes of `path`; false when it cannot be opened or read. Files that are not regular
// (pipes, devices) are read to their end in blocks.
bool ReadFile(const std::string& path, std::vector<uint8_t>* out);

}  // namespace cli

namespace cli {

// A file's bytes, mapped read-only (pages come straight from the page cache, with no copy and
// no zero-fill of a buffer) when it is a regular file, read whole otherwise.
class FileBytes {
 public:
  FileBytes() = default;
  ~FileBytes();
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  // False when the file cannot be opened or read.
  bool Open(const std::string& path);
  const uint8_t* data() const {
    return map_ != nullptr ? static_cast<const uint8_t*>(map_) : bytes_.data();
  }
  size_t size() const { return map_ != nullptr ? map_size_ : bytes_.size(); }

 private:
  void* map_ = nullptr;
  size_t map_size_ = 0;
  std::vector<uint8_t> bytes_;
};

}  // namespace cli
