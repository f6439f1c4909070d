// What a camera converter gathers for one decode: the raw buffer and its unpacker, the output
// format, significant bits, CFA word, black, white-balance multipliers, colour record and the
// output rectangle. The shared steps (Reader::CameraLoad, Reader::CameraDevelop) consume it.
#pragma once

#include <cstdint>

#include "imaging/base/PixelFormat.h"
#include "imaging/tiff/camera/CameraColor.h"
#include "imaging/tiff/camera/RawBuffer.h"

namespace glib::Libtiff {

class Reader;

struct CameraRawJob {
  RawBuffer raw;
  RawUnpackContext context;
  EFormat format = EFormat::kRgb24;
  // Raw buffer size; 0 takes the directory's ImageWidth and ImageLength.
  int raw_width = 0;
  int raw_height = 0;
  int bits = 12;
  int colors = 3;
  float multipliers[4] = {1, 1, 1, 1};
  int black = 0;
  uint8_t linear = 0;
  CameraColor color;
  // Hand the colour record to the demosaic step too (AHD uses its matrix).
  bool develop_with_color = false;
  // The part of the raw buffer that becomes the image; width 0 is the whole buffer.
  int out_left = 0;
  int out_top = 0;
  int out_width = 0;
  int out_height = 0;
};

// 24-bit RGB when the front end asks for eight bits or the samples have at most 8 bits, else
// 48-bit RGB.
EFormat CameraOutputFormat(const Reader& reader, uint32_t bits_per_sample);
// The CFA word from the pattern tags, else `fallback`; `colors` gets the pattern's colours
// (3 for the fallback).
uint32_t CameraFiltersOrDefault(Reader& reader, uint32_t fallback, int* colors);
// True when the strip reader exchanges the bytes of the directory's 16-bit samples (its
// big-endian delivery): unpackers of bitstreams undo it to read the bytes as stored.
bool StripWordsSwapped(const Reader& reader);
// The per-model matrix row into the colour record and the daylight multipliers; identity and
// 1, 1, 1, 1 without a row.
void CameraMatrixFromTable(CameraRawJob& job, int32_t maker, int32_t model);

}  // namespace glib::Libtiff
