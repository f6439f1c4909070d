// Type libraries: the file reader, loading by module path and number, and the registration
// keys below HKCR\TypeLib read back through the registry.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com/TypeLib.h"
#include "platform/com/TypeLibFile.h"
#include "platform/registry/Registry.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace {

constexpr GUID kLibId = {0x0BE35203,
                         0x8F91,
                         0x11CE,
                         {0x9D, 0xE3, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
constexpr char kKey[] = "TypeLib\\{0BE35203-8F91-11CE-9DE3-00AA004BB851}";

std::string Data(const std::string& name) {
  const char* dir = std::getenv("TSL_TEST_DATA");
  return tsl::testing::ReadFile(std::string(dir ? dir : "tests/data") + "/platform/com/" + name);
}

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
  DWORD size = sizeof(value) - 2, type = 0;
  LSTATUS status =
      RegQueryValueExW(handle, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(handle);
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
  ASSERT_TRUE(com::ParseTypeLibFile(com::FormatTypeLibFile(libraries), &again));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].attributes.guid, libraries[1].attributes.guid);
  EXPECT_EQ(again[0].doc, libraries[0].doc);

  const std::string id = "libid={0BE35203-8F91-11CE-9DE3-00AA004BB851}\n";
  const std::string many = [&] {
    std::string text = "TSLTLB 1\n";
    for (int i = 0; i < 257; ++i)
      text += "[library]\n" + id;
    return text;
  }();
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
    EXPECT_FALSE(com::ParseTypeLibFile(bad, &libraries)) << bad.substr(0, 80);
  }
}

class TypeLibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A module (not a library file itself) with its libraries beside it.
    Write(File("Tool"), std::string("\x7f"
                                    "ELF\2\1\1",
                                    7));
    Write(File("Tool.tlb"), Data("two-libraries.tlb"));
  }
  ITypeLib* Load(const std::string& path, HRESULT expected = S_OK) {
    ITypeLib* library = nullptr;
    EXPECT_EQ(LoadTypeLib(W(path).c_str(), &library), expected) << path;
    return library;
  }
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
  EXPECT_EQ(first->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"TslCoreLib");
  EXPECT_EQ(SysStringLen(doc), 29u);
  SysFreeString(name);
  SysFreeString(doc);
  EXPECT_EQ(first->GetDocumentation(0, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
  void* unknown = nullptr;
  EXPECT_EQ(first->QueryInterface(IID_IUnknown, &unknown), S_OK);
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(first->Release(), 0u);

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
  ASSERT_EQ(RegisterTypeLib(first, W(module).c_str(), nullptr), S_OK);
  ASSERT_EQ(RegisterTypeLib(second, W(module + "\\2").c_str(), u"C:\\help"), S_OK);
  const std::string one = std::string(kKey) + "\\1.0";
  EXPECT_EQ(Default(one), "Tessaline engine type library");
  EXPECT_EQ(Default(one + "\\0\\win64"), module);
  EXPECT_EQ(Default(one + "\\FLAGS"), "8");
  EXPECT_EQ(Default(one + "\\HELPDIR"), root_.path());
  // Versions are hexadecimal; without a help string the name is the title.
  const std::string two = "TypeLib\\{0BE35204-8F91-11CE-9DE3-00AA004BB851}\\2.a";
  EXPECT_EQ(Default(two), "TslCoreLib2");
  EXPECT_EQ(Default(two + "\\0\\win64"), module + "\\2");
  EXPECT_EQ(Default(two + "\\HELPDIR"), "C:\\help");

  // Another platform of the same version stays when one is removed.
  HKEY win32 = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, W(one + "\\0\\win32").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &win32, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(win32);
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_WIN64), S_OK);
  EXPECT_EQ(Default(one + "\\0\\win64"), "<none>");
  EXPECT_NE(Default(one + "\\FLAGS"), "<none>");
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_WIN32), S_OK);
  EXPECT_EQ(Default(kKey), "<none>");
  EXPECT_EQ(UnRegisterTypeLib(kLibId, 1, 0, 0, SYS_WIN32), TYPE_E_REGISTRYACCESS);

  TLIBATTR attributes = Attributes(second);
  EXPECT_EQ(UnRegisterTypeLib(attributes.guid, attributes.wMajorVerNum, attributes.wMinorVerNum,
                              attributes.lcid, attributes.syskind),
            S_OK);
  EXPECT_EQ(Default("TypeLib\\{0BE35204-8F91-11CE-9DE3-00AA004BB851}"), "<none>");
  first->Release();
  second->Release();
}

TEST(Bstr, KeepsItsLengthAndTerminator) {
  BSTR text = SysAllocStringLen(u"ab\0cd", 5);
  EXPECT_EQ(SysStringLen(text), 5u);
  EXPECT_EQ(text[5], u'\0');
  SysFreeString(text);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

}  // namespace
