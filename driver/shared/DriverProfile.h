// One complete set of printer settings as a settings profile holds it, its copies to and from the
// private device mode and the public paper fields, and its XML file form: UTF-8 with a byte-order
// mark, CR LF line ends and tab indentation, root element "profile".
#pragma once

#include "driver/shared/DevMode.h"
#include "driver/shared/Forms.h"
#include "driver/shared/ProfileOutput.h"
#include "driver/shared/Records.h"

struct DriverProfile {
  ImageSettings image{};
  AdjustSettings adjust{};
  WatermarkSettings watermark{};
  ProfileOutput output;
  PostPrintSettings post_print{};
  OptionsSettings options{};
  PaperSettings paper;

  // Copies the five settings blocks and splits the output path.
  void FromDevMode(const PrivateDevMode& part);
  // The reverse copies; the output path is joined from folder and file name.
  void ToDevMode(PrivateDevMode* part) const;
  // Paper and settings of a device mode; the product settings "Log" and "TempPath" override the
  // options. A holder without a device mode reads as the built-in defaults.
  void FromDevModeHolder(DevModeHolder& holder);
  // Writes orientation, paper and resolution into the public part and the settings into the
  // private part; "Log" and "TempPath" go back to the user's product settings.
  void ApplyToDevMode(DevModeHolder* holder) const;

  // Writes the profile file (created private to the user: it may hold the PDF password).
  // 1 on success, 0 when the file cannot be created.
  int SaveXml(const char16_t* path) const;
  // Reads a profile file over the current values: what the file does not mention stays. False,
  // with nothing changed, when the file cannot be read or parsed.
  bool LoadXml(const char16_t* path);
  // The same from bytes already in memory (UTF-8, optional byte-order mark).
  bool LoadXmlBytes(const uint8_t* bytes, size_t size);
};

// Writes the chosen format id into out[0] and its format block to out + 2 (nothing for an
// unknown id). `out` holds at least 144 bytes.
void CopyChosenFormat(uint8_t* out, const ImageSettings& image);
