// The free-standing profile in process: its file-format properties, their checks, and Save,
// Load and Reset over the default device mode.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/api/Objects.h"
#include "engine/api/PageGeometry.h"
#include "gtest/gtest.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "tests/engine/DispatchTesting.h"
#include "tests/support/Testing.h"

namespace engine {
namespace {

using engine_testing::Int;

// Drives the profile as a scripting client would, by property name through IDispatch, and checks
// both the HRESULT and the value read back. SetUp walks from the root API object to the default
// profile and its file formats; the tests fetch further property objects from there. These objects
// are views of one profile: a driver fetched before Reset or Load shows the new values afterwards.
// The order of writes matters where one setting limits another, as colour space does for
// compression. The closing test skips the property objects and checks the page geometry computed
// straight from a device mode.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void* object = nullptr;
    ASSERT_EQ(TSL::API::CreateAPIWrapper(IID_IDispatch, &object), S_OK);
    com::DispatchDriver root(static_cast<IDispatch*>(object));
    // Gives back the creation reference while root is still needed below, so the driver has to
    // hold a reference of its own.
    static_cast<IDispatch*>(object)->Release();
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(root.Get(u"DefaultProfile", {}, &v), S_OK);
    profile_ = std::make_unique<com::DispatchDriver>(v.pdispVal);
    // Drops the variant's reference to the profile and empties v, which makes it fit for the next
    // Get.
    VariantClear(&v);
    ASSERT_EQ(profile_->Get(u"FileFormat", {}, &v), S_OK);
    formats_ = std::make_unique<com::DispatchDriver>(v.pdispVal);
    VariantClear(&v);
  }
  std::unique_ptr<com::DispatchDriver> Format(const char16_t* name) {
    return engine_testing::Property(*formats_, name);
  }
  // Floats come back as tenths, cut toward zero, so 1.25 reads as 12. Anything else is read
  // through lVal, which suits 32-bit integers but not booleans or strings. The failure message
  // takes three characters of the name, so the name must have at least three.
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

  // Members are destroyed in reverse order, so the two drivers release their objects while the
  // machine root and the folder still exist.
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
  // One-bit colour has to come first: the same Compression value 2 was refused above while the
  // colour space was 8.
  ASSERT_EQ(Put(*tiff, u"ColorSpace", 1), S_OK);
  ASSERT_EQ(Put(*tiff, u"Compression", 2), S_OK);
  EXPECT_EQ(GetLong(*tiff, u"Compression"), 2);
  // -1 is accepted and reads back as -1, not as a concrete compression chosen in its place.
  ASSERT_EQ(Put(*tiff, u"Compression", -1), S_OK);
  EXPECT_EQ(GetLong(*tiff, u"Compression"), -1);
  ASSERT_EQ(Put(*tiff, u"Segmentation", -1), S_OK);
  EXPECT_EQ(GetLong(*tiff, u"Segmentation"), -1);
  ASSERT_EQ(Put(*tiff, u"FillOrder", 1), S_OK);
  EXPECT_EQ(GetLong(*tiff, u"FillOrder"), 1);
}

TEST_F(ProfileTest, FormatPropertiesStoreTheirFields) {
  // An accepted value may still read back differently: BMP Smoothing 7 returns S_OK and reads as
  // 0. In refused rows the last column is only a filler, since nothing is read back for them.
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
    // The message takes the first four characters of the member name, so a new row needs a name of
    // at least that length, such as "Mode".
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
  // A refused value must leave the earlier one in place, which the read of 2 on the next line
  // confirms.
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
  // One string serves both Save and Load, so it is freed only at the end of the test.
  path.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(profile_->Call(u"Save", {path}, &result), S_OK);
  // With --noout the tool only parses, so exit code 0 means the saved file is well-formed XML. The
  // test needs xmllint installed.
  auto lint = tsl::testing::RunProgram({"xmllint", "--noout", file});
  EXPECT_EQ(lint.exit_code, 0) << lint.err;

  // Without the reset, Load could do nothing and the checks after it would still pass.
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
  // A failed Load leaves the settings as they were: Compression is still the 2 from the file
  // loaded before.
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
  // VARIANT_TRUE is -1, not 1, so comparisons use the constant and not a plain truth value.
  on.boolVal = VARIANT_TRUE;
  ASSERT_EQ(profile_->Put(u"DelayChanges", {}, on), S_OK);
  ASSERT_EQ(profile_->Get(u"DelayChanges", {}, &v), S_OK);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
}

// Every shipped profile loads, and saving it again gives the same file, so each of its values
// was taken. The default profile holds the driver's defaults.
TEST_F(ProfileTest, ShippedProfilesLoadWhole) {
  // Each variant made here owns its string, so the caller must clear it; passing it to Call does
  // not hand it over.
  const auto bstr = [](const std::string& file) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    const std::u16string wide = win::WidePath(file);
    v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    return v;
  };
  VARIANT out = bstr(dir_.File("again.xml"));
  VARIANT result;
  VariantInit(&result);
  // This save comes before any Load, while the profile still holds the defaults that the shipped
  // default file is compared with.
  ASSERT_EQ(profile_->Call(u"Save", {out}, &result), S_OK);
  EXPECT_EQ(tsl::testing::ReadFile(dir_.File("again.xml")),
            tsl::testing::ReadFile(TSL_PROFILES_DIR "/TSLDefault.xml"));
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(TSL_PROFILES_DIR)) {
    if (entry.path().extension() != ".xml")
      continue;
    SCOPED_TRACE(entry.path().string());
    ++count;
    VARIANT in = bstr(entry.path().string());
    // Directory order is unspecified and the profile object is shared by all rounds. The reset
    // keeps a value from the previous file from standing in for one that this file failed to set.
    ASSERT_EQ(profile_->Call(u"Reset", {}, &result), S_OK);
    ASSERT_EQ(profile_->Call(u"Load", {in}, &result), S_OK);
    ASSERT_EQ(profile_->Call(u"Save", {out}, &result), S_OK);
    EXPECT_EQ(tsl::testing::ReadFile(dir_.File("again.xml")),
              tsl::testing::ReadFile(entry.path().string()));
    VariantClear(&in);
  }
  VariantClear(&out);
  // Guards against a folder with no profiles, where the loop would pass without checking anything.
  // Adding or removing a shipped profile means changing this number.
  EXPECT_EQ(count, 5);
}

// Walks a dotted path of property objects from the profile.
std::unique_ptr<com::DispatchDriver> Walk(com::DispatchDriver& from, const std::u16string& path) {
  std::unique_ptr<com::DispatchDriver> at;
  com::DispatchDriver* current = &from;
  size_t start = 0;
  while (start <= path.size()) {
    size_t dot = path.find(u'.', start);
    // For "Adjustments.Crop" the dot is at 11, so the first part is characters 0 to 10 and the
    // next search starts at 12. It finds no dot, and a count of npos then takes the rest, "Crop".
    std::u16string part = path.substr(start, dot == std::u16string::npos ? dot : dot - start);
    VARIANT v;
    VariantInit(&v);
    if (current->Get(part, {}, &v) != S_OK || v.vt != VT_DISPATCH)
      return nullptr;
    // The new driver is built before the assignment destroys the previous one, the object it was
    // fetched from. Until the reassignment below, current points to that destroyed driver and must
    // not be used.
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
    // Some numbers are deliberately wider than what is kept: Watermark Mode 0x102 reads back as 2
    // and FontSize 0x10024 as 0x24, the high bits being dropped.
    LONG put;
    const char16_t* text;
    // Booleans are listed as they read back, so true is -1.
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
      // Any nonzero number in the table becomes VARIANT_TRUE here, so the row with 5 sends -1 and
      // not 5.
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
    // One less than the field's size: 200 characters put into the watermark text keep 127, leaving
    // the 128th place for the terminator. The rows with 5 and 259 characters fit and come back
    // whole.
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
    // Reads the length stored with the BSTR, so exactly this many characters were returned.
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
  // Only the string is replaced; the variant keeps its VT_BSTR type from above.
  value.bstrVal = SysAllocString(u"page.tif");
  ASSERT_EQ(output->Put(u"FileName", {}, value), S_OK);
  SysFreeString(value.bstrVal);
  VARIANT got;
  VariantInit(&got);
  ASSERT_EQ(output->Get(u"FileName", {}, &got), S_OK);
  EXPECT_EQ(std::u16string(got.bstrVal), u"page.tif");
  VariantClear(&got);
  ASSERT_EQ(output->Get(u"FolderPath", {}, &got), S_OK);
  // rfind with position 0 tests for a prefix, so the folder may come back with something after it,
  // such as a separator.
  EXPECT_EQ(std::u16string(got.bstrVal).rfind(u"C:\\Out", 0), 0u);
  VariantClear(&got);
  // Single-page output gets a page number in its file name.
  auto tiff = Format(u"TIFF");
  // Going through 2 first makes the following 0 a real change from multipage to single pages,
  // whatever mode the profile started in.
  ASSERT_EQ(Put(*tiff, u"Multipage", 2), S_OK);
  ASSERT_EQ(Put(*tiff, u"Multipage", 0), S_OK);
  ASSERT_EQ(output->Get(u"FileName", {}, &got), S_OK);
  // The number goes in front of the extension, turning "page.tif" into "page-&[PageNo].tif".
  EXPECT_EQ(std::u16string(got.bstrVal), u"page-&[PageNo].tif");
  VariantClear(&got);
}

TEST_F(ProfileTest, PageSetupFollowsFormsUnitsAndResolutions) {
  auto page = Walk(*profile_, u"PageSetup");
  ASSERT_NE(page, nullptr);
  VARIANT v;
  VariantInit(&v);
  // Yields "?" when the property gives no string, so a failed read shows up as a mismatch and no
  // null pointer is read.
  auto text = [&](const char16_t* member) {
    VARIANT t;
    VariantInit(&t);
    page->Get(member, {}, &t);
    std::u16string out = t.vt == VT_BSTR ? std::u16string(t.bstrVal) : u"?";
    VariantClear(&t);
    return out;
  };
  // Lengths arrive as floats, units and resolutions as integers; both are returned as float so
  // that one helper serves all of them.
  auto number = [&](const char16_t* member) {
    VARIANT t;
    VariantInit(&t);
    EXPECT_EQ(page->Get(member, {}, &t), S_OK);
    return t.vt == VT_R4 ? t.fltVal : static_cast<float>(t.lVal);
  };
  auto put_text = [&](const char16_t* member, const char16_t* value) {
    VARIANT t;
    VariantInit(&t);
    t.vt = VT_BSTR;
    t.bstrVal = SysAllocString(value);
    HRESULT hr = page->Put(member, {}, t);
    SysFreeString(t.bstrVal);
    return hr;
  };
  auto put_float = [&](const char16_t* member, float value) {
    VARIANT t;
    VariantInit(&t);
    t.vt = VT_R4;
    t.fltVal = value;
    return page->Put(member, {}, t);
  };
  ASSERT_EQ(put_text(u"FormName", u"A4"), S_OK);
  EXPECT_EQ(text(u"FormName"), u"A4");
  // Choosing a form also chooses its units: 1, millimetres, for A4 here and 0, inches, for Letter
  // below.
  EXPECT_EQ(number(u"Units"), 1);
  EXPECT_FLOAT_EQ(number(u"Width"), 210.0f);
  EXPECT_FLOAT_EQ(number(u"Height"), 297.0f);
  // Form names are case-sensitive. "custom" fails, while "Custom" is accepted but changes nothing
  // by itself, so the form still reads A4.
  EXPECT_EQ(put_text(u"FormName", u"custom"), E_FAIL);
  EXPECT_EQ(put_text(u"FormName", u"Custom"), S_OK);
  EXPECT_EQ(text(u"FormName"), u"A4");
  ASSERT_EQ(put_text(u"FormName", u"Letter/ANSI A"), S_OK);
  EXPECT_EQ(number(u"Units"), 0);
  EXPECT_FLOAT_EQ(number(u"Width"), 8.5f);

  // Pixels at 300 dpi: 2480 pixels are 210 mm.
  ASSERT_EQ(page->Put(u"ResolutionX", {}, Int(300)), S_OK);
  ASSERT_EQ(page->Put(u"Units", {}, Int(2)), S_OK);
  // 2480 / 300 * 25.4 is 209.97 mm, held as 2100 tenths. Converting back gives 2480.3 pixels, read
  // as 2480. An explicit width also ends the named form, so FormName turns to "Custom".
  ASSERT_EQ(put_float(u"Width", 2480), S_OK);
  EXPECT_EQ(text(u"FormName"), u"Custom");
  EXPECT_FLOAT_EQ(number(u"Width"), 2480.0f);
  ASSERT_EQ(page->Put(u"Units", {}, Int(1)), S_OK);
  EXPECT_FLOAT_EQ(number(u"Width"), 210.0f);
  // Inches below the minimum length: 0.25 in is 64 tenths of a millimetre, stored as 100.
  ASSERT_EQ(page->Put(u"Units", {}, Int(0)), S_OK);
  ASSERT_EQ(put_float(u"Height", 0.25f), S_OK);
  ASSERT_EQ(page->Put(u"Units", {}, Int(1)), S_OK);
  EXPECT_FLOAT_EQ(number(u"Height"), 10.0f);

  ASSERT_EQ(page->Put(u"Orientation", {}, Int(1)), S_OK);
  EXPECT_EQ(number(u"Orientation"), 1);
  // A refused orientation fails with E_FAIL here, unlike the E_INVALIDARG of the file-format
  // properties.
  EXPECT_EQ(page->Put(u"Orientation", {}, Int(2)), E_FAIL);
  ASSERT_EQ(page->Put(u"ResolutionY", {}, Int(600)), S_OK);
  EXPECT_EQ(number(u"ResolutionX"), 300);
  EXPECT_EQ(number(u"ResolutionY"), 600);
  ASSERT_EQ(page->Put(u"ResolutionX", {}, Int(-3)), S_OK);  // "low" quality, the y one cleared
  // With its own value cleared, the y resolution answers with the x setting, so the 600 put above
  // is gone.
  EXPECT_EQ(number(u"ResolutionY"), -3);
}

// The geometry rules over a default device mode (A4 unless changed).
TEST(PageGeometry, FormsExplicitSizesAndResolutions) {
  tsl::testing::ScopedMachineRoot machine;
  DevModeHolder holder(nullptr, 0, 0);
  // A device mode member counts only when its bit in dmFields is set, so the value and the bit are
  // written together. Invalidate follows the direct writes, here and wherever the test changes the
  // fields itself.
  auto set = [&](size_t offset, int16_t value, DWORD bit) {
    holder.Write(offset, value);
    holder.Write(offsetof(DEVMODEW, dmFields), holder.fields() | bit);
    holder.Invalidate();
  };
  TSL::API::PageGeometry g;
  TSL::API::SetPaperSize(holder, 9);
  ASSERT_TRUE(TSL::API::ComputePageGeometry(holder, &g));
  EXPECT_EQ(g.form_id, 9u);
  EXPECT_EQ(g.unit, 1);
  // Lengths are in tenths of a millimetre: 2100 by 2970 is A4, which is paper size 9.
  EXPECT_EQ(g.x.length, 2100u);
  EXPECT_EQ(g.y.length, 2970u);
  set(offsetof(DEVMODEW, dmPrintQuality), -3, DM_PRINTQUALITY);
  // Clears the y resolution's bit so that y has to follow x: quality -3 then gives 300 dpi on both
  // axes.
  holder.Write(offsetof(DEVMODEW, dmFields), holder.fields() & ~static_cast<DWORD>(DM_YRESOLUTION));
  holder.Invalidate();
  ASSERT_TRUE(TSL::API::ComputePageGeometry(holder, &g));
  EXPECT_EQ(g.x.dpi, 300u);
  EXPECT_EQ(g.y.dpi, 300u);
  set(offsetof(DEVMODEW, dmPrintQuality), 10000, DM_PRINTQUALITY);
  ASSERT_TRUE(TSL::API::ComputePageGeometry(holder, &g));
  // 10000 dpi is asked for and 6000 is the ceiling.
  EXPECT_EQ(g.x.dpi, 6000u);
  set(offsetof(DEVMODEW, dmPaperWidth), 50, DM_PAPERWIDTH);
  ASSERT_TRUE(TSL::API::ComputePageGeometry(holder, &g));
  // An explicit width overrides the standard size, so the form becomes 256, the user-defined one.
  // The width of 50 is raised to the minimum of 100 tenths, or 10 mm.
  EXPECT_EQ(g.form_id, 256u);
  EXPECT_EQ(g.x.length, 100u);
  // A standard size drops the explicit width; 256 keeps it.
  TSL::API::SetPaperSize(holder, 256);
  EXPECT_NE(holder.fields() & DM_PAPERWIDTH, 0u);
  TSL::API::SetPaperSize(holder, 9);
  EXPECT_EQ(holder.fields() & DM_PAPERWIDTH, 0u);
  // Negative qualities map to fixed resolutions, while a positive number such as 72 is already a
  // dpi value and passes through.
  EXPECT_EQ(TSL::API::QualityToDpi(-4), 600);
  EXPECT_EQ(TSL::API::QualityToDpi(-1), 50);
  EXPECT_EQ(TSL::API::QualityToDpi(72), 72);
}

}  // namespace
}  // namespace engine
