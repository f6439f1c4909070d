#include "engine/job/JobResult.h"

#include "engine/messages/Texts.h"
#include "engine/settings/Settings.h"
#include "platform/user/User.h"
#include "platform/win/Format.h"
#include "platform/win/Memory.h"

namespace engine {

std::u16string SystemErrorText(DWORD error) {
  char16_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::u16string result;
  if (length > 0 && text != nullptr) {
    result.assign(text, length);
    // Without the line break the system appends.
    while (!result.empty() && (result.back() == u'\n' || result.back() == u'\r')) {
      result.pop_back();
    }
  }
  if (text != nullptr) {
    LocalFree(text);
  }
  return result;
}

std::u16string JobResultText(const JobResult& result) {
  switch (result.code) {
    case kResultCancelled:
      return FormatString(26);
    case kResultEngineFailure:
      // The text has a number insert; the result's own code is the number at hand.
      return FormatString(27, {static_cast<int32_t>(result.code)});
    case kResultInvalidParameter:
      return FormatString(38);
    case kResultFolderNotCreated:
    case kResultFileNotCreated: {
      std::u16string system = SystemErrorText(result.error);
      return FormatString(
          result.code == kResultFolderNotCreated ? 32 : 31,
          {result.path.c_str(), static_cast<int32_t>(result.error), system.c_str()});
    }
    case kResultMacroError:
      return FormatString(35);
    case kResultInternalDriverError:
      return FormatString(39);
    case kResultInlineError:
      return FormatString(36);
    default:
      break;
  }
  if (result.code >= kResultImagingFirst && result.code <= kResultImagingLast) {
    return FormatString(reinterpret_cast<uintptr_t>(u"%1!s! (code %2!08x!)"),
                        {result.detail.c_str(), static_cast<uint32_t>(result.code)});
  }
  return FormatString(33);
}

int ShowMessage(const char16_t* text, const char16_t* caption, UINT style) {
  if (IsNonInteractive()) {
    return -1;
  }
  return MessageBoxW(nullptr, text, caption != nullptr ? caption : u"Tessaline", style);
}

}  // namespace engine
