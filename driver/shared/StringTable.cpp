// The built-in text table.
#include "driver/shared/StringTable.h"

#include "driver/shared/Localizer.h"

namespace {

constexpr const char16_t* kTexts[kBuiltInStringCount] = {
    // Settings::Menu
    u"Page Setup",
    u"File Format",
    u"Adjustments",
    u"Watermark",
    u"Output Location",
    u"Post-Processing",
    u"Load Settings...",
    u"Save Settings...",
    u"Advanced",
    u"About",
    u"Preferences",
    // Settings::Color
    u"Custom...",
    u"Black",
    u"Maroon",
    u"Green",
    u"Olive",
    u"Navy",
    u"Purple",
    u"Teal",
    u"Gray",
    u"Silver",
    u"Red",
    u"Lime",
    u"Yellow",
    u"Blue",
    u"Fuchsia",
    u"Aqua",
    u"White",
    // Settings::Paper::Units
    u"mm",
    u"inches",
    u"pixels",
    // Settings::Paper::DPI
    u"Screen",
    u"Fast",
    u"Fax Draft",
    u"Archive",
    u"Pre-press",
    u"Custom resolution...",
    // Settings::Format
    u"BMP image",
    u"GIF image",
    u"JPEG image",
    u"TIFF image",
    u"PCX image",
    u"DCX image",
    u"PNG image",
    u"PDF document",
    u"%1 format has no additional settings.",
    // Settings::Format::Color
    u"Black & White (1 bit)",
    u"16 Colors (4 bit)",
    u"16 Grayscale (4 bit)",
    u"256 Colors (8 bit)",
    u"256 Grayscale (8 bit)",
    u"True Color (24 bit)",
    u"CMYK (32 bit)",
    u"YCbCrK (32 bit)",
    // Settings::Format::Composition
    u"Create single-page file for each page",
    u"Multipage file for the whole document",
    u"Append all documents to the existing file",
    // Settings::Format::Compression (57-63)
    u"- Default -",
    u"None",
    u"CCITT Group 3",
    u"CCITT Group 4",
    u"LZW",
    u"Flate (ZIP)",
    u" (only for Black & White)",
    // Settings::Format::TIF::Segmentation (64-67)
    u"- Default -",
    u"Stripped",
    u"Single-stripped",
    u"Tiled",
    // Settings::Format::PDF::DataFormat (68-69)
    u"Frozen bitmapped PDF",
    u"Regular PDF file",
    // Settings::Format::PDF::Compat (70-71)
    u"Output PDF file will be compatible with PDF/A standard",
    u"Password protected PDF files are not compatible with PDF/A standard",
    // Settings::Watermark (72-74)
    u"Do not apply watermark",
    u"Text label",
    u"Picture",
    // Settings::Watermark::Layout (75-77)
    u"Stamp",
    u"Watermark",
    u"Background",
    // Settings::Watermark::Position (78-82)
    u"Left",
    u"Top",
    u"Right",
    u"Bottom",
    u"Center",
    // Settings::Adjust::Zoom (83-86)
    u"Fit rectangle",
    u"Fit width",
    u"Fit height",
    u"Thumbnail (fit rectangle + background)",
    // Settings::PostPrint (87-88)
    u"Custom application not chosen",
    u"System integrated viewer",
    // Settings::Preview (89-118)
    u"mm",
    u"in",
    u"px",
    u"BMP",
    u"GIF",
    u"JPEG",
    u"TIFF",
    u"PCX",
    u"DCX",
    u"PNG",
    u"PDF",
    u"Black & White",
    u"16 gray shades",
    u"16 colors",
    u"256 gray shades",
    u"256 colors",
    u"True color",
    u"B&W",
    u"Dithered",
    u"Gray",
    u"Color",
    u"Single-page",
    u"Multi-page",
    u"Append-to",
    u"Crop borders",
    u"Resize",
    u"Text watermark",
    u"Bitmap watermark",
    u"Run %1!s!",
    u"Open folder %1!s!",
    // Settings::OpenSaveDialog (119-122)
    u"Profile files",
    u"Supported types",
    u"Browse...",
    u"Select output file location",
    // Settings::About (123-124)
    u"Version %1!s! Build %2!d!.%3!d!",
    u"Tessaline",
    // Settings::Format::TIF::FillOrder (125)
    u"- Default -",
    // Settings::Messages (126-131); long messages are split over lines, one entry each.
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): the pieces are one message.
    u"Tessaline cannot save the profile to this file. Make sure the disk you want to save the "
    u"file on is not full, write-protected or damaged.\n(Error %1!d!).",
    u"It is required to change the 'Sharing model of local accounts' option to 'Classic' on "
    u"'%1!s!'. Otherwise Tessaline software will not work.\nPlease ask your system "
    u"administrator to change this option in 'Group Policy Object Editor' panel on '%1!s!'.",
    u"You must switch the printer to WMF printing mode to be able to print from 32-bit "
    u"applications.\nDo you want to do this automatically now?",
    u"The printer has been successfully switched to WMF printing mode. You may have to restart "
    u"current printing job.",
    u"Unable to switch to WMF printing mode. You do not have sufficient rights to do this.",
    u"The printer does not support 'Print to file' mode. Change appropriate option in your "
    u"printing application and try again.",
    // Settings::Format::PDF::Compat (132-134)
    u"Regular PDF",
    u"PDF/A",
    u"Password protected",
    // Settings::Format::Compression (135)
    u"PackBits",
};

}  // namespace

const char16_t* BuiltInString(uint32_t number) {
  return number < kBuiltInStringCount ? kTexts[number] : nullptr;
}

const char16_t* GetString(uint32_t number) {
  if (const char16_t* text = Localizer::Instance().GetString(number)) {
    return text;
  }
  return BuiltInString(number);
}

const char16_t* ResolveText(uintptr_t value) {
  if (value > 0xFFFF) {
    return reinterpret_cast<const char16_t*>(value);
  }
  return GetString(static_cast<uint32_t>(value));
}
