// The engine's message texts by id: the language file's text when one is loaded, else the
// built-in English text; formatting with numbered inserts.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/win/Format.h"
#include "platform/win/Types.h"

namespace engine {

inline constexpr uint32_t kBuiltInTextCount = 88;
inline constexpr const char16_t* kLanguageModule = u"Engine";

// The built-in text of an id, or null.
const char16_t* BuiltInText(uint32_t id);
// The selected module's text, else the default module's, else the built-in one; null when none.
const char16_t* GetText(uint32_t id);
// For the texts filled with printf-style conversions (69, 70, 72, 76, 77, 79): the language
// text only when its conversions are the built-in text's, else the built-in text.
const char16_t* GetPrintfText(uint32_t id);
// GetPrintfText filled with printf-style arguments (at most the wsprintf length); empty when the
// id has no text.
std::u16string PrintfText(uint32_t id, ...);

// Formats a text id (below 0x10000) or a text with numbered inserts. Inserts the text names
// beyond the given arguments are filled with an empty text (or 0 for numeric inserts). *out is
// left alone when already set; the result is freed with FreeText. Returns out.
char16_t** FormatText(char16_t** out,
                      uintptr_t id_or_text,
                      std::initializer_list<win::FormatArg> args = {});
void FreeText(char16_t* text);
// FormatText into a string; empty when there is no text.
std::u16string FormatString(uintptr_t id_or_text, std::initializer_list<win::FormatArg> args = {});

// Loads "tslloc.xml" of the driver version folder (or of `folder` when given), selects its first
// language and the module "Engine". Returns 0 or the reader's code; built-in texts stay in use on
// failure.
DWORD LoadLanguageFile(const char16_t* folder = nullptr);

}  // namespace engine
