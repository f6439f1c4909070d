#include "engine/naming/OutputName.h"

#include "platform/shell/Files.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/Status.h"

namespace engine {
namespace {

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool Exists(const std::u16string& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

bool CreateFolderPath(const std::u16string& path, bool probe, std::u16string* deepest) {
  size_t slash = path.size();
  while (slash > 0 && !IsSeparator(path[slash - 1])) {
    --slash;
  }
  if (slash == 0) {
    return false;
  }
  std::u16string folder = path.substr(0, slash - 1);
  size_t i = folder.size();
  while (i > 0 && !Exists(folder.substr(0, i))) {
    while (i > 0 && IsSeparator(folder[i - 1])) {
      --i;
    }
    while (i > 0 && !IsSeparator(folder[i - 1])) {
      --i;
    }
    if (i == 0) {
      return false;
    }
    --i;  // the separator itself is not part of the folder
    if (i == 0) {
      return false;
    }
  }
  if (i == 0) {
    return false;
  }
  if (probe) {
    if (deepest != nullptr) {
      *deepest = folder.substr(0, i);
    }
    return true;
  }
  while (i < folder.size()) {
    size_t next = i + 1;
    while (next < folder.size() && !IsSeparator(folder[next])) {
      ++next;
    }
    std::u16string level = folder.substr(0, next);
    if (!CreateDirectoryW(level.c_str(), nullptr) && !Exists(level)) {
      return false;
    }
    i = next;
  }
  return true;
}

void UseNativeSeparators(std::u16string* path) {
  if (path->find(u'/') == std::u16string::npos)
    return;
  for (char16_t& c : *path) {
    if (c == u'\\')
      c = u'/';
  }
}

bool ReplaceReservedCharacters(std::u16string* path) {
  static constexpr std::u16string_view kReserved = u"<>:\"|?*\u00AE\u00A9\u2122";
  bool replaced = false;
  for (size_t i = 2; i < path->size(); ++i) {
    if (kReserved.find((*path)[i]) != std::u16string_view::npos) {
      (*path)[i] = u'_';
      replaced = true;
    }
  }
  return replaced;
}

ProbeResult ReserveOutputName(const std::u16string& path, bool overwrite, bool append) {
  ProbeResult result;
  size_t name_start = path.size();
  while (name_start > 0 && !IsSeparator(path[name_start - 1])) {
    --name_start;
  }
  size_t dot = path.rfind(u'.');
  std::u16string base = path, extension;
  bool has_dot = dot != std::u16string::npos && dot >= name_start;
  if (has_dot) {
    base = path.substr(0, dot);
    extension = path.substr(dot + 1);
  }
  result.name = path;
  DWORD disposition = CREATE_NEW;
  // The counter is bounded so that a folder full of numbered files cannot hold the job forever.
  for (unsigned counter = 1; counter < 100000;) {
    HANDLE file =
        CreateFileW(result.name.c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return result;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS && overwrite && disposition == CREATE_NEW) {
      disposition = CREATE_ALWAYS;
    } else if (error == ERROR_FILE_EXISTS && append && disposition == CREATE_NEW) {
      disposition = OPEN_EXISTING;
      result.append = true;
    } else if (error == ERROR_FILE_EXISTS && disposition == CREATE_NEW) {
      std::u16string number = win::Utf8ToUtf16(std::to_string(counter++));
      result.name = base;
      result.name.append(u"(").append(number).append(u")");
      if (has_dot)
        result.name.append(u".").append(extension);
    } else {
      result.error = error;
      return result;
    }
  }
  result.error = ERROR_FILE_EXISTS;
  return result;
}

void ReleaseReservedName(const std::u16string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data) && data.nFileSizeLow == 0 &&
      data.nFileSizeHigh == 0 && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(name.c_str());
  }
}

}  // namespace engine
