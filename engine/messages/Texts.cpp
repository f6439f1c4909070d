#include "engine/messages/Texts.h"

#include <cstdarg>
#include <vector>

#include "driver/shared/Localizer.h"
#include "driver/shared/ProductSettings.h"
#include "platform/win/Memory.h"

namespace engine {
namespace {

struct Entry {
  uint32_t id;
  const char16_t* text;
};

constexpr const char16_t kDescription[] =
    u"Tessaline is the most complete solution for the conversion of documents into PDF, JPEG, "
    u"TIFF or other graphical files. The underlying basis of the program is the technology of "
    u"virtual printing. As a result, exporting documents into a chosen format is not any more "
    u"complicated than printing on a desktop printer.";

constexpr Entry kEntries[] = {
    {19, u"Rendering image..."},
    {20, u"Reducing colors..."},
    {21, u"Converting to %1"},
    {22, u"Performing post-print action..."},
    {23, u"Specify filename for output image"},
    {24, u"Page %1!d!"},
    {25, u"%1!s! Images"},
    {26, u"Printing cancelled by user"},
    {27, u"Engine failure (code = %1!d!)"},
    {28, u"Tessaline - Error"},
    {31, u"Cannot create output file: \"%1!s!\"\n(error %2!d!: \"%3!s!\")"},
    {32, u"Cannot create folder or file: \"%1!s!\"\n(error %2!d!: \"%3!s!\")"},
    {33, u"Unknown error"},
    {34, u"%1!s!\n\nPrinting application name:\t\"%2!s!\"\nWindows version:\t\t\"%3!s!\""},
    {35, u"Macro interpreter error."},
    {36, u"Inline error."},
    {37, u"Operation completed successfully."},
    {38, u"Invalid parameter."},
    {39, u"Internal driver error."},
    {40, u"Message"},
    {41, u"Warning"},
    {42, u"Error"},
    {43, kDescription},
    {44, kDescription},
    {47, u"Read the End User License Agreement online"},
    {48, u"https://tessaline.example/license"},
    {49, u"https://tessaline.example/"},
    {50, u"https://tessaline.example/"},
    {51, u"https://tessaline.example/support"},
    {52, u"Printing cancelled by user"},
    {53, u"Internal LM error."},
    {54, u"Invalid watermark file."},
    {55, u"LM read error."},
    {56, u"Unable to save output file: not enough disk space."},
    {57, u"Invalid parameter."},
    {58,
     u"Not enough disk space for temporary file.\nSpace available:\t%1!6lu! MB.\nSpace "
     u"required:\t%2!6lu! MB."},
    {59, u"File too big."},
    {60, u"Out of memory."},
    {61, u"Unsupported feature."},
    {62, u"Input file missing."},
    {63, u"Bad image file."},
    {64, u"Maximum file size exceeded."},
    {65, u"Maximum file size exceeded - truncated."},
    {66, u"%1!s! Documents"},
    {67, u"Incorrect password."},
    {68, u"You cannot append encrypted page to non-encrypted PDF file."},
    {69, u"Disk overflow. You need %s free space on disk %c: to finish the operation."},
    {70,
     u"Unable to append new page to file \"%s\".\nData format does not correspond to existing "
     u"output file or output file is corrupted."},
    {71, u"You cannot append non-encrypted page to encrypted PDF file"},
    {72, u"Unable to load watermark from file: %s\nFile is missing or corrupted"},
    {73,
     u"Unable to append page with printing restriction to the PDF file without printing "
     u"restriction"},
    {74,
     u"Unable to append page without printing restriction to the PDF file with printing "
     u"restriction"},
    {75, u"dummy"},
    {76, u"Temporary folder you set: \"%s\" doesn't exist!"},
    {77, u"Invalid color depth (%d bit) for %s format selected."},
    {78, u"Invalid size of the temporary file"},
    {79,
     u"Invalid combination of %s format settings. Please change colorspace to \"Black and "
     u"white\" to use %s compression."},
    {80, u"Preparing watermark..."},
    {81, u"Cropping..."},
    {82, u"Resizing..."},
    {83, u"Saving..."},
    {84, u"Color reducing..."},
    {85, u"Rendering watermark..."},
    {87, u"Post-print action failed."},
};

// The printf conversions of a text, in order ("%%" skipped): "s", "c", "d" and the like, with
// their flags and widths, so that a translation with another argument list is noticed.
std::u16string Conversions(const char16_t* text) {
  std::u16string list;
  for (const char16_t* p = text; *p != 0; ++p) {
    if (*p != u'%') {
      continue;
    }
    ++p;
    if (*p == u'%') {
      continue;
    }
    std::u16string one;
    while (*p != 0 &&
           std::u16string_view(u"-+ #0123456789.*hlLI").find(*p) != std::u16string_view::npos) {
      one += *p++;
    }
    if (*p == 0) {
      list += u"?";
      break;
    }
    one += *p;
    list += one + u";";
  }
  return list;
}

const char16_t* ResolveText(uintptr_t id_or_text) {
  if (id_or_text < 0x10000) {
    return GetText(static_cast<uint32_t>(id_or_text));
  }
  return reinterpret_cast<const char16_t*>(id_or_text);
}

// The highest insert number of a text, and whether each insert is numeric.
void ScanInserts(const char16_t* text, std::vector<int>* kinds) {
  for (const char16_t* p = text; *p != 0; ++p) {
    if (*p != u'%') {
      continue;
    }
    if (p[1] < u'1' || p[1] > u'9') {
      if (p[1] != 0) {
        ++p;  // an escape such as %% or %n
      }
      continue;
    }
    int number = p[1] - u'0';
    p += 1;
    if (p[1] >= u'0' && p[1] <= u'9') {
      number = number * 10 + (p[1] - u'0');
      ++p;
    }
    int numeric = 0;
    if (p[1] == u'!') {
      const char16_t* end = p + 2;
      while (*end != 0 && *end != u'!') {
        ++end;
      }
      if (*end == u'!' && end > p + 2) {
        char16_t conversion = end[-1];
        numeric = (conversion == u's' || conversion == u'S') ? 0 : 1;
      }
    }
    if (static_cast<int>(kinds->size()) < number) {
      kinds->resize(static_cast<size_t>(number), -1);
    }
    if ((*kinds)[static_cast<size_t>(number - 1)] < 0) {
      (*kinds)[static_cast<size_t>(number - 1)] = numeric;
    }
  }
}

}  // namespace

const char16_t* BuiltInText(uint32_t id) {
  for (const Entry& entry : kEntries) {
    if (entry.id == id) {
      return entry.text;
    }
  }
  return nullptr;
}

const char16_t* GetText(uint32_t id) {
  if (const char16_t* text = Localizer::Instance().GetString(id)) {
    return text;
  }
  return id < kBuiltInTextCount ? BuiltInText(id) : nullptr;
}

const char16_t* GetPrintfText(uint32_t id) {
  const char16_t* built_in = BuiltInText(id);
  const char16_t* language = Localizer::Instance().GetString(id);
  if (language == nullptr || built_in == nullptr) {
    return built_in;
  }
  return Conversions(language) == Conversions(built_in) ? language : built_in;
}

std::u16string PrintfText(uint32_t id, ...) {
  const char16_t* format = GetPrintfText(id);
  if (format == nullptr) {
    return u"";
  }
  va_list args;
  va_start(args, id);
  std::u16string text = win::WsprintfString(format, args);
  va_end(args);
  return text;
}

char16_t** FormatText(char16_t** out,
                      uintptr_t id_or_text,
                      std::initializer_list<win::FormatArg> args) {
  if (out == nullptr || *out != nullptr) {
    return out;
  }
  const char16_t* text = ResolveText(id_or_text);
  if (text == nullptr) {
    return out;
  }
  std::vector<int> kinds;
  ScanInserts(text, &kinds);
  std::vector<win::FormatArg> all(args.begin(), args.end());
  for (size_t i = all.size(); i < kinds.size(); ++i) {
    if (kinds[i] == 1) {
      all.emplace_back(int32_t{0});
    } else {
      all.emplace_back(u"");
    }
  }
  ::FormatText(out, reinterpret_cast<uintptr_t>(text), all.data(), all.size(), nullptr);
  return out;
}

void FreeText(char16_t* text) {
  if (text != nullptr) {
    LocalText::Free(text);
  }
}

std::u16string FormatString(uintptr_t id_or_text, std::initializer_list<win::FormatArg> args) {
  char16_t* text = nullptr;
  FormatText(&text, id_or_text, args);
  std::u16string result = text != nullptr ? std::u16string(text) : std::u16string();
  FreeText(text);
  return result;
}

DWORD LoadLanguageFile(const char16_t* folder) {
  std::u16string where;
  if (folder != nullptr) {
    where = folder;
  } else {
    char16_t buffer[520];
    if (GetEngineDirectory(buffer, 520) == 0) {
      return kLangSystemError | 3;  // the path was not found
    }
    where = buffer;
  }
  Localizer& localizer = Localizer::Instance();
  DWORD status = localizer.LoadLanguageFiles(where, u"Tessaline", u"tslloc.xml");
  if (status != 0) {
    return status;
  }
  status = localizer.SelectLanguage(0);
  if (status != 0) {
    return status;
  }
  localizer.SelectModule(kLanguageModule);
  return 0;
}

}  // namespace engine
