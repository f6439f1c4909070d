// glib::SpoolFile: a temporary file that holds an image's rows. It owns its file: closing it
// deletes it. Files are numbered in the folder "_fsf" below the spool folder ("_fsf.<uid>" in a
// folder that others may write into, such as /tmp), shared by every image and every engine of
// the user; a number held open by anyone is skipped.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "imaging/base/Progress.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/base/VStdioFileStream.h"

namespace glib {

// The numbered names tried per folder before creation gives up.
inline constexpr int kSpoolFileNumbers = 2048;

// A file stream whose FILE can be handed from one owner to another.
class SpoolStream : public VStdioFileStream {
 public:
  void Attach(FILE* file) { file_ = file; }
  FILE* Detach() {
    FILE* file = file_;
    file_ = nullptr;
    return file;
  }
};

class SpoolFile {
 public:
  // folder: null or empty for the system temporary folder.
  explicit SpoolFile(ProgressCallback callback = nullptr,
                     void* user_data = nullptr,
                     const char16_t* folder = nullptr);
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  virtual ~SpoolFile();

  // Makes the spool file hold exactly size bytes, creating a file first when none is open.
  // WERR when no numbered name is free (the callback is not asked) or the disk-full handling
  // gives up.
  ERetcode Create(uint64_t size);
  // Sets the open file's size. On failure the callback receives the disk-full event ("DOVR"
  // with the size and the path): false retries, true gives up. Without a callback, or on
  // giving up, the file is closed and deleted and the result is WERR.
  ERetcode Reserve(uint64_t size);
  // Drops the own file and takes the other's open file, folder, callback and user data.
  void TakeOver(SpoolFile& other);
  // Takes a caller's open file as this spool file's file. It is closed with the spool file but
  // never deleted (the path is empty). WERR for a null file.
  ERetcode AdoptFile(FILE* file);
  // Closes the file and deletes it (an adopted file is only closed); clears the callback.
  void CloseAndDelete();

  bool IsOpen() const { return stream_.file() != nullptr; }
  SpoolStream& stream() { return stream_; }
  // Size of the open file, 0 without one.
  uint64_t Size();
  const gen::basic_string<char16_t>& path() const { return path_; }
  const gen::basic_string<char16_t>& folder() const { return folder_; }
  void SetFolder(const char16_t* folder);
  void SetProgress(ProgressCallback callback, void* user_data) {
    callback_ = callback;
    user_data_ = user_data;
  }
  ProgressCallback callback() const { return callback_; }
  void* user_data() const { return user_data_; }

 private:
  ERetcode OpenNumbered();

  // The own file's stdio buffer: rows go to and come from the file in 64 KB blocks instead of
  // the C library's 4 KB ones. Declared before the stream, so it outlives the file.
  std::unique_ptr<char[]> buffer_;
  SpoolStream stream_;
  gen::basic_string<char16_t> folder_;
  ProgressCallback callback_ = nullptr;
  void* user_data_ = nullptr;
  gen::basic_string<char16_t> path_;
  // The own file's path as the host spells it, kept from opening so that closing (also in the
  // destructor) deletes the file without allocating.
  std::string host_path_;
};

}  // namespace glib
