#include "engine/api/UserProfiles.h"

#include <vector>

#include "driver/shared/FileNames.h"
#include "driver/shared/ProductSettings.h"
#include "engine/api/Objects.h"
#include "engine/api/Profile.h"
#include "engine/zip/Zip.h"
#include "platform/com/Com.h"
#include "platform/kernel/Module.h"
#include "platform/shell/Files.h"
#include "platform/shell/Folders.h"
#include "platform/shell/Path.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"

namespace engine {

namespace {

constexpr size_t kPathField = 260;  // characters of "ProfilePath", terminator included

// Records the folder as "ProfilePath": the text NUL-terminated in a zeroed 260-character field.
bool StoreProfilePath(const std::u16string& folder) {
  if (folder.size() >= kPathField) {
    return false;
  }
  std::vector<char16_t> field(kPathField, u'\0');
  folder.copy(field.data(), folder.size());
  return WriteProductSetting(u"ProfilePath", field.data(),
                             static_cast<DWORD>(field.size() * sizeof(char16_t)), false) != FALSE;
}

VARIANT Variant(LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = value;
  return v;
}

// Takes the object a property returns (a reference is kept by the driver).
std::unique_ptr<com::DispatchDriver> Object(com::DispatchDriver& from,
                                            const char16_t* name,
                                            const std::vector<VARIANT>& args) {
  VARIANT v;
  VariantInit(&v);
  if (from.Get(name, args, &v) != S_OK || v.vt != VT_DISPATCH || v.pdispVal == nullptr) {
    VariantClear(&v);
    return nullptr;
  }
  auto object = std::make_unique<com::DispatchDriver>(v.pdispVal);
  VariantClear(&v);
  return object;
}

// Loads the profile file into the printer's per-user defaults through the automation objects,
// as a client would: root, printer, ProfileEx(pm_dpus), Load.
bool LoadDefaultProfile(const std::u16string& printer, const std::u16string& profile_file) {
  void* raw = nullptr;
  if (TSL::API::CreateAPIWrapper(IID_IDispatch, &raw) != S_OK || raw == nullptr) {
    return false;
  }
  com::DispatchDriver root(static_cast<IDispatch*>(raw));
  static_cast<IDispatch*>(raw)->Release();
  VARIANT name;
  VariantInit(&name);
  name.vt = VT_BSTR;
  name.bstrVal = SysAllocString(printer.c_str());
  auto printer_object = Object(root, u"Printers", {name});
  VariantClear(&name);
  if (!printer_object) {
    return false;
  }
  auto profile = Object(*printer_object, u"ProfileEx", {Variant(TSL::API::kProfilePerUser)});
  if (!profile) {
    return false;
  }
  VARIANT path;
  VariantInit(&path);
  path.vt = VT_BSTR;
  path.bstrVal = SysAllocString(profile_file.c_str());
  VARIANT result;
  VariantInit(&result);
  // S_FALSE: the file was read but the spooler did not take the settings.
  const HRESULT hr = profile->Call(u"Load", {path}, &result);
  VariantClear(&path);
  VariantClear(&result);
  return hr == S_OK;
}

}  // namespace

bool UnzipProfiles(const std::u16string& archive, const std::u16string& target) {
  Zlib::Zip zip(archive);
  return zip.ExtractAll(u"*.*", target).ok();
}

long SetupUserProfilesFrom(const std::string& engine_folder, const std::u16string& printer) {
  char16_t app_data[MAX_PATH] = {};
  // The application-data folder always exists on a desktop; a fresh home here may lack it.
  if (SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                       app_data) < 0) {
    return 0;
  }
  const std::u16string folder =
      win::WidePath(win::NativePath(std::u16string(app_data) + u"\\TSL Profiles"));
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return 0;
  }
  if (!StoreProfilePath(folder)) {
    return 0;
  }
  const std::u16string engine = win::WidePath(engine_folder);
  // The second step runs whatever the first gave.
  const bool unpacked = UnzipProfiles(engine + u"/" + kProfilesArchive, folder);
  const bool loaded = LoadDefaultProfile(printer, engine + u"/" + kDefaultProfileFile);
  return unpacked && loaded ? 1 : 0;
}

long EngineSetupUserProfiles(const std::u16string& printer) {
  char16_t program[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    return 0;
  }
  const std::string path = win::NativePath(std::u16string_view(program, length));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return 0;
  }
  return SetupUserProfilesFrom(path.substr(0, slash), printer);
}

}  // namespace engine
