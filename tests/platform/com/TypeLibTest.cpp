// Type libraries: the file reader, loading by module path and number, the registration keys
// below HKCR\TypeLib read back through the registry, and type information read from tables
// written to a library file.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/TypeLib.h"
#include "platform/com/TypeLibFile.h"
#include "platform/registry/Registry.h"
#include "platform/win/CodePage.h"
#include "tests/platform/com/SampleObject.h"
#include "tests/support/Testing.h"

namespace {

// The id of the first library in two-libraries.tlb. The second library there has an id of its own,
// ending its first group in 4 instead of 3.
constexpr GUID kLibId = {0x0BE35203,
                         0x8F91,
                         0x11CE,
                         {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
// The registry spelling of kLibId, so the two have to change together.
constexpr char kKey[] = "TypeLib\\{0BE35203-8F91-11CE-9DE3-00AA004BB851}";

// Without TSL_TEST_DATA the path is relative, so the tests then have to run from the directory
// that holds tests/data.
std::string Data(const std::string& name) {
  const char* dir = std::getenv("TSL_TEST_DATA");
  return tsl::testing::ReadFile(std::string(dir ? dir : "tests/data") + "/platform/com/" + name);
}

// Binary mode keeps the bytes as given. The temporary stream closes at the end of the statement,
// so the file is complete before the next line of a test opens it.
void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::u16string W(const std::string& text) {
  return win::Utf8ToUtf16(text);
}

// The default value of an HKCR key; "<none>" when the key is missing.
std::string Default(const std::string& key) {
  HKEY handle = nullptr;
  std::u16string name = W(key);
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, name.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
    return "<none>";
  char16_t value[512] = {};
  // Two bytes of the zeroed buffer are held back, so the text ends in a null even if the stored
  // value has none: 1024 bytes are there and 1022 are offered. A longer value makes the query
  // fail.
  DWORD size = sizeof(value) - 2, type = 0;
  LSTATUS status =
      RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(handle);
  // A key that exists without a readable default value gives "<no value>", which keeps it apart
  // from a missing key.
  return status == ERROR_SUCCESS ? win::Utf16ToUtf8(value) : "<no value>";
}

TEST(TypeLibFile, ReadsLibrariesAndRefusesMalformedFiles) {
  std::vector<com::TypeLibrary> libraries;
  ASSERT_TRUE(com::ParseTypeLibFile(Data("two-libraries.tlb"), &libraries));
  ASSERT_EQ(libraries.size(), 2u);
  EXPECT_EQ(libraries[0].attributes.guid, kLibId);
  EXPECT_EQ(libraries[0].attributes.syskind, SYS_WIN64);
  EXPECT_EQ(libraries[0].attributes.wLibFlags, LIBFLAG_FHASDISKIMAGE);
  EXPECT_EQ(libraries[0].doc, u"Tessaline engine type library");
  EXPECT_EQ(libraries[1].attributes.wMajorVerNum, 2);
  EXPECT_EQ(libraries[1].attributes.wMinorVerNum, 10);
  EXPECT_EQ(libraries[1].name, u"TslCoreLib2");

  // Written and read again, the libraries are the same.
  std::vector<com::TypeLibrary> again;
  // Formatting and parsing again shows that the writer and the reader agree, without fixing the
  // exact text between them.
  ASSERT_TRUE(com::ParseTypeLibFile(com::FormatTypeLibFile(libraries), &again));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].attributes.guid, libraries[1].attributes.guid);
  EXPECT_EQ(again[0].doc, libraries[0].doc);

  const std::string id = "libid={0BE35203-8F91-11CE-9DE3-00AA004BB851}\n";
  // Each of the 257 sections is well formed by itself, so only their number can get this text
  // refused.
  const std::string many = [&] {
    std::string text = "TSLTLB 1\n";
    for (int i = 0; i < 257; ++i)
      text += "[library]\n" + id;
    return text;
  }();
  // Each entry breaks one rule and is otherwise well formed, so a wrongly accepted one points to
  // the check that let it through. For example, flags=65536 is one more than the 16-bit wLibFlags
  // field can hold.
  for (const std::string& bad : {
           Data("bad-version.tlb"),
           std::string(""),
           std::string("TSLTLB 2\n[library]\n") + id,
           std::string("TSLTLB 1\n") + id,                        // a value outside a section
           std::string("TSLTLB 1\n[library]\nname=x\n"),          // no libid
           std::string("TSLTLB 1\n[library]\n[library]\n") + id,  // the first without libid
           std::string("TSLTLB 1\n[library]\nlibid={0BE35203-8F91}\n"),
           std::string("TSLTLB 1\n[library]\n") + id + "syskind=mac\n",
           std::string("TSLTLB 1\n[library]\n") + id + "lcid=-1\n",
           std::string("TSLTLB 1\n[library]\n") + id + "flags=65536\n",
           std::string("TSLTLB 1\n[library]\n") + id + "junk\n",
           std::string("TSLTLB 1\n[library]\n") + id + "name=" + std::string(1025, 'n') + "\n",
           many,
       }) {
    // The message is cut to 80 characters because some entries are very long. EXPECT lets the
    // remaining entries run after a failure.
    EXPECT_FALSE(com::ParseTypeLibFile(bad, &libraries)) << bad.substr(0, 80);
  }
}

// A new fixture, and with it a new root directory, is made for each test, so files written by one
// test are not seen by the next.
class TypeLibTest : public ::testing::Test {
 protected:
  // The module is just the first seven bytes of an ELF file. The literal is split after \x7f
  // because the E that follows is a hex digit and would be read as part of the escape.
  void SetUp() override {
    // A module (not a library file itself) with its libraries beside it.
    Write(File("Tool"), std::string("\x7f"
                                    "ELF\2\1\1",
                                    7));
    // The file holds two libraries, so a path with no number gives the first and a path ending in
    // \2 gives the second.
    Write(File("Tool.tlb"), Data("two-libraries.tlb"));
  }
  // The caller owns the returned library and must release it. A wrong status is reported but does
  // not stop the test, so tests assert on the pointer before using it; where a failure is expected
  // the pointer is ignored.
  ITypeLib* Load(const std::string& path, HRESULT expected = S_OK) {
    ITypeLib* library = nullptr;
    EXPECT_EQ(LoadTypeLib(W(path).c_str(), &library), expected) << path;
    return library;
  }
  // The attributes belong to the library until ReleaseTLibAttr, so they are copied first and the
  // copy can outlive both.
  static TLIBATTR Attributes(ITypeLib* library) {
    TLIBATTR* attributes = nullptr;
    EXPECT_EQ(library->GetLibAttr(&attributes), S_OK);
    TLIBATTR copy = *attributes;
    library->ReleaseTLibAttr(attributes);
    return copy;
  }
  std::string File(const std::string& name) const { return root_.path() + "/" + name; }
  tsl::testing::ScopedMachineRoot root_;
};

TEST_F(TypeLibTest, LoadsByModulePathAndNumber) {
  // A Windows-style path, another case and ".exe" still find the module.
  ITypeLib* first = Load("C:" + File("TOOL.EXE"));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Attributes(first).guid, kLibId);
  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks about the library itself; 0 and up ask about its types. This library has none,
  // so index 0 is not found further down.
  EXPECT_EQ(first->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"TslCoreLib");
  // The 29 characters of "Tessaline engine type library", without the terminator.
  EXPECT_EQ(SysStringLen(doc), 29u);
  SysFreeString(name);
  SysFreeString(doc);
  EXPECT_EQ(first->GetDocumentation(0, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
  void* unknown = nullptr;
  EXPECT_EQ(first->QueryInterface(IID_IUnknown, &unknown), S_OK);
  // The query added a second reference to the same object, so the two releases go from 2 to 1 to
  // 0. The final 0 shows that nothing else, such as a cache, still holds the library.
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(first->Release(), 0u);

  // The number after the backslash counts libraries from 1. With two in the file, \2 works while
  // \3 and \0 are refused below.
  ITypeLib* second = Load(File("tool.exe") + "\\2");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Attributes(second).wMinorVerNum, 10);
  second->Release();
  // A library file is loaded directly.
  ITypeLib* direct = Load(File("Tool.tlb") + "\\2");
  ASSERT_NE(direct, nullptr);
  direct->Release();

  Load(File("tool") + "\\3", TYPE_E_CANTLOADLIBRARY);
  Load(File("tool") + "\\0", TYPE_E_CANTLOADLIBRARY);
  Load(File("missing.dll"), TYPE_E_CANTLOADLIBRARY);
  // A file that is neither a module nor a library cannot be loaded, while one taken for a library
  // whose content the parser refuses gives TYPE_E_INVDATAREAD.
  Write(File("plain"), "not a library");
  Load(File("plain"), TYPE_E_CANTLOADLIBRARY);
  Write(File("bad"), Data("bad-version.tlb"));
  Load(File("bad"), TYPE_E_INVDATAREAD);
  ITypeLib* none = nullptr;
  EXPECT_EQ(LoadTypeLib(nullptr, &none), E_INVALIDARG);
}

TEST_F(TypeLibTest, RegisteringWritesTheKeysAndUnregisteringRemovesThem) {
  const std::string module = File("tool");
  ITypeLib* first = Load(module);
  ITypeLib* second = Load(module + "\\2");
  ASSERT_TRUE(first && second);
  // No help directory is given, so HELPDIR is expected to be the directory of the module, which
  // here is the root.
  ASSERT_EQ(RegisterTypeLib(first, W(module).c_str(), nullptr), S_OK);
  // The \2 is part of the registered path; without it, a later load by that path would open the
  // first library.
  ASSERT_EQ(RegisterTypeLib(second, W(module + "\\2").c_str(), u"C:\\help"), S_OK);
  const std::string one = std::string(kKey) + "\\1.0";
  EXPECT_EQ(Default(one), "Tessaline engine type library");
  EXPECT_EQ(Default(one + "\\0\\win64"), module);
  // LIBFLAG_FHASDISKIMAGE, the flag read from the file in the parser test, has the value 8.
  EXPECT_EQ(Default(one + "\\FLAGS"), "8");
  EXPECT_EQ(Default(one + "\\HELPDIR"), root_.path());
  // Versions are hexadecimal; without a help string the name is the title.
  const std::string two = "TypeLib\\{0BE35204-8F91-11CE-9DE3-00AA004BB851}\\2.a";
  EXPECT_EQ(Default(two), "TslCoreLib2");
  EXPECT_EQ(Default(two + "\\0\\win64"), module + "\\2");
  EXPECT_EQ(Default(two + "\\HELPDIR"), "C:\\help");

  // Another platform of the same version stays when one is removed.
  HKEY win32 = nullptr;
  // An empty key is enough to stand for a second platform; no library is registered under it.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, W(one + "\\0\\win32").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &win32, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(win32);
  // Removes the win64 key alone. FLAGS is shared by the platforms of a version, so it stays as
  // long as win32 is there.
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_WIN64), S_OK);
  EXPECT_EQ(Default(one + "\\0\\win64"), "<none>");
  EXPECT_NE(Default(one + "\\FLAGS"), "<none>");
  // The last platform takes version 1.0 with it, and as that was the last version, the key of the
  // library id goes too. A further call then finds nothing and fails.
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_WIN32), S_OK);
  EXPECT_EQ(Default(kKey), "<none>");
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);

  // The numbers come from the loaded library, as an uninstaller would get them: major 2 and minor
  // 10 have to lead back to the key 2.a.
  TLIBATTR attributes = Attributes(second);
  EXPECT_EQ(UnRegisterTypeLib(attributes.guid, attributes.wMajorVerNum, attributes.wMinorVerNum,
                              attributes.lcid, attributes.syskind),
            S_OK);
  EXPECT_EQ(Default("TypeLib\\{0BE35204-8F91-11CE-9DE3-00AA004BB851}"), "<none>");
  first->Release();
  second->Release();
}

TEST(Bstr, KeepsItsLengthAndTerminator) {
  // The length is given because the text has a null inside; SysAllocString would stop after "ab".
  BSTR text = SysAllocStringLen(u"ab\0cd", 5);
  EXPECT_EQ(SysStringLen(text), 5u);
  // The terminator lies one past the counted length, so the string can also be passed where a
  // null-terminated one is wanted.
  EXPECT_EQ(text[5], u'\0');
  SysFreeString(text);
  // A null BSTR counts as an empty string: its length is 0 and freeing it does nothing.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

}  // namespace

namespace {

// Returns the attributes to the type information at the end of the scope. It takes no reference on
// info, so the tests put it in an inner block that closes before they release the ITypeInfo.
struct TypeAttr {
  explicit TypeAttr(ITypeInfo* info) : info_(info) { EXPECT_EQ(info->GetTypeAttr(&a), S_OK); }
  ~TypeAttr() { info_->ReleaseTypeAttr(a); }
  TYPEATTR* a = nullptr;
  ITypeInfo* info_;
};

// The first name is the member's own and the parameter names follow in order. The buffer has room
// for eight, so a member with more than seven parameters would be cut short. Each BSTR belongs to
// the caller and is freed once copied.
std::vector<std::u16string> Names(ITypeInfo* info, MEMBERID id) {
  BSTR names[8] = {};
  UINT count = 0;
  EXPECT_EQ(info->GetNames(id, names, 8, &count), S_OK);
  std::vector<std::u16string> out;
  for (UINT i = 0; i < count; ++i) {
    out.emplace_back(names[i]);
    SysFreeString(names[i]);
  }
  return out;
}

// The sample's tables written to a library file, loaded back, and read as type information.
class TypeInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The aliasing constructor with an empty owner gives a pointer that never deletes what it
    // points to, which is needed because the table is a static object.
    std::shared_ptr<const com::LibraryDesc> types(std::shared_ptr<const com::LibraryDesc>(),
                                                  &sample::Library());
    Write(File(), com::FormatTypeLibFile({com::TypeLibraryOf(types, SYS_WIN64, 0)}));
    ASSERT_EQ(LoadTypeLib(W(File()).c_str(), &library_), S_OK);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when no library may have been loaded.
    if (library_)
      library_->Release();
  }
  std::string File() const { return root_.path() + "/sample.tlb"; }
  // Returns a reference the caller must release, or null with a reported failure when the id is
  // unknown.
  ITypeInfo* Type(REFGUID guid) {
    ITypeInfo* info = nullptr;
    EXPECT_EQ(library_->GetTypeInfoOfGuid(guid, &info), S_OK);
    return info;
  }

  tsl::testing::ScopedMachineRoot root_;
  ITypeLib* library_ = nullptr;
};

TEST_F(TypeInfoTest, InterfacesMembersAndParameters) {
  // Two interfaces, one enumeration and one class. They are numbered in that order, and later
  // checks use the numbers directly, such as 2 for SampleMode.
  ASSERT_EQ(library_->GetTypeInfoCount(), 4u);
  const TYPEKIND kinds[] = {TKIND_INTERFACE, TKIND_DISPATCH, TKIND_ENUM, TKIND_COCLASS};
  for (UINT i = 0; i < 4; ++i) {
    TYPEKIND kind{};
    ASSERT_EQ(library_->GetTypeInfoType(i, &kind), S_OK);
    EXPECT_EQ(kind, kinds[i]) << i;
  }
  TYPEKIND kind{};
  EXPECT_EQ(library_->GetTypeInfoType(4, &kind), TYPE_E_ELEMENTNOTFOUND);

  const com::InterfaceDesc& table = sample::Library().interfaces[0];
  ITypeInfo* info = Type(table.iid);
  ASSERT_NE(info, nullptr);
  {
    TypeAttr attr(info);
    EXPECT_EQ(attr.a->typekind, TKIND_INTERFACE);
    // One function for each table row, so the get and the put of a property count as two.
    EXPECT_EQ(attr.a->cFuncs, table.members.size());
    EXPECT_TRUE(attr.a->wTypeFlags & TYPEFLAG_FDUAL);
  }
  // Add(a, [optional b = 10]) as long.
  FUNCDESC* add = nullptr;
  // Functions are fetched by position from 0, not by dispid: position 0 holds the member whose
  // memid is 1.
  ASSERT_EQ(info->GetFuncDesc(0, &add), S_OK);
  EXPECT_EQ(add->memid, 1);
  EXPECT_EQ(add->invkind, INVOKE_FUNC);
  ASSERT_EQ(add->cParams, 2);
  EXPECT_EQ(add->cParamsOpt, 1);
  // The function returns the long itself. It does not return an HRESULT with an extra out
  // parameter, which is why cParams stays at 2.
  EXPECT_EQ(add->elemdescFunc.tdesc.vt, VT_I4);
  EXPECT_FALSE(add->lprgelemdescParam[0].paramdesc.wParamFlags & PARAMFLAG_FOPT);
  const PARAMDESC& b = add->lprgelemdescParam[1].paramdesc;
  EXPECT_TRUE(b.wParamFlags & PARAMFLAG_FHASDEFAULT);
  // The table keeps the default as the text "10"; here it has become a value of the parameter's
  // own type.
  EXPECT_EQ(b.varDefaultValue.vt, VT_I4);
  EXPECT_EQ(b.varDefaultValue.lVal, 10);
  info->ReleaseFuncDesc(add);
  // The put of Mode takes the enumeration as its last parameter.
  FUNCDESC* mode = nullptr;
  ASSERT_EQ(info->GetFuncDesc(5, &mode), S_OK);
  EXPECT_EQ(mode->invkind, INVOKE_PROPERTYPUT);
  ASSERT_EQ(mode->cParams, 1);
  EXPECT_EQ(mode->lprgelemdescParam[0].tdesc.vt, VT_I4);
  // The enumeration is passed as a plain long, and the reference 2 is the position of SampleMode
  // among the library's types.
  EXPECT_EQ(mode->lprgelemdescParam[0].tdesc.hreftype, 2u);
  info->ReleaseFuncDesc(mode);
  FUNCDESC* none = nullptr;
  // The count is one past the last valid position.
  EXPECT_EQ(info->GetFuncDesc(static_cast<UINT>(table.members.size()), &none),
            TYPE_E_ELEMENTNOTFOUND);

  EXPECT_EQ(Names(info, 1), std::vector<std::u16string>({u"Add", u"a", u"b"}));
  // Lookup ignores case. The first name is the member and the others are its parameters, which get
  // their position from 0 as id.
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"ADD"), const_cast<LPOLESTR>(u"B")};
  MEMBERID ids[2] = {};
  EXPECT_EQ(info->GetIDsOfNames(names, 2, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 1);  // the position of b
  names[1] = const_cast<LPOLESTR>(u"c");
  // One unknown name fails the call, yet the ids are still filled in: Add keeps 1 and the unknown
  // "c" is marked DISPID_UNKNOWN.
  EXPECT_EQ(info->GetIDsOfNames(names, 2, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  BSTR name = nullptr;
  // MEMBERID_NIL asks for the name of the type itself, not of one of its members.
  EXPECT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"ISample");
  SysFreeString(name);

  ITypeLib* container = nullptr;
  // Starts at a value the call should not return, so the 0 checked below must have been written by
  // it.
  UINT index = 9;
  ASSERT_EQ(info->GetContainingTypeLib(&container, &index), S_OK);
  EXPECT_EQ(index, 0u);
  TLIBATTR* lib = nullptr;
  ASSERT_EQ(container->GetLibAttr(&lib), S_OK);
  EXPECT_EQ(lib->guid, sample::Library().libid);
  container->ReleaseTLibAttr(lib);
  container->Release();
  info->Release();
}

TEST_F(TypeInfoTest, EnumerationsAndCoclasses) {
  ITypeInfo* enumeration = nullptr;
  ASSERT_EQ(library_->GetTypeInfo(2, &enumeration), S_OK);
  VARDESC* value = nullptr;
  // Position 2 is the third value, SM_AUTO, whose number is 7. The Names call below shows that the
  // position also serves as its member id.
  ASSERT_EQ(enumeration->GetVarDesc(2, &value), S_OK);
  EXPECT_EQ(value->varValue.lVal, 7);
  enumeration->ReleaseVarDesc(value);
  EXPECT_EQ(Names(enumeration, 2), std::vector<std::u16string>({u"SM_AUTO"}));
  EXPECT_EQ(enumeration->GetVarDesc(3, &value), TYPE_E_ELEMENTNOTFOUND);
  enumeration->Release();

  ITypeInfo* coclass = Type(sample::kClsid);
  ASSERT_NE(coclass, nullptr);
  {
    TypeAttr attr(coclass);
    EXPECT_EQ(attr.a->typekind, TKIND_COCLASS);
    // The default interface ISample at position 0 and the event interface at position 1.
    EXPECT_EQ(attr.a->cImplTypes, 2);
  }
  HREFTYPE source = 0;
  INT flags = 0;
  // Gives a reference number, not a type; GetRefTypeInfo below turns it into the event interface.
  ASSERT_EQ(coclass->GetRefTypeOfImplType(1, &source), S_OK);
  ASSERT_EQ(coclass->GetImplTypeFlags(1, &flags), S_OK);
  // Both flags are needed: a client looking for the interface to advise on searches for the
  // default source.
  EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
  ITypeInfo* events = nullptr;
  ASSERT_EQ(coclass->GetRefTypeInfo(source, &events), S_OK);
  {
    TypeAttr attr(events);
    EXPECT_EQ(attr.a->typekind, TKIND_DISPATCH);
    EXPECT_EQ(attr.a->guid, sample::kEventsIid);
  }
  events->Release();
  EXPECT_EQ(coclass->GetRefTypeOfImplType(2, &source), TYPE_E_ELEMENTNOTFOUND);
  coclass->Release();
  ITypeInfo* missing = nullptr;
  // IDispatch is known to the platform but is not one of this library's types, so the search must
  // not go beyond the library.
  EXPECT_EQ(library_->GetTypeInfoOfGuid(IID_IDispatch, &missing), TYPE_E_ELEMENTNOTFOUND);
}

// A table-driven object answers its type information from its own tables.
TEST(TypeInfo, ObjectsAnswerTheirInterface) {
  // No library file is loaded here, so the answers have to come from the tables compiled into the
  // object.
  IDispatch* object = sample::NewSample();
  UINT count = 0;
  ASSERT_EQ(object->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  ASSERT_EQ(object->GetTypeInfo(0, 0, &info), S_OK);
  {
    TypeAttr attr(info);
    EXPECT_EQ(attr.a->guid, sample::Library().interfaces[0].iid);
  }
  info->Release();
  // There is one type information, at index 0, so index 1 is already out of range.
  EXPECT_EQ(object->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
  object->Release();
}

TEST(TypeLibFile, RefusesMalformedTypeSections) {
  const std::string head = "TSLTLB 1\n[library]\nlibid={0BE35203-8F91-11CE-9DE3-00AA004BB851}\n";
  const std::string iface = "[interface]\niid={0BE35203-8F91-11CE-9DE3-00AA004BB851}\n";
  std::vector<com::TypeLibrary> libraries;
  // The valid text comes first: it shows that head and iface are accepted, so the refusals below
  // come from what is added to them.
  ASSERT_TRUE(com::ParseTypeLibFile(
      head + iface + "member=-4|get|_NewEnum|unknown||1\n" + "param=x|long||1|a|b\n", &libraries));
  ASSERT_TRUE(libraries[0].types);
  EXPECT_EQ(libraries[0].types->interfaces[0].members[0].dispid, DISPID_NEWENUM);
  // The default is the last field of a param line and takes the rest of it, so "a|b" keeps its bar
  // instead of being split.
  EXPECT_EQ(libraries[0].types->interfaces[0].members[0].params[0].default_value, u"a|b");
  // Each of the 65 parameter lines is valid by itself, so the refusal must come from their number.
  const std::string too_many_params = [&] {
    std::string text = head + iface + "member=1|method|M|void||0\n";
    for (int i = 0; i < 65; ++i)
      text += "param=p|long||0|\n";
    return text;
  }();
  for (const std::string& bad : {
           std::string("TSLTLB 1\n") + iface,             // a type outside a library
           head + "[interface]\nname=I\n",                // no iid
           head + iface + "[interface]\nname=J\n",        // the last without iid
           head + "[coclass]\nname=C\n",                  // no clsid
           head + "[struct]\n",                           // an unknown section
           head + iface + "dispatch=2\n",                 // not a flag
           head + iface + "param=p|long||0|\n",           // a parameter before a member
           head + iface + "member=1|call|M|void||0\n",    // an unknown kind
           head + iface + "member=1|method|M|text||0\n",  // an unknown type
           head + iface + "member=1|method|M|void|\n",    // too few fields
           head + iface + "member=x|method|M|void||0\n",  // a dispid that is no number
           head + iface + "member=1|method|M|void||0\nparam=p|void||0|\n",  // a void parameter
           head + "[enum]\nvalue=A|one\n",  // a value that is no number
           too_many_params,
       }) {
    // The vector is reused and still holds earlier results, so the return value is what gets
    // checked.
    EXPECT_FALSE(com::ParseTypeLibFile(bad, &libraries)) << bad;
  }
}

TEST_F(TypeLibTest, LoadRegTypeLibTakesTheRegisteredPath) {
  const std::string module = File("tool");
  ITypeLib* first = Load(module);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(RegisterTypeLib(first, W(module).c_str(), nullptr), S_OK);
  // Released before the lookup, so the library found next has to be loaded through the registered
  // path.
  first->Release();
  ITypeLib* found = nullptr;
  // Locale 0 serves any locale; a higher minor of the same major serves a lower one.
  ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0x0409, &found), S_OK);
  EXPECT_EQ(Attributes(found).guid, kLibId);
  found->Release();
  // Version 1.0 is registered, so neither another major (2.0) nor a higher minor (1.1) can be
  // served by it.
  EXPECT_EQ(LoadRegTypeLib(kLibId, 2, 0, 0, &found), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(LoadRegTypeLib(kLibId, 1, 1, 0, &found), TYPE_E_LIBNOTREGISTERED);
  // Version 1.a, registered for 32-bit clients only, names library 2 of the module: taken
  // before 1.0.
  HKEY key = nullptr;
  // The locale key is hexadecimal without leading zeros: 0x0409 becomes 409, just as minor 10
  // becomes a.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, W(std::string(kKey) + "\\1.a\\409\\win32").c_str(),
                            0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  std::u16string path = W(module + "\\2");
  // The size is in bytes and includes the terminator, hence one extra character before multiplying
  // by two.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                 static_cast<DWORD>((path.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  // The request is again for 1.0, but 1.a has the same major and the higher minor, 10 against 0,
  // so it wins.
  ASSERT_EQ(LoadRegTypeLib(kLibId, 1, 0, 0x0409, &found), S_OK);
  // In this module minor 10 belongs to the second library, so the check also shows that the \2 in
  // the registered path was followed.
  EXPECT_EQ(Attributes(found).wMinorVerNum, 10);
  found->Release();
}

}  // namespace
