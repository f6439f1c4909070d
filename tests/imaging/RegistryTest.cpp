// The format registry: signature patterns, recognition of files and streams, lookups, binding,
// the option check and the load and save hand-off.
#include "imaging/registry/FilterManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/options/ImageSave.h"
#include "tests/support/Testing.h"

namespace glib {
namespace {

std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) {
    s.push_back(static_cast<char>(b));
  }
  return s;
}

const char* DetectStream(std::string bytes, ERetcode* result = nullptr, uint64_t* pos = nullptr) {
  VMemStream stream(bytes.data(), bytes.size());
  FilterManager manager;
  ERetcode word;
  const FilterFormatDesc* desc = manager.FindByStream(&stream, &word);
  if (result != nullptr) {
    *result = word;
  }
  if (pos != nullptr) {
    *pos = stream.Tell();
  }
  return desc == nullptr ? "none" : FormatIdToText(desc->format_id);
}

TEST(SignaturePattern, Language) {
  struct Case {
    std::string pattern;
    std::string data;
    uint32_t length;
    bool match;
  } cases[] = {
      {"GIF8{7,9}a", "gif89a", 6, true},
      {"GIF8{7,9}a", "GIF89A", 6, false},
      {"GIF8{7,9}a", "GIF88a", 6, false},
      {"\\^GIF", "gif", 3, false},
      {"\\^GIF", "GIF", 3, true},
      {"#@?", "7x!", 3, true},
      {"#", "x", 1, false},
      {"~x", "x", 1, false},
      {"A[b]c", "Ac", 2, true},
      {"A[b]c", "Abc", 3, true},
      {"*3#x", "123x", 4, true},
      {"*3#x", "12xx", 4, false},
      {"*#x", "12345x", 6, true},
      {"{ab,*}", "zzz", 3, true},
      {"ab", "abc", 3, false},    // the pattern ends first
      {"abcd", "abXX", 2, true},  // pattern left over is ignored
      {"{a", "a", 1, false},      // unbalanced
      {"ab\\", "ab", 2, false},   // ends in an escape
  };
  for (const Case& c : cases) {
    SignaturePattern p(reinterpret_cast<const uint8_t*>(c.pattern.data()),
                       static_cast<uint32_t>(c.pattern.size()));
    EXPECT_EQ(p.Match(reinterpret_cast<const uint8_t*>(c.data.data()), c.length), c.match)
        << c.pattern << " on " << c.data;
  }
}

TEST(FilterManager, RecognisesStreamsBySignature) {
  struct Case {
    std::string bytes;
    const char* format;
  } cases[] = {
      {Bytes({0x49, 0x49, 0x2A, 0x00}), "TIF"},
      {Bytes({0x4D, 0x4D, 0x00, 0x2A}), "TIF"},
      {Bytes({0x4D, 0x4D, 0x00, 0x2B, 0x00, 0x08, 0x00, 0x00}), "TIF"},
      {"gif89a", "GIF"},
      {"GIF87a", "GIF"},
      {"GIF89A", "none"},
      {"BM", "BMP"},
      {"BA", "BMA"},
      {Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10}), "PNG"},
      {Bytes({0x8A, 'M', 'N', 'G', 13, 10, 26, 10}), "MNG"},
      {Bytes({0x0A, 0x05, 0x01, 0x08}), "PCX"},
      {Bytes({0x0A, 0x04, 0x01, 0x08}), "none"},
      {Bytes({0xB1, 0x68, 0xDE, 0x3A}), "DCX"},
      {"%PDF-1.4", "PDF"},
      {Bytes({0xFF, 0xD8, 0xFF}), "JPG"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(DetectStream(c.bytes), c.format) << c.bytes;
  }
  EXPECT_EQ(FilterManager().FindByStream(nullptr, nullptr), nullptr);
}

TEST(FilterManager, DeepPassFindsJpegAndPdfLateInTheFile) {
  std::string jpeg(100, '\0');
  jpeg += Bytes({0xFF, 0xD8, 0xFF, 0xE0});
  ERetcode word;
  uint64_t pos = 0;
  EXPECT_STREQ(DetectStream(jpeg, &word, &pos), "JPG");
  EXPECT_EQ(pos, 100u);  // left at the marker
  EXPECT_EQ(word, kNSUP);
  std::string pdf(500, 'x');
  pdf += "%PDF-1.7\n";
  pdf += std::string(2000, 'y');
  EXPECT_STREQ(DetectStream(pdf), "PDF");
  std::string late(1030, 'x');
  late += "%PDF";
  EXPECT_STREQ(DetectStream(late), "none");
}

TEST(FilterManager, FilesUseExtensionOnlyWhenTheFormatAllowsIt) {
  tsl::testing::TempDir dir;
  const std::string bytes(64, '\x01');
  tsl::testing::WriteFile(dir.File("picture.TGA"), bytes);
  tsl::testing::WriteFile(dir.File("picture.bmp"), bytes);
  FilterManager manager;
  ERetcode word;
  const FilterFormatDesc* desc = manager.FindByFile(dir.File("picture.TGA").c_str(), &word);
  ASSERT_NE(desc, nullptr);
  EXPECT_STREQ(FormatIdToText(desc->format_id), "TGA");
  EXPECT_EQ(manager.FindByFile(dir.File("picture.bmp").c_str(), &word), nullptr);
  EXPECT_STREQ(DetectStream(bytes), "none");
  EXPECT_EQ(manager.FindByFile(dir.File("missing.tga").c_str(), &word), nullptr);
  EXPECT_EQ(word, kMISS);
  std::string footer = bytes + "TRUEVISION-XFILE.";
  footer.push_back('\0');
  EXPECT_STREQ(DetectStream(footer), "TGA");
}

TEST(FilterManager, LookupsAndTexts) {
  FilterManager manager;
  EXPECT_STREQ(FormatIdToText(0x90504446), "PDF");
  const FilterFormatDesc* tif = manager.FindByExtension("C:\\pages\\scan.Tiff");
  ASSERT_NE(tif, nullptr);
  EXPECT_EQ(tif, manager.FindById(kFormatTIF));
  EXPECT_EQ(tif->alias_extensions.Count(), 14u);
  EXPECT_EQ(manager.FindByExtension("dir.tif/noext"), nullptr);
  EXPECT_STREQ(FormatIdToText(manager.FindByExtension("x.btf")->format_id), "TIF");
  EXPECT_EQ(FilterManager::Count(), 14u);
  EXPECT_EQ(FilterManager::At(1)->format_id, kFormatTIF);
  EXPECT_EQ(FilterManager::At(1)->signature_length, 8);
}

ERetcode CountingLoad(PixmapLoadContext* context) {
  context->bitmap.width = static_cast<int32_t>(context->formatId & 0xFF);
  return kRCOK;
}

TEST(FilterManager, LoadAndSaveHandOff) {
  FormatFunctions functions;
  functions.load_pixmap_data = CountingLoad;
  BindFormat(kFormatBMP, functions);  // after the first fill: the descriptor follows
  EXPECT_EQ(FilterManager().FindById(kFormatBMP)->functions.load_pixmap_data, CountingLoad);
  EXPECT_EQ(FilterManager().FindById(kFormatBMP)->functions.get_filter_info, GetFilterInfo);
  EXPECT_FALSE(BindFormat(kFormatMNG, functions));

  std::string png = Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10});
  VMemStream stream(png.data(), png.size());
  PixmapLoadContext load;
  load.input = &stream;
  load.formatId = kFormatBMP;  // the caller's id wins over the detected PNG
  FilterManager manager;
  EXPECT_EQ(manager.LoadPixmap(&load), kRCOK);
  EXPECT_EQ(load.formatId, kFormatBMP);
  EXPECT_EQ(load.bitmap.width, 0x50);

  std::string mng = Bytes({0x8A, 'M', 'N', 'G', 13, 10, 26, 10});
  VMemStream mng_stream(mng.data(), mng.size());
  PixmapLoadContext mng_load;
  mng_load.input = &mng_stream;
  EXPECT_EQ(manager.LoadPixmap(&mng_load), kUNSF);

  std::string junk(16, 'q');
  VMemStream junk_stream(junk.data(), junk.size());
  PixmapLoadContext junk_load;
  junk_load.input = &junk_stream;
  EXPECT_EQ(manager.LoadPixmap(&junk_load), kNSUP);

  ImageSave unknown(0x00515151);
  PixmapSaveContext save;
  save.save = &unknown;
  EXPECT_EQ(manager.SavePixmap(&save), kNSUP);
  BindFormat(kFormatBMP, FormatFunctions{});
}

TEST(FilterManager, OptionCheck) {
  struct Case {
    ImageSave* save;
    ERetcode result;
    uint8_t alpha;
  };
  BMPSave bmp;
  bmp.target = EFormat::kRgba32;
  PNGSave png;
  png.target = static_cast<EFormat>(0x82010108);
  BMPSave wrong;
  wrong.format_id = kFormatPNG;
  ImageSave unknown(0x00585858);
  TGASave tga;
  tga.target = EFormat::kRgb565;
  const Case cases[] = {{&bmp, kRCOK, 1},
                        {&png, kRCOK, 0},
                        {&wrong, kBADA, 0},
                        {&unknown, kUNSF, 0},
                        {&tga, kRCOK, 1}};
  for (const Case& c : cases) {
    FilterOptionCheck check;
    check.save = c.save;
    EXPECT_EQ(GetFilterInfo(1, &check), c.result);
    EXPECT_EQ(check.keeps_alpha, c.alpha);
  }
  PDFSave pdf;
  FilterOptionCheck check;
  check.save = &pdf;
  EXPECT_EQ(GetFilterInfo(1, &check), kRCOK);
  EXPECT_EQ(check.second, 0);
  EXPECT_EQ(GetFilterInfo(7, nullptr), kRCOK);
}

TEST(FilterManager, ConcurrentFirstUseSeesOneFilledRegistry) {
  std::vector<std::thread> threads;
  threads.reserve(8);
  std::vector<const FilterFormatDesc*> found(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&found, i] { found[i] = FilterManager().FindByExtension("a.png"); });
  }
  for (auto& t : threads) {
    t.join();
  }
  for (const FilterFormatDesc* desc : found) {
    EXPECT_EQ(desc, found[0]);
    ASSERT_NE(desc, nullptr);
  }
}

// Files made by independent tools are recognised.
TEST(FilterManager, RecognisesOracleFiles) {
  ASSERT_TRUE(tsl::testing::HasOracle("convert"));
  tsl::testing::TempDir dir;
  const std::string convert = tsl::testing::OracleTool("convert");
  struct Case {
    std::string prefix;
    std::string file;
    const char* format;
  } cases[] = {{"", "a.tif", "TIF"}, {"GIF87:", "a.gif", "GIF"}, {"", "b.gif", "GIF"},
               {"", "a.png", "PNG"}, {"", "a.pcx", "PCX"},       {"", "a.jpg", "JPG"}};
  for (const Case& c : cases) {
    const auto r = tsl::testing::RunProgram({convert, "rose:", c.prefix + dir.File(c.file)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const FilterFormatDesc* desc = FilterManager().FindByFile(dir.File(c.file).c_str(), nullptr);
    ASSERT_NE(desc, nullptr) << c.file;
    EXPECT_STREQ(FormatIdToText(desc->format_id), c.format);
  }
  ASSERT_TRUE(tsl::testing::HasOracle("tiffcp"));
  ASSERT_EQ(tsl::testing::RunProgram(
                {tsl::testing::OracleTool("tiffcp"), "-8", dir.File("a.tif"), dir.File("big.tif")})
                .exit_code,
            0);
  const FilterFormatDesc* desc = FilterManager().FindByFile(dir.File("big.tif").c_str(), nullptr);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->signature_length, 8);
  EXPECT_EQ(desc->format_id, kFormatTIF);
}

}  // namespace
}  // namespace glib
