// The paper-form automation objects in process, over a fresh registry: the collection, its
// enumerator, form objects and the root's form members.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver/shared/Forms.h"
#include "driver/shared/ProductSettings.h"
#include "engine/api/FormsCache.h"
#include "engine/api/Objects.h"
#include "gtest/gtest.h"
#include "platform/com/Dispatch.h"
#include "platform/registry/Registry.h"
#include "tests/engine/DispatchTesting.h"
#include "tests/support/Testing.h"

namespace engine {
namespace {

using engine_testing::Int;

// Drives the form automation objects by member name through IDispatch and checks the outcome
// twice: through the objects and by reading the stored records straight from the registry. SetUp
// creates a root object and takes the forms collection from it; Add goes through the root, Count
// and NameOf through the collection, and Stored bypasses both. The tests start from 43 forms, and
// the first form a test adds gets id 270. Strings passed as arguments belong to an Args object,
// which must outlive the calls that use them.
VARIANT Float(float value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R4;
  v.fltVal = value;
  return v;
}

// Owns the BSTRs of the call arguments it makes.
class Args {
 public:
  // The VARIANTs handed out by Text only borrow these strings, so a test must not clear them
  // itself: that would free a string twice.
  ~Args() {
    for (BSTR b : strings_)
      SysFreeString(b);
  }
  VARIANT Text(const std::u16string& text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    strings_.push_back(v.bstrVal);
    return v;
  }

 private:
  std::vector<BSTR> strings_;
};

class FormObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    void* object = nullptr;
    // The call hands over one reference. The dispatch driver has to hold its own, because the one
    // received here is released right after the driver is built.
    ASSERT_EQ(TSL::API::CreateAPIWrapper(IID_IDispatch, &object), S_OK);
    root_ = std::make_unique<com::DispatchDriver>(static_cast<IDispatch*>(object));
    static_cast<IDispatch*>(object)->Release();
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(root_->Get(u"PageFormats2", {}, &v), S_OK);
    ASSERT_EQ(v.vt, VT_DISPATCH);
    forms_ = std::make_unique<com::DispatchDriver>(v.pdispVal);
    // Drops only the variant's reference; forms_ goes on using the collection through its own.
    VariantClear(&v);
  }

  LONG Count() {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(forms_->Get(u"Count", {}, &v), S_OK);
    return v.lVal;
  }
  // The form's name, or the failure as text.
  std::u16string NameOf(const VARIANT& identity) {
    VARIANT v;
    VariantInit(&v);
    // Looks the identity up through the collection's Item, so an integer here is a position and
    // not an id.
    HRESULT hr = forms_->Get(u"Item", {identity}, &v);
    if (FAILED(hr))
      return u"failed";
    // The driver must take the form before the variant is cleared, as clearing releases the
    // variant's reference.
    com::DispatchDriver form(v.pdispVal);
    VariantClear(&v);
    form.Get(u"Name", {}, &v);
    std::u16string name(v.bstrVal, SysStringLen(v.bstrVal));
    VariantClear(&v);
    return name;
  }
  HRESULT Add(const std::u16string& name, float w, float h, LONG unit) {
    Args a;
    VARIANT result;
    VariantInit(&result);
    return root_->Call(u"AddPageFormat", {a.Text(name), Float(w), Float(h), Int(unit)}, &result);
  }
  // Reads the raw record of one user form. The key is the id as four hex digits, so id 270 (0x10e)
  // is "010e". A missing key or value comes back as id 0, which is how the tests see that a form
  // is gone.
  StoredForm Stored(const char16_t* key) {
    StoredForm stored{};
    HKEY product = OpenProductKey(false, KEY_READ);
    HKEY forms = product ? OpenSubKey(product, u"Forms", false) : nullptr;
    HKEY k = forms ? OpenSubKey(forms, key, false) : nullptr;
    DWORD size = sizeof(stored);
    if (!k || RegQueryValueExW(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(&stored),
                               &size) != ERROR_SUCCESS)
      stored.id = 0;
    // Handles that failed to open are null here, since each level is opened only when its parent
    // was.
    for (HKEY h : {k, forms, product})
      if (h)
        RegCloseKey(h);
    return stored;
  }

  // Declared first so that it is destroyed last: the automation objects below are released while
  // the machine root still exists.
  tsl::testing::ScopedMachineRoot machine_;
  std::unique_ptr<com::DispatchDriver> root_;
  std::unique_ptr<com::DispatchDriver> forms_;
};

TEST_F(FormObjects, ItemFindsByPositionIdAndExactName) {
  EXPECT_EQ(Count(), 43);
  Args a;
  // Integers are zero-based positions, so 42 is the last of 43 forms and 43 is past the end. Text
  // is a case-sensitive name, "#9" finds the form with id 9, and "#A4" still finds A4 by its name.
  // A bare "#", an unknown id and a float all fail.
  struct Case {
    VARIANT identity;
    std::u16string name;
  } cases[] = {
      {Int(0), u"Letter/ANSI A"}, {Int(42), u"ARCH E1"},   {Int(43), u"failed"},
      {Int(-1), u"failed"},       {a.Text(u"#9"), u"A4"},  {a.Text(u"A4"), u"A4"},
      {a.Text(u"a4"), u"failed"}, {a.Text(u"#A4"), u"A4"}, {a.Text(u"#99999"), u"failed"},
      {a.Text(u"#"), u"failed"},  {Float(1), u"failed"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(NameOf(c.identity), c.name) << c.identity.vt;
}

TEST_F(FormObjects, FormPropertiesFollowTheUnit) {
  Args a;
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(root_->Get(u"PageFormats", {a.Text(u"A0")}, &v), S_OK);
  com::DispatchDriver a0(v.pdispVal);
  VariantClear(&v);
  ASSERT_EQ(a0.Get(u"ID", {}, &v), S_OK);
  EXPECT_EQ(v.vt, VT_I2);
  EXPECT_EQ(v.iVal, 259);
  // The variant is reused without clearing because the integer, float and boolean results own no
  // memory.
  a0.Get(u"Width", {}, &v);
  EXPECT_FLOAT_EQ(v.fltVal, 841.0f);
  a0.Get(u"IsCustom", {}, &v);
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  // The same integer means different things in the two lookups: 1 here is the id of the letter
  // form, which sits at position 0 in the collection.
  ASSERT_EQ(root_->Get(u"PageFormats", {Int(1)}, &v), S_OK);  // an id at the root
  com::DispatchDriver letter(v.pdispVal);
  VariantClear(&v);
  letter.Get(u"Height", {}, &v);
  EXPECT_FLOAT_EQ(v.fltVal, 11.0f);
  letter.Get(u"IsCustom", {}, &v);
  EXPECT_EQ(v.boolVal, VARIANT_FALSE);
  letter.Get(u"Units", {}, &v);
  EXPECT_EQ(v.lVal, 0);
  EXPECT_EQ(root_->Get(u"PageFormats", {Int(4)}, &v), E_FAIL);  // no form has id 4
}

TEST_F(FormObjects, AddStoresTheFormAndItsFavourite) {
  ASSERT_EQ(Add(u"Poster", 20, 30, 0), S_OK);
  // 270 is 0x10e. Unit 0 is inches, stored as thousandths: 20 becomes 20000 and 30 becomes 30000.
  StoredForm stored = Stored(u"010e");
  EXPECT_EQ(stored.id, 270);
  EXPECT_EQ(stored.width, 20000);
  EXPECT_EQ(stored.height, 30000);
  std::vector<uint16_t> favorites(64);
  DWORD size = ReadProductSetting(u"Favorites", favorites.data(), 128);
  // The setting's size is in bytes: 44 ids of two bytes each, the new form's id being the last, at
  // index 43.
  ASSERT_EQ(size, 44u * 2);
  EXPECT_EQ(favorites[43], 270);
  EXPECT_EQ(Count(), 44);
  EXPECT_EQ(Add(u"Poster", 1, 1, 0), E_FAIL);
  // Names are compared as they would be stored: cut to 31 characters.
  const std::u16string long_name(31, u'x');
  // Both names have 32 characters and differ only in the last one. Cut to 31 they are equal, so
  // the second is a duplicate.
  EXPECT_EQ(Add(long_name + u"1", 1, 1, 0), S_OK);
  EXPECT_EQ(Add(long_name + u"2", 1, 1, 0), E_FAIL);
  EXPECT_EQ(Add(u"A4 metric", 210, 297, 1), S_OK);
  Args a;
  // Poster took id 270 and the long name 271, so this form is 272, or 0x110. Refused adds use up
  // no id. Its millimetres are stored as tenths: 210 becomes 2100.
  EXPECT_EQ(NameOf(a.Text(u"#272")), u"A4 metric");
  EXPECT_EQ(Stored(u"0110").width, 2100);
}

TEST_F(FormObjects, AddRefusesSizesAndUnitsTheStoreCannotKeep) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The accepted 70000 would not fit in 16 bits. 3e6 inches would be 3e9 thousandths, beyond a
  // signed 32-bit integer, and 0.0001 inch is a tenth of a thousandth, which would be stored as
  // nothing.
  struct Case {
    float w, h;
    LONG unit;
    HRESULT hr;
  } cases[] = {
      {70, 1, 0, S_OK},         // 70000 thousandths: kept whole
      {1, 1, 2, E_INVALIDARG},  // pixels
      {1, 1, 7, E_INVALIDARG},
      {0, 1, 0, E_INVALIDARG},
      {-1, 1, 1, E_INVALIDARG},
      {nan, 1, 0, E_INVALIDARG},
      {1, inf, 1, E_INVALIDARG},
      {3e6f, 1, 0, E_INVALIDARG},
      {0.0001f, 1, 0, E_INVALIDARG},
  };
  int n = 0;
  // Each case gets its own name ("Size a", "Size b" and so on), so no refusal can come from a
  // duplicate name.
  for (const Case& c : cases)
    EXPECT_EQ(
        Add(u"Size " + std::u16string(1, static_cast<char16_t>(u'a' + n++)), c.w, c.h, c.unit),
        c.hr)
        << c.w << " " << c.h << " " << c.unit;
  // Only the first case was stored, under the first user id, and the count grew by one.
  EXPECT_EQ(Stored(u"010e").width, 70000);
  EXPECT_EQ(Count(), 44);
}

TEST_F(FormObjects, RemoveFreesTheIdAndHeldFormsStayReadable) {
  ASSERT_EQ(Add(u"Mine", 5, 5, 0), S_OK);
  Args a;
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(forms_->Get(u"Item", {a.Text(u"Mine")}, &v), S_OK);
  com::DispatchDriver mine(v.pdispVal);
  VariantClear(&v);
  VARIANT result;
  VariantInit(&result);
  // A built-in form is refused on both routes, the collection's and the root's.
  EXPECT_EQ(forms_->Call(u"Remove", {a.Text(u"A4")}, &result), E_FAIL);
  EXPECT_EQ(root_->Call(u"RemovePageFormat", {a.Text(u"A4")}, &result), E_FAIL);
  EXPECT_EQ(forms_->Call(u"Remove", {a.Text(u"Mine")}, &result), S_OK);
  EXPECT_EQ(Stored(u"010e").id, 0);
  EXPECT_EQ(Count(), 43);
  ASSERT_EQ(mine.Get(u"Name", {}, &v), S_OK);  // the dropped record lives on in its object
  EXPECT_EQ(std::u16string(v.bstrVal), u"Mine");
  VariantClear(&v);
  EXPECT_EQ(forms_->Call(u"Remove", {a.Text(u"Mine")}, &result), E_FAIL);
  // The freed id is the lowest one available again, so the new form gets 270 and not 271.
  ASSERT_EQ(Add(u"Again", 5, 5, 0), S_OK);
  EXPECT_EQ(Stored(u"010e").id, 270);
}

// With every user id taken, adding a form fails with E_FAIL and stores nothing.
TEST_F(FormObjects, AFullIdRangeMakesAddFail) {
  FormDatabase& db = FormDatabase::Instance();
  // This form is added through the objects and therefore saved. It takes the first user id, which
  // is why the loop starts one above it.
  ASSERT_EQ(Add(u"First", 5, 5, 0), S_OK);
  for (uint32_t id = kFirstUserFormId + 1; id <= kLastUserFormId; ++id) {
    const std::string name = "Filler " + std::to_string(id);
    // Added straight to the shared database without Save, so the fillers exist in memory only.
    ASSERT_NE(db.AddForm(std::u16string(name.begin(), name.end()), 1000, 1000, 0), nullptr);
  }
  EXPECT_EQ(Add(u"Poster", 20, 30, 0), E_FAIL);
  EXPECT_EQ(Count(), static_cast<LONG>(kBuiltInFormCount + kLastUserFormId - kFirstUserFormId + 1));
  // The fillers were never saved: a reload drops them and frees their ids.
  db.Reload(true);
  EXPECT_EQ(Add(u"Poster", 20, 30, 0), S_OK);
  // "First" was stored and survives the reload with id 270, so Poster gets 271, or 0x10f.
  EXPECT_EQ(Stored(u"010f").width, 20000);
}

TEST_F(FormObjects, EnumeratorsWalkASnapshotAndClonesContinue) {
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(forms_->Get(u"_NewEnum", {}, &v), S_OK);
  ASSERT_EQ(v.vt, VT_UNKNOWN);
  IEnumVARIANT* items = nullptr;
  // The query gives items a reference of its own, so the variant can be cleared next.
  ASSERT_EQ(v.punkVal->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(&items)), S_OK);
  VariantClear(&v);
  // A form added meanwhile does not shift the walk.
  ASSERT_EQ(Add(u"Late", 5, 5, 0), S_OK);
  VARIANT batch[10];
  ULONG fetched = 0;
  ASSERT_EQ(items->Next(10, batch, &fetched), S_OK);
  EXPECT_EQ(fetched, 10u);
  for (VARIANT& item : batch)
    VariantClear(&item);
  IEnumVARIANT* clone = nullptr;
  ASSERT_EQ(items->Clone(&clone), S_OK);
  // The clone starts where the original stands, after ten items, and so yields the eleventh.
  ASSERT_EQ(clone->Next(1, batch, &fetched), S_OK);
  {
    com::DispatchDriver eleventh(batch[0].pdispVal);
    VariantClear(&batch[0]);
    eleventh.Get(u"Name", {}, &v);
    EXPECT_EQ(std::u16string(v.bstrVal), u"A2");
    VariantClear(&v);
  }
  // The clone has only 32 items left, so the skip falls short. The original is unaffected and
  // still stands at ten.
  EXPECT_EQ(clone->Skip(100), S_FALSE);
  ASSERT_EQ(items->Skip(30), S_OK);
  // 10 + 30 leaves three of the 43 forms in the snapshot. A fourth would mean that "Late" had got
  // into the walk.
  ASSERT_EQ(items->Next(5, batch, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 3u);
  for (ULONG i = 0; i < fetched; ++i)
    VariantClear(&batch[i]);
  EXPECT_EQ(items->Reset(), S_OK);
  // Skipping exactly to the end still succeeds; only the next fetch reports that nothing is left.
  EXPECT_EQ(items->Skip(43), S_OK);
  EXPECT_EQ(items->Next(1, batch, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  clone->Release();
  items->Release();
}

TEST_F(FormObjects, ANewRootSeesFormsAnotherWriterStored) {
  ASSERT_EQ(Add(u"Ours", 5, 5, 0), S_OK);
  FormDatabase driver;  // the driver's store in another process
  // The reload makes this second database see "Ours" at 270, so its own form gets 271.
  driver.Reload(true);
  ASSERT_NE(driver.AddForm(u"Theirs", 100, 100, 1), nullptr);
  driver.Save();
  EXPECT_EQ(Stored(u"010f").id, 271);
  // The engine's next Add keeps the driver's form and moves on past its id.
  ASSERT_EQ(Add(u"Ours too", 5, 5, 0), S_OK);
  // Had Add picked an id from what the engine last knew, it would have taken 271 and overwritten
  // the driver's form. "Ours too" is 272 (0x110) instead.
  EXPECT_EQ(Stored(u"010f").width, 100);
  EXPECT_EQ(Stored(u"0110").width, 5000);
  // Replaces the root and the collection with new ones over the same registry, which now holds 43
  // + 3 forms.
  SetUp();
  Args a;
  EXPECT_EQ(NameOf(a.Text(u"Theirs")), u"Theirs");
  EXPECT_EQ(Count(), 46);
}

}  // namespace
}  // namespace engine
