// Small helpers shared by the format modules: little-endian access to byte buffers, the
// option lookups and the damage report of a tolerated bad file.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/String.h"
#include "imaging/formats/ImageData.h"

namespace glib::formats {

inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The format's own load options: the argument when it has that type, else the record's
// default options when they have it, else null.
template <typename T>
const T* OwnLoad(const ImageLoad* load, const ImageDataExchange* data) {
  if (const auto* own = dynamic_cast<const T*>(load))
    return own;
  return data != nullptr ? dynamic_cast<const T*>(data->defaultLoad) : nullptr;
}

// Marks damage as tolerated; true when the caller must fail instead (strict load).
inline bool ReportDamage(ImageLoad* load) {
  if (load == nullptr)
    return false;
  load->damaged = 1;
  return load->strict != 0;
}

// A refusal: `why` goes into the caller's detail text; returns `code`.
inline ERetcode Refuse(gen::basic_string<char>* text, const char* why, ERetcode code = kBADI) {
  if (text != nullptr)
    text->Assign(why);
  return code;
}

// A refusal whose reason is formatted like printf; returns `code`.
inline ERetcode RefuseWith(gen::basic_string<char>* text, ERetcode code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
inline ERetcode RefuseWith(gen::basic_string<char>* text, ERetcode code, const char* format, ...) {
  if (text != nullptr) {
    va_list args;
    va_start(args, format);
    gen::FormatV(*text, format, args);
    va_end(args);
  }
  return code;
}

// The size up to which a picture whose data end early is completed with blank pixels (see
// DecoderLimits.h; the TIFF reader keeps to it too).
using glib::kBlankFillPixels;

// Words on how much of a picture the data held, for the caller's detail text: written when the
// loader completes the picture (a caller shows them as a warning) and when a strict load fails
// on it (they are the reason). `kept`: the picture shrinks to the rows held instead of blank
// rows completing it.
inline void TellDataEnd(gen::basic_string<char>* text, int64_t rows, int64_t height, bool kept) {
  if (text == nullptr)
    return;
  if (rows <= 0)
    gen::Format(*text, "data ends inside the first of %lld rows; %s",
                static_cast<long long>(height),
                kept ? "the picture keeps the part of it they hold" : "the rest is blank");
  else
    gen::Format(*text, "data ends after row %lld of %lld; %s", static_cast<long long>(rows),
                static_cast<long long>(height),
                kept ? "the picture keeps the rows it holds" : "the rest is blank");
}

// ReportDamage with TellDataEnd's words.
inline bool ReportDataEnd(ImageLoad* load,
                          gen::basic_string<char>* text,
                          int64_t rows,
                          int64_t height,
                          bool kept) {
  TellDataEnd(text, rows, height, kept);
  return ReportDamage(load);
}

}  // namespace glib::formats
