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
  // Property objects not built yet fail plainly.
  EXPECT_EQ(profile_->Get(u"PageSetup", {}, &v), E_FAIL);
}

}  // namespace
}  // namespace engine
