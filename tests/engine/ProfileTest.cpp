// The free-standing profile in process: its file-format properties, their checks, and Save,
// Load and Reset over the default device mode.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/Objects.h"
#include "gtest/gtest.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace engine {
namespace {

VARIANT Int(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void* object = nullptr;
    ASSERT_EQ(TSL::API::CreateAPIWrapper(IID_IDispatch, &object), S_OK);
    com::DispatchDriver root(static_cast<IDispatch*>(object));
    static_cast<IDispatch*>(object)->Release();
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(root.Get(u"DefaultProfile", {}, &v), S_OK);
    profile_ = std::make_unique<com::DispatchDriver>(v.pdispVal);
    VariantClear(&v);
    ASSERT_EQ(profile_->Get(u"FileFormat", {}, &v), S_OK);
    formats_ = std::make_unique<com::DispatchDriver>(v.pdispVal);
    VariantClear(&v);
  }
  std::unique_ptr<com::DispatchDriver> Format(const char16_t* name) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(formats_->Get(name, {}, &v), S_OK);
    auto d = std::make_unique<com::DispatchDriver>(v.pdispVal);
    VariantClear(&v);
    return d;
  }
  static LONG GetLong(com::DispatchDriver& d, const char16_t* name, HRESULT expect = S_OK) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(d.Get(name, {}, &v), expect) << std::string(name, name + 3);
    LONG value = v.vt == VT_R4 ? static_cast<LONG>(v.fltVal * 10) : v.lVal;
    VariantClear(&v);
    return value;
  }
  static HRESULT Put(com::DispatchDriver& d, const char16_t* name, LONG value) {
    return d.Put(name, {}, Int(value));
  }

  tsl::testing::ScopedMachineRoot machine_;
  tsl::testing::TempDir dir_;
  std::unique_ptr<com::DispatchDriver> profile_;
  std::unique_ptr<com::DispatchDriver> formats_;
};

TEST_F(ProfileTest, TiffCompressionFollowsTheColourSpace) {
  auto tiff = Format(u"TIFF");
  EXPECT_EQ(GetLong(*tiff, u"ColorSpace"), 8);
  EXPECT_EQ(Put(*tiff, u"Compression", 2), E_INVALIDARG);  // CCITT G4 on 8 bits
  EXPECT_EQ(Put(*tiff, u"Compression", 6), E_INVALIDARG);
  ASSERT_EQ(Put(*tiff, u"ColorSpace", 1), S_OK);
  ASSERT_EQ(Put(*tiff, u"Compression", 2), S_OK);
  EXPECT_EQ(GetLong(*tiff, u"Compression"), 2);
  ASSERT_EQ(Put(*tiff, u"Compression", -1), S_OK);
  EXPECT_EQ(GetLong(*tiff, u"Compression"), -1);
  ASSERT_EQ(Put(*tiff, u"Segmentation", -1), S_OK);
  EXPECT_EQ(GetLong(*tiff, u"Segmentation"), -1);
  ASSERT_EQ(Put(*tiff, u"FillOrder", 1), S_OK);
  EXPECT_EQ(GetLong(*tiff, u"FillOrder"), 1);
}

TEST_F(ProfileTest, FormatPropertiesStoreTheirFields) {
  struct Case {
    const char16_t* format;
    const char16_t* member;
    LONG put;
    HRESULT hr;
    LONG get;  // floats read as tenths
  } cases[] = {
      {u"PNG", u"ColorSpace", 136, S_OK, 136},   {u"PNG", u"ColorSpace", 9, S_OK, 9},
      {u"BMP", u"Smoothing", 1, S_OK, 1},        {u"BMP", u"Smoothing", 7, S_OK, 0},
      {u"JPEG", u"Quality", 55, S_OK, 55},       {u"JPEG", u"Mode", 1, S_OK, 1},
      {u"PNG", u"Compression", 9, S_OK, 9},      {u"PDF", u"Compression", 3, E_INVALIDARG, 0},
      {u"PDF", u"Standard", 3, E_INVALIDARG, 0}, {u"PDF", u"Standard", 2, S_OK, 2},
      {u"GIF", u"FrameDelay", 0, S_OK, 0},
  };
  for (const Case& c : cases) {
    auto d = Format(c.format);
    EXPECT_EQ(Put(*d, c.member, c.put), c.hr) << std::string(c.member, c.member + 4);
    if (c.hr == S_OK) {
      EXPECT_EQ(GetLong(*d, c.member), c.get) << std::string(c.member, c.member + 4);
    }
  }
  auto gif = Format(u"GIF");
  VARIANT delay;
  VariantInit(&delay);
  delay.vt = VT_R4;
  delay.fltVal = 1.25f;
  ASSERT_EQ(gif->Put(u"FrameDelay", {}, delay), S_OK);
  EXPECT_EQ(GetLong(*gif, u"FrameDelay"), 12);  // 12 tenths: 1.25 s truncated
  ASSERT_EQ(Put(*formats_, u"ActualFormat", 3), S_OK);
  EXPECT_EQ(GetLong(*formats_, u"ActualFormat"), 3);
}

TEST_F(ProfileTest, MultipageRefusesModesOtherThanSingleMultiAndAppend) {
  auto tiff = Format(u"TIFF");
  ASSERT_EQ(Put(*tiff, u"Multipage", 2), S_OK);
  EXPECT_EQ(Put(*tiff, u"Multipage", 1), E_INVALIDARG);
  EXPECT_EQ(GetLong(*tiff, u"Multipage"), 2);
  ASSERT_EQ(Put(*tiff, u"Multipage", 0), S_OK);
  EXPECT_EQ(GetLong(*tiff, u"Multipage"), 0);
}

TEST_F(ProfileTest, SaveLoadAndResetRoundTrip) {
  auto tiff = Format(u"TIFF");
  ASSERT_EQ(Put(*tiff, u"ColorSpace", 1), S_OK);
  ASSERT_EQ(Put(*tiff, u"Compression", 2), S_OK);
  ASSERT_EQ(Put(*formats_, u"ActualFormat", 3), S_OK);
  const std::string file = dir_.File("saved.xml");
  VARIANT path;
  VariantInit(&path);
  path.vt = VT_BSTR;
  const std::u16string wide = win::WidePath(file);
  path.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(profile_->Call(u"Save", {path}, &result), S_OK);
  auto lint = tsl::testing::RunProgram({"xmllint", "--noout", file});
  EXPECT_EQ(lint.exit_code, 0) << lint.err;

  ASSERT_EQ(profile_->Call(u"Reset", {}, &result), S_OK);
  EXPECT_EQ(GetLong(*tiff, u"ColorSpace"), 8);
  EXPECT_NE(GetLong(*formats_, u"ActualFormat"), 3);
  ASSERT_EQ(profile_->Call(u"Load", {path}, &result), S_OK);
  EXPECT_EQ(GetLong(*tiff, u"ColorSpace"), 1);
  EXPECT_EQ(GetLong(*tiff, u"Compression"), 2);
  EXPECT_EQ(GetLong(*formats_, u"ActualFormat"), 3);

  VARIANT missing;
  VariantInit(&missing);
  missing.vt = VT_BSTR;
  missing.bstrVal = SysAllocString(u"/no/such/profile.xml");
  EXPECT_EQ(profile_->Call(u"Load", {missing}, &result), E_FAIL);
  EXPECT_EQ(GetLong(*tiff, u"Compression"), 2);
  SysFreeString(missing.bstrVal);
  SysFreeString(path.bstrVal);
}

TEST_F(ProfileTest, DelayChangesIsAFlag) {
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(profile_->Get(u"DelayChanges", {}, &v), S_OK);
  EXPECT_EQ(v.boolVal, VARIANT_FALSE);
  VARIANT on;
  VariantInit(&on);
  on.vt = VT_BOOL;
  on.boolVal = VARIANT_TRUE;
  ASSERT_EQ(profile_->Put(u"DelayChanges", {}, on), S_OK);
  ASSERT_EQ(profile_->Get(u"DelayChanges", {}, &v), S_OK);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  // The page setup is not built yet and fails plainly.
  EXPECT_EQ(profile_->Get(u"PageSetup", {}, &v), E_FAIL);
}

// Walks a dotted path of property objects from the profile.
std::unique_ptr<com::DispatchDriver> Walk(com::DispatchDriver& from, const std::u16string& path) {
  std::unique_ptr<com::DispatchDriver> at;
  com::DispatchDriver* current = &from;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find(u'.', start);
    std::u16string part = path.substr(start, dot == std::u16string::npos ? dot : dot - start);
    VARIANT v;
    VariantInit(&v);
    if (current->Get(part, {}, &v) != S_OK || v.vt != VT_DISPATCH)
      return nullptr;
    at = std::make_unique<com::DispatchDriver>(v.pdispVal);
    VariantClear(&v);
    current = at.get();
    if (dot == std::u16string::npos)
      break;
    start = dot + 1;
  }
  return at;
}

TEST_F(ProfileTest, PropertyObjectsReadAndWriteTheirFields) {
  struct Case {
    const char16_t* object;
    const char16_t* member;
    VARTYPE vt;
    LONG put;
    const char16_t* text;
    LONG get;
  } cases[] = {
      {u"Adjustments.Crop", u"Mode", VT_I4, 2, nullptr, 2},
      {u"Adjustments.Crop", u"ColorTolerance", VT_I4, 17, nullptr, 17},
      {u"Adjustments.Resize", u"Mode", VT_I4, 7, nullptr, 7},
      {u"Adjustments.Resize", u"Mode", VT_I4, 0, nullptr, 0},
      {u"Adjustments.Resize", u"Width", VT_I4, 640, nullptr, 640},
      {u"Watermark", u"Mode", VT_I4, 0x102, nullptr, 2},
      {u"Watermark.TextWatermark", u"PositionX", VT_I4, -1, nullptr, -1},
      {u"Watermark.TextWatermark", u"FontSize", VT_I4, 0x10024, nullptr, 0x24},
      {u"Watermark.TextWatermark", u"FontItalic", VT_BOOL, 1, nullptr, -1},
      {u"Watermark.TextWatermark", u"Stretch", VT_BOOL, 5, nullptr, -1},
      {u"Watermark.PictureWatermark", u"Rotation", VT_I4, -45, nullptr, -45},
      {u"OutputLocation", u"Mode", VT_I4, 0, nullptr, 0},
      {u"OutputLocation", u"Mode", VT_I4, 1, nullptr, 1},
      {u"OutputLocation", u"OverwriteExistingFile", VT_BOOL, 1, nullptr, -1},
      {u"PostProcessing", u"Mode", VT_I4, 3, nullptr, 3},
      {u"Advanced", u"ShowNotifications", VT_BOOL, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    auto object = Walk(*profile_, c.object);
    ASSERT_NE(object, nullptr);
    VARIANT value = Int(c.put);
    if (c.vt == VT_BOOL) {
      value.vt = VT_BOOL;
      value.boolVal = static_cast<VARIANT_BOOL>(c.put ? VARIANT_TRUE : VARIANT_FALSE);
    }
    ASSERT_EQ(object->Put(c.member, {}, value), S_OK) << std::string(c.member, c.member + 4);
    VARIANT got;
    VariantInit(&got);
    ASSERT_EQ(object->Get(c.member, {}, &got), S_OK);
    EXPECT_EQ(got.vt == VT_BOOL ? got.boolVal : got.lVal, c.get)
        << std::string(c.member, c.member + 4);
  }
  // Texts are cut to their field, less the terminator.
  struct Text {
    const char16_t* object;
    const char16_t* member;
    size_t length;
    size_t kept;
  } texts[] = {
      {u"Watermark.TextWatermark", u"Text", 200, 127},
      {u"Watermark.TextWatermark", u"FontName", 40, 31},
      {u"Watermark.PictureWatermark", u"ImgFilePath", 300, 259},
      {u"PostProcessing", u"CustomAppParameters", 5, 5},
      {u"Advanced", u"TempFolderPath", 259, 259},
  };
  for (const Text& t : texts) {
    auto object = Walk(*profile_, t.object);
    ASSERT_NE(object, nullptr);
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    std::u16string text(t.length, u'w');
    value.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    ASSERT_EQ(object->Put(t.member, {}, value), S_OK);
    SysFreeString(value.bstrVal);
    VARIANT got;
    VariantInit(&got);
    ASSERT_EQ(object->Get(t.member, {}, &got), S_OK);
    EXPECT_EQ(SysStringLen(got.bstrVal), t.kept) << std::string(t.member, t.member + 4);
    VariantClear(&got);
  }
}

TEST_F(ProfileTest, OutputPathSplitsIntoFolderAndFileName) {
  auto output = Walk(*profile_, u"OutputLocation");
  ASSERT_NE(output, nullptr);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(u"C:\\Out");
  ASSERT_EQ(output->Put(u"FolderPath", {}, value), S_OK);
  SysFreeString(value.bstrVal);
  value.bstrVal = SysAllocString(u"page.tif");
  ASSERT_EQ(output->Put(u"FileName", {}, value), S_OK);
  SysFreeString(value.bstrVal);
  VARIANT got;
  VariantInit(&got);
  ASSERT_EQ(output->Get(u"FileName", {}, &got), S_OK);
  EXPECT_EQ(std::u16string(got.bstrVal), u"page.tif");
  VariantClear(&got);
  ASSERT_EQ(output->Get(u"FolderPath", {}, &got), S_OK);
  EXPECT_EQ(std::u16string(got.bstrVal).rfind(u"C:\\Out", 0), 0u);
  VariantClear(&got);
  // Single-page output gets a page number in its file name.
  auto tiff = Format(u"TIFF");
  ASSERT_EQ(Put(*tiff, u"Multipage", 2), S_OK);
  ASSERT_EQ(Put(*tiff, u"Multipage", 0), S_OK);
  ASSERT_EQ(output->Get(u"FileName", {}, &got), S_OK);
  EXPECT_EQ(std::u16string(got.bstrVal), u"page-&[PageNo].tif");
  VariantClear(&got);
}

}  // namespace
}  // namespace engine
