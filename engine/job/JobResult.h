// The outcome of a print job: a 32-bit code with the detail the code needs, its text, and the
// engine's owner-less message box.
#pragma once

#include <memory>
#include <string>

#include "platform/win/Types.h"

namespace engine {

inline constexpr DWORD kResultOk = 0;
inline constexpr DWORD kResultCancelled = 0x61000001;
inline constexpr DWORD kResultEngineFailure = 0xE1000002;
inline constexpr DWORD kResultInvalidParameter = 0xE1000003;
inline constexpr DWORD kResultFolderNotCreated = 0xE1000004;
inline constexpr DWORD kResultFileNotCreated = 0xE1000005;
inline constexpr DWORD kResultMacroError = 0xE1000006;
inline constexpr DWORD kResultInternalDriverError = 0xE1000008;
inline constexpr DWORD kResultInlineError = 0xE100000A;
inline constexpr DWORD kResultImagingFirst = 0xE1010001;
inline constexpr DWORD kResultImagingLast = 0xE1010012;
inline constexpr DWORD kResultFailureFloor = 0xC0000000;

struct JobResult {
  DWORD code = 0;
  std::u16string path;    // 0xE1000004 and 0xE1000005
  DWORD error = 0;        // 0xE1000004 and 0xE1000005
  std::u16string detail;  // imaging codes

  static std::unique_ptr<JobResult> Make(DWORD code) {
    auto result = std::make_unique<JobResult>();
    result->code = code;
    return result;
  }
  static std::unique_ptr<JobResult> WithPath(DWORD code, std::u16string path, DWORD error) {
    auto result = Make(code);
    result->path = std::move(path);
    result->error = error;
    return result;
  }
  static std::unique_ptr<JobResult> WithDetail(DWORD code, std::u16string detail) {
    auto result = Make(code);
    result->detail = std::move(detail);
    return result;
  }
};

enum class ResultClass { kSuccess, kInformation, kWarning, kFailure };
inline ResultClass ClassOf(DWORD code) {
  switch (code >> 30) {
    case 0:
      return ResultClass::kSuccess;
    case 1:
      return ResultClass::kInformation;
    case 2:
      return ResultClass::kWarning;
    default:
      return ResultClass::kFailure;
  }
}

// The system's text of an error number without its line break; empty when it has none.
std::u16string SystemErrorText(DWORD error);
// The message of a result.
std::u16string JobResultText(const JobResult& result);

// The engine's message box without owner; the caption defaults to "Tessaline". With the
// current user's "Non-interactive Mode" set nothing is shown and -1 returned.
int ShowMessage(const char16_t* text, const char16_t* caption, UINT style);

}  // namespace engine
