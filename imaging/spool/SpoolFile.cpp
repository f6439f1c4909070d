// Spool files: numbered creation under a private folder, reservation with the disk-full
// event, hand-over between owners and adoption of a caller's file.
#include "imaging/spool/SpoolFile.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "imaging/base/system/PlatformSeam.h"
#include "platform/win/CodePage.h"

namespace glib {
namespace {

constexpr size_t kSpoolBuffer = size_t{64} << 10;

std::string HostText(const gen::basic_string<char16_t>& text) {
  return seam::ToHostPath(win::Utf16ToUtf8(std::u16string_view(text.c_str(), text.GetLength())));
}

}  // namespace

SpoolFile::SpoolFile(ProgressCallback callback, void* user_data, const char16_t* folder)
    : callback_(callback), user_data_(user_data) {
  SetFolder(folder);
}

SpoolFile::~SpoolFile() {
  CloseAndDelete();
}

void SpoolFile::SetFolder(const char16_t* folder) {
  folder_.Assign(folder == nullptr ? u"" : folder);
}

uint64_t SpoolFile::Size() {
  return IsOpen() ? stream_.GetSize() : 0;
}

void SpoolFile::CloseAndDelete() {
  if (IsOpen()) {
    stream_.Close();
    if (!host_path_.empty()) {
      ::unlink(host_path_.c_str());
    }
  }
  buffer_.reset();
  path_.Clear();
  host_path_.clear();
  callback_ = nullptr;
}

ERetcode SpoolFile::OpenNumbered() {
  std::string folder = folder_.IsEmpty() ? seam::TempFolder() : HostText(folder_);
  if (folder.empty() || folder.back() != '/') {
    folder += '/';
  }
  const std::string private_folder = folder + seam::PrivateFolderName(folder, "_fsf");
  // The folder is shared by all of this user's engines; one that belongs to someone else
  // could hold files planted for us to open, and is never used.
  if (!seam::CreatePrivateFolder(private_folder)) {
    return kWERR;
  }
  for (int n = 1; n <= kSpoolFileNumbers; ++n) {
    const std::string path = private_folder + "/tmp" + std::to_string(n) + ".spool";
    if (path.size() > 8192) {
      return kWERR;
    }
    FILE* file = seam::OpenExclusiveWorkFile(path);
    if (file != nullptr) {
      buffer_ = GiveFileBuffer(file, kSpoolBuffer);
      stream_.Attach(file);
      const std::u16string wide = win::Utf8ToUtf16(path);
      path_.Assign(wide.c_str(), static_cast<uint32_t>(wide.size()));
      host_path_ = path;
      return kRCOK;
    }
  }
  return kWERR;
}

ERetcode SpoolFile::Create(uint64_t size) {
  if (!IsOpen()) {
    TSL_RETURN_IF_ERROR(OpenNumbered());
  }
  return Reserve(size);
}

ERetcode SpoolFile::Reserve(uint64_t size) {
  if (!IsOpen()) {
    return kWERR;
  }
  for (;;) {
    if (stream_.SetSize(size)) {
      return kRCOK;
    }
    if (callback_ == nullptr) {
      break;
    }
    ProgressInfo info(0, user_data_, "", u"");
    info.reserved = reinterpret_cast<uintptr_t>(callback_);
    info.current = kProgressEvent;
    info.event_tag = kProgressEventDiskFull;
    std::memcpy(info.event_data, &size, 8);
    const auto path = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(path_.c_str()));
    std::memcpy(info.event_data + 8, &path, 8);
    if (callback_(&info)) {
      break;  // give up
    }
  }
  CloseAndDelete();
  return kWERR;
}

void SpoolFile::TakeOver(SpoolFile& other) {
  if (&other == this) {
    return;
  }
  CloseAndDelete();
  if (other.IsOpen()) {
    path_.Assign(other.path_);
    host_path_.swap(other.host_path_);
    stream_.Attach(other.stream_.Detach());
    buffer_ = std::move(other.buffer_);
    other.path_.Assign(u"");
  }
  folder_.Assign(other.folder_);
  callback_ = other.callback_;
  user_data_ = other.user_data_;
}

ERetcode SpoolFile::AdoptFile(FILE* file) {
  CloseAndDelete();
  path_.Assign(u"");
  stream_.Attach(file);
  return IsOpen() ? kRCOK : kWERR;
}

}  // namespace glib
