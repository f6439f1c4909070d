// The OS/2, head, hhea, hmtx, maxp, name and post tables: construction, sizes and writing.
#include "pdf/render/fontfile/SfntTables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "pdf/core/runtime/PdfError.h"
#include "pdf/render/fontfile/BuilderData.h"
#include "platform/win/CodePage.h"

namespace pdf {

TOS_2_table::TOS_2_table() : TSfntTable("OS/2") {}

TOS_2_table::TOS_2_table(int avg_width,
                         int ascent,
                         int descent,
                         int line_gap,
                         int x_height,
                         int cap_height,
                         bool bold,
                         bool italic)
    : TSfntTable("OS/2") {
  xAvgCharWidth = static_cast<int16_t>(avg_width);
  ulUnicodeRange[0] = 1;
  fsSelection = static_cast<uint16_t>((bold ? 0x20 : 0) | (italic ? 0x01 : 0));
  if (!bold && !italic)
    fsSelection = 0x40;
  sTypoAscender = static_cast<int16_t>(ascent);
  usWinAscent = static_cast<uint16_t>(ascent);
  sTypoDescender = static_cast<int16_t>(descent);
  usWinDescent = static_cast<uint16_t>(std::abs(descent));
  sTypoLineGap = static_cast<int16_t>(line_gap);
  sxHeight = static_cast<int16_t>(x_height);
  sCapHeight = static_cast<int16_t>(cap_height);
}

void TOS_2_table::SetDefaults() {
  const TOS_2_table zero;
  std::memset(metrics, 0, sizeof metrics);
  std::memset(panose, 0, sizeof panose);
  std::memset(ulUnicodeRange, 0, sizeof ulUnicodeRange);
  version = 2;
  xAvgCharWidth = 0;
  usWeightClass = 400;
  usWidthClass = 5;
  fsType = 0;
  std::memcpy(achVendID, "NONE", 4);
  fsSelection = 0;
  usFirstCharIndex = 0;
  usLastCharIndex = 255;
  sTypoAscender = 712;
  sTypoDescender = -128;
  sTypoLineGap = 0;
  usWinAscent = 712;
  usWinDescent = 128;
  ulCodePageRange1 = 1;
  ulCodePageRange2 = 0;
  sxHeight = 572;
  sCapHeight = 712;
  usDefaultChar = usBreakChar = 32;
  usMaxContext = zero.usMaxContext;
}

uint8_t* TOS_2_table::Write(uint8_t* out) {
  uint8_t* start = out;
  Put16(&out, version);
  Put16(&out, static_cast<uint16_t>(xAvgCharWidth));
  Put16(&out, usWeightClass);
  Put16(&out, usWidthClass);
  Put16(&out, fsType);
  for (int16_t m : metrics)
    Put16(&out, static_cast<uint16_t>(m));
  std::memcpy(out, panose, 10);
  out += 10;
  for (uint32_t r : ulUnicodeRange)
    Put32(&out, r);
  std::memcpy(out, achVendID, 4);
  out += 4;
  Put16(&out, fsSelection);
  Put16(&out, usFirstCharIndex);
  Put16(&out, usLastCharIndex);
  Put16(&out, static_cast<uint16_t>(sTypoAscender));
  Put16(&out, static_cast<uint16_t>(sTypoDescender));
  Put16(&out, static_cast<uint16_t>(sTypoLineGap));
  Put16(&out, usWinAscent);
  Put16(&out, usWinDescent);
  Put32(&out, ulCodePageRange1);
  Put32(&out, ulCodePageRange2);
  Put16(&out, static_cast<uint16_t>(sxHeight));
  Put16(&out, static_cast<uint16_t>(sCapHeight));
  Put16(&out, usDefaultChar);
  Put16(&out, usBreakChar);
  Put16(&out, usMaxContext);
  return PadTo4(start, out);
}

THead_table::THead_table(int x_min, int y_min, int x_max, int y_max, bool bold, bool italic)
    : TSfntTable("head"),
      xMin(static_cast<int16_t>(x_min)),
      yMin(static_cast<int16_t>(y_min)),
      xMax(static_cast<int16_t>(x_max)),
      yMax(static_cast<int16_t>(y_max)),
      macStyle(static_cast<uint16_t>((bold ? 1 : 0) | (italic ? 2 : 0))) {}

uint8_t* THead_table::Write(uint8_t* out) {
  uint8_t* start = out;
  Put32(&out, 0x00010000);
  Put32(&out, 0x00010000);
  Put32(&out, 0);  // checkSumAdjustment, set once the whole file is written
  Put32(&out, 0x5F0F3CF5);
  Put16(&out, 3);
  Put16(&out, 1000);
  Put32(&out, 0);
  Put32(&out, 0);
  Put32(&out, 0);
  Put32(&out, 0);
  Put16(&out, static_cast<uint16_t>(xMin));
  Put16(&out, static_cast<uint16_t>(yMin));
  Put16(&out, static_cast<uint16_t>(xMax));
  Put16(&out, static_cast<uint16_t>(yMax));
  Put16(&out, macStyle);
  Put16(&out, 3);
  Put16(&out, 2);
  Put16(&out, 0);
  Put16(&out, 0);
  return PadTo4(start, out);
}

THhea_table::THhea_table(int ascender_value,
                         int descender_value,
                         int line_gap,
                         int advance_width_max,
                         int min_lsb,
                         int min_rsb,
                         int x_max_extent,
                         int number_of_hmetrics)
    : TSfntTable("hhea"),
      ascender(static_cast<int16_t>(ascender_value)),
      descender(static_cast<int16_t>(descender_value)),
      lineGap(static_cast<int16_t>(line_gap)),
      advanceWidthMax(static_cast<uint16_t>(advance_width_max)),
      minLeftSideBearing(static_cast<int16_t>(min_lsb)),
      minRightSideBearing(static_cast<int16_t>(min_rsb)),
      xMaxExtent(static_cast<int16_t>(x_max_extent)),
      numberOfHMetrics(static_cast<uint16_t>(number_of_hmetrics)) {}

uint8_t* THhea_table::Write(uint8_t* out) {
  uint8_t* start = out;
  Put32(&out, 0x00010000);
  Put16(&out, static_cast<uint16_t>(ascender));
  Put16(&out, static_cast<uint16_t>(descender));
  Put16(&out, static_cast<uint16_t>(lineGap));
  Put16(&out, advanceWidthMax);
  Put16(&out, static_cast<uint16_t>(minLeftSideBearing));
  Put16(&out, static_cast<uint16_t>(minRightSideBearing));
  Put16(&out, static_cast<uint16_t>(xMaxExtent));
  Put16(&out, 1);
  Put16(&out, 0);
  Put16(&out, 0);
  for (int i = 0; i < 4; ++i)
    Put16(&out, 0);
  Put16(&out, 0);
  Put16(&out, numberOfHMetrics);
  return PadTo4(start, out);
}

THmtx_table::THmtx_table(const std::vector<std::pair<int, int>>& metrics)
    : TSfntTable("hmtx"), metrics_(metrics) {
  for (const auto& [w, lsb] : metrics_) {
    advanceWidthMax = std::max(advanceWidthMax, w);
    minLeftSideBearing = std::min(minLeftSideBearing, lsb);
    minRightSideBearing = std::min(minRightSideBearing, w - lsb);
    xMaxExtent = std::max(xMaxExtent, lsb);
  }
}

uint8_t* THmtx_table::Write(uint8_t* out) {
  uint8_t* start = out;
  for (const auto& [w, lsb] : metrics_) {
    Put16(&out, static_cast<uint16_t>(w));
    Put16(&out, static_cast<uint16_t>(lsb));
  }
  return PadTo4(start, out);
}

namespace {

// Walks the hmtx entries of every index of the list, reading only what the data holds: the
// long metrics that are there, then the trailing lsb values that are there.
template <typename Visit>
void WalkHmtx(int count, const uint8_t* hmtx, size_t length, int nhm, Visit visit) {
  if (hmtx == nullptr)
    length = 0;
  const size_t long_metrics = std::min(static_cast<size_t>(std::max(nhm, 0)), length / 4);
  const size_t lsb_bytes = length > 4 * long_metrics ? length - 4 * long_metrics : 0;
  const size_t lsb_count = static_cast<size_t>(nhm) == long_metrics ? lsb_bytes / 2 : 0;
  int advance = 0, lsb = 0;
  for (int i = 0; i < count; ++i) {
    const size_t k = static_cast<size_t>(i);
    if (k < long_metrics) {
      advance = (hmtx[4 * k] << 8) | hmtx[4 * k + 1];
      lsb = static_cast<int16_t>((hmtx[4 * k + 2] << 8) | hmtx[4 * k + 3]);
    } else if (k - long_metrics < lsb_count) {
      const size_t at = 4 * long_metrics + 2 * (k - long_metrics);
      lsb = static_cast<int16_t>((hmtx[at] << 8) | hmtx[at + 1]);
    }
    visit(i, advance, lsb);
  }
}

}  // namespace

void THmtx_table::Read2(TCharInfoList* list, const uint8_t* hmtx, size_t length, int nhm) {
  if (list == nullptr)
    RaisePDFError(118, "THmtx_table::Read2");
  WalkHmtx(list->GetCount(), hmtx, length, nhm, [&](int i, int advance, int lsb) {
    SCharInfo* r = list->GetItemOrNull(i);
    if (r != nullptr) {
      r->W = advance;
      r->Lsb = lsb;
    }
  });
}

void THmtx_table::Read3(TCharInfoList* list, const uint8_t* hmtx, size_t length, int nhm) {
  if (list == nullptr)
    RaisePDFError(118, "THmtx_table::Read3");
  WalkHmtx(list->GetCount(), hmtx, length, nhm, [&](int i, int advance, int lsb) {
    SCharInfo* r = list->GetItemOrNull(i);
    if (r != nullptr) {
      r->W = advance;
      r->Lsb = lsb;
    } else if (advance != 0) {
      auto record = std::make_unique<SCharInfo>();
      record->W = advance;
      record->Lsb = lsb;
      list->AddAlternate(i, std::move(record));
    }
  });
}

TMaxp_table::TMaxp_table(int num_glyphs)
    : TSfntTable("maxp"), numGlyphs(static_cast<uint16_t>(num_glyphs)) {}

uint8_t* TMaxp_table::Write(uint8_t* out) {
  uint8_t* start = out;
  Put32(&out, 0x00005000);
  Put16(&out, numGlyphs);
  return PadTo4(start, out);
}

std::string ToUtf16BE(const std::string& text) {
  if (text.empty())
    return {};
  const int n =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0)
    return {};
  std::u16string wide(static_cast<size_t>(n), u'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  std::string out;
  for (char16_t c : wide) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

TName_table::TName_table() : TSfntTable("name") {}

TName_table::TName_table(const std::string& font_name, const std::string& family_name, bool regular)
    : TSfntTable("name") {
  AddRecords(font_name, family_name, regular, 3, 1);
}

void TName_table::Rebuild(const std::string& font_name,
                          const std::string& family_name,
                          bool regular,
                          int platform,
                          int encoding) {
  records_.clear();
  AddRecords(font_name, family_name, regular, platform == 1 ? 1 : 3, platform == 1 ? 0 : encoding);
}

void TName_table::SetDefaults() {
  records_.clear();
  AddRecords("CBEOHP+Helvetica-UltraCompressed", "Helvetica", false, 3, 1);
}

void TName_table::AddRecords(const std::string& font_name_in,
                             const std::string& family_name_in,
                             bool regular,
                             int platform,
                             int encoding) {
  const std::string font_name = BoundName(font_name_in);
  const std::string family_name = BoundName(family_name_in);
  const bool windows = platform != 1;
  const std::string texts[6] = {family_name,
                                windows && regular ? std::string("Regular") : font_name,
                                "1.000;NONE;" + font_name,
                                font_name,
                                "OTF 1.000;PS 1.000;Core 1.0.29",
                                font_name};
  for (int i = 0; i < 6; ++i) {
    SRecord r;
    r.platform = static_cast<uint16_t>(platform);
    r.encoding = static_cast<uint16_t>(encoding);
    r.language = windows ? 1033 : 0;
    r.name_id = static_cast<uint16_t>(i + 1);
    r.bytes = windows ? ToUtf16BE(texts[i]) : texts[i];
    records_.push_back(std::move(r));
  }
}

size_t TName_table::GetSize() {
  size_t size = 6 + 12 * records_.size();
  for (const SRecord& r : records_)
    size += r.bytes.size();
  return size;
}

uint8_t* TName_table::Write(uint8_t* out) {
  uint8_t* start = out;
  Put16(&out, 0);
  Put16(&out, static_cast<uint32_t>(records_.size()));
  Put16(&out, static_cast<uint32_t>(6 + 12 * records_.size()));
  uint32_t at = 0;
  for (const SRecord& r : records_) {
    Put16(&out, r.platform);
    Put16(&out, r.encoding);
    Put16(&out, r.language);
    Put16(&out, r.name_id);
    Put16(&out, static_cast<uint32_t>(r.bytes.size()));
    Put16(&out, at);
    at += static_cast<uint32_t>(r.bytes.size());
  }
  for (const SRecord& r : records_)
    out = std::copy(r.bytes.begin(), r.bytes.end(), out);
  return PadTo4(start, out);
}

TPost_table::TPost_table(float italic_angle,
                         int underline_position,
                         int underline_thickness,
                         bool fixed)
    : TSfntTable("post"),
      italicAngle(static_cast<int32_t>(
          static_cast<int>(std::isfinite(italic_angle) ? std::clamp(italic_angle, -90.0f, 90.0f)
                                                       : 0.0f) *
          65536)),
      underlinePosition(static_cast<int16_t>(underline_position)),
      underlineThickness(static_cast<int16_t>(underline_thickness)),
      isFixedPitch(fixed ? 1 : 0) {}

uint8_t* TPost_table::Write(uint8_t* out) {
  uint8_t* start = out;
  Put32(&out, 0x00030000);
  Put32(&out, static_cast<uint32_t>(italicAngle));
  Put16(&out, static_cast<uint16_t>(underlinePosition));
  Put16(&out, static_cast<uint16_t>(underlineThickness));
  Put32(&out, isFixedPitch);
  for (int i = 0; i < 4; ++i)
    Put32(&out, 0);
  return PadTo4(start, out);
}

}  // namespace pdf
