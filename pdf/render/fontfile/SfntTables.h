// The sfnt tables the builders write: OS/2, head, hhea, hmtx, maxp, name and post.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pdf/render/fontfile/GlyphLists.h"
#include "pdf/render/fontfile/SfntTable.h"

namespace pdf {

class TOS_2_table : public TSfntTable {
 public:
  TOS_2_table();
  TOS_2_table(int avg_width,
              int ascent,
              int descent,
              int line_gap,
              int x_height,
              int cap_height,
              bool bold,
              bool italic);
  size_t GetSize() override { return 96; }
  uint8_t* Write(uint8_t* out) override;
  void SetDefaults() override;

  uint16_t version = 2;
  int16_t xAvgCharWidth = 0;
  uint16_t usWeightClass = 400, usWidthClass = 5, fsType = 0;
  int16_t metrics[11] = {};  // subscript, superscript and strikeout values, sFamilyClass
  uint8_t panose[10] = {};
  uint32_t ulUnicodeRange[4] = {};
  char achVendID[4] = {'N', 'O', 'N', 'E'};
  uint16_t fsSelection = 0, usFirstCharIndex = 0, usLastCharIndex = 255;
  int16_t sTypoAscender = 0, sTypoDescender = 0, sTypoLineGap = 0;
  uint16_t usWinAscent = 0, usWinDescent = 0;
  uint32_t ulCodePageRange1 = 0, ulCodePageRange2 = 0;
  int16_t sxHeight = 0, sCapHeight = 0;
  uint16_t usDefaultChar = 32, usBreakChar = 32, usMaxContext = 0;
};

class THead_table : public TSfntTable {
 public:
  THead_table(int x_min, int y_min, int x_max, int y_max, bool bold, bool italic);
  size_t GetSize() override { return 54; }
  uint8_t* Write(uint8_t* out) override;

  int16_t xMin, yMin, xMax, yMax;
  uint16_t macStyle;
};

class THhea_table : public TSfntTable {
 public:
  THhea_table(int ascender,
              int descender,
              int line_gap,
              int advance_width_max,
              int min_lsb,
              int min_rsb,
              int x_max_extent,
              int number_of_hmetrics);
  size_t GetSize() override { return 36; }
  uint8_t* Write(uint8_t* out) override;

  int16_t ascender, descender, lineGap;
  uint16_t advanceWidthMax;
  int16_t minLeftSideBearing, minRightSideBearing, xMaxExtent;
  uint16_t numberOfHMetrics;
};

class THmtx_table : public TSfntTable {
 public:
  // One (advance, lsb) pair per glyph, in glyph-index order.
  explicit THmtx_table(const std::vector<std::pair<int, int>>& metrics);
  size_t GetSize() override { return 4 * metrics_.size(); }
  uint8_t* Write(uint8_t* out) override;

  // Reads raw hmtx data into a glyph list (index = glyph index): every index consumes its
  // own entry; a record present at the index takes W and Lsb. Read3 also adds a record
  // {W, Lsb} at an empty index whose advance is not 0. `list` null raises 118.
  static void Read2(TCharInfoList* list,
                    const uint8_t* hmtx,
                    size_t length,
                    int number_of_hmetrics);
  static void Read3(TCharInfoList* list,
                    const uint8_t* hmtx,
                    size_t length,
                    int number_of_hmetrics);

  int advanceWidthMax = 0, minLeftSideBearing = 0, minRightSideBearing = 0, xMaxExtent = 0;

 private:
  std::vector<std::pair<int, int>> metrics_;
};

class TMaxp_table : public TSfntTable {
 public:
  explicit TMaxp_table(int num_glyphs);
  size_t GetSize() override { return 6; }
  uint8_t* Write(uint8_t* out) override;
  uint16_t numGlyphs;
};

class TName_table : public TSfntTable {
 public:
  TName_table();
  TName_table(const std::string& font_name, const std::string& family_name, bool regular);
  // Macintosh records for platform 1, else Windows records with the given encoding.
  void Rebuild(const std::string& font_name,
               const std::string& family_name,
               bool regular,
               int platform,
               int encoding);
  void SetDefaults() override;
  size_t GetSize() override;
  uint8_t* Write(uint8_t* out) override;

  struct SRecord {
    uint16_t platform, encoding, language, name_id;
    std::string bytes;  // as written: UTF-16BE for Windows records
  };
  const std::vector<SRecord>& Records() const { return records_; }

 private:
  void AddRecords(const std::string& font_name,
                  const std::string& family_name,
                  bool regular,
                  int platform,
                  int encoding);
  std::vector<SRecord> records_;
};

class TPost_table : public TSfntTable {
 public:
  TPost_table(float italic_angle, int underline_position, int underline_thickness, bool fixed);
  size_t GetSize() override { return 32; }
  uint8_t* Write(uint8_t* out) override;

  int32_t italicAngle;
  int16_t underlinePosition, underlineThickness;
  uint32_t isFixedPitch;
};

// UTF-8 text as UTF-16 big-endian bytes (the system ANSI code page is UTF-8).
std::string ToUtf16BE(const std::string& text);

}  // namespace pdf
