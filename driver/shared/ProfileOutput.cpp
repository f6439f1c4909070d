// Splitting and joining the output path.
#include "driver/shared/ProfileOutput.h"

#include <string>

#include "driver/shared/DevMode.h"

int ProfileOutput::FromDevMode(const OutputSettings& output) {
  char16_t path[260];
  CopyFixedText(path, output.path, 260);
  std::u16string text(path);
  size_t split = text.find_last_of(u"\\/");
  std::u16string folder_part = split == std::u16string::npos ? u"" : text.substr(0, split + 1);
  std::u16string name_part = split == std::u16string::npos ? text : text.substr(split + 1);
  CopyFixedText(folder, folder_part.c_str(), 260);
  CopyFixedText(file_name, name_part.c_str(), 260);
  DWORD flags;
  std::memcpy(&flags, &output.flags, 4);
  prompt = flags & kOutputPrompt;
  overwrite = (flags & kOutputOverwrite) != 0 ? 1 : 0;
  return 1;
}

int ProfileOutput::ToDevMode(OutputSettings* output) const {
  char16_t f[260];
  char16_t n[260];
  CopyFixedText(f, folder, 260);
  CopyFixedText(n, file_name, 260);
  std::u16string path(f);
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/') {
    const bool native =
        path.find(u'/') != std::u16string::npos && path.find(u'\\') == std::u16string::npos;
    path += native ? u'/' : u'\\';
  }
  path += n;
  char16_t out[260];
  CopyFixedText(out, path.c_str(), 260);
  std::memcpy(output->path, out, sizeof(out));
  DWORD flags;
  std::memcpy(&flags, &output->flags, 4);
  flags = (flags & ~(kOutputPrompt | kOutputOverwrite)) | ((prompt & 1) != 0 ? kOutputPrompt : 0) |
          ((overwrite & 1) != 0 ? kOutputOverwrite : 0);
  std::memcpy(&output->flags, &flags, 4);
  return 1;
}
