#include "platform/office/StandIns.h"

#include <unistd.h>

#include <filesystem>

#include "platform/registry/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/MachineRoot.h"

namespace fs = std::filesystem;

namespace office {
namespace {

struct Association {
  const char16_t* extension;
  const char* application;
};
// Each application named here must also be in the list of links that RegisterStandIns makes, or
// its print command would point at no file.
constexpr Association kAssociations[] = {
    {u".doc", "WINWORD.EXE"},  {u".docx", "WINWORD.EXE"},  {u".rtf", "WINWORD.EXE"},
    {u".txt", "WINWORD.EXE"},  {u".xls", "EXCEL.EXE"},     {u".xlsx", "EXCEL.EXE"},
    {u".ppt", "POWERPNT.EXE"}, {u".pptx", "POWERPNT.EXE"}, {u".vsd", "VISIO.EXE"},
};

bool WriteString(HKEY root,
                 const std::u16string& key,
                 const char16_t* name,
                 const std::u16string& value) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  // The size is in bytes and includes the terminating zero, as REG_SZ data requires: "16.0" is 5
  // units of 2 bytes, so 10.
  const LSTATUS status =
      RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

// Quotes keep paths with spaces in one argument, and switches must bring its own trailing space.
// With "/p " the result has the form "<folder>/WINWORD.EXE" /p "%1", where %1 takes the document's
// path.
std::u16string PrintCommand(const std::string& program, const char16_t* switches) {
  return u"\"" + win::Utf8ToUtf16(program) + u"\" " + switches + u"\"%1\"";
}

}  // namespace

std::string StandInFolder() {
  return win::MachineRoot() + "/office";
}

bool RegisterStandIns(const std::string& program_folder, std::string* error) {
  const std::string office = program_folder + "/tsloffice";
  const std::string pdf = program_folder + "/tslpdfprint";
  // Both programs are checked before anything is changed, so a missing one leaves the links and
  // the registry as they were.
  for (const std::string& program : {office, pdf}) {
    if (access(program.c_str(), X_OK) != 0) {
      *error = program + " is missing";
      return false;
    }
  }
  const std::string folder = StandInFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (const char* application : {"WINWORD.EXE", "EXCEL.EXE", "POWERPNT.EXE", "VISIO.EXE"}) {
    const fs::path link = fs::path(folder) / application;
    // create_symlink fails on an existing name, so a link from an earlier run goes first. It also
    // sets ec anew, so removing a link that was not there does not count as an error.
    fs::remove(link, ec);
    fs::create_symlink(office, link, ec);
    if (ec) {
      *error = "cannot make " + link.string() + ": " + ec.message();
      return false;
    }
  }
  bool ok =
      WriteString(HKEY_CLASSES_ROOT, u".pdf\\shell\\Print\\command", u"", PrintCommand(pdf, u""));
  for (const Association& a : kAssociations) {
    // Once one write has failed, ok stays false and the remaining writes are skipped.
    ok = ok &&
         WriteString(HKEY_CLASSES_ROOT, std::u16string(a.extension) + u"\\shell\\Print\\command",
                     u"", PrintCommand(folder + "/" + a.application, u"/p "));
  }
  // The installed version, and an install root for each application.
  const std::u16string base = u"Software\\Microsoft\\Office\\16.0\\";
  const std::u16string path = win::Utf8ToUtf16(folder);
  ok = ok &&
       WriteString(HKEY_LOCAL_MACHINE, base + u"Common\\ProductVersion", u"LastProduct", u"16.0");
  for (const char16_t* application : {u"Word", u"Excel", u"PowerPoint", u"Visio"})
    ok =
        ok && WriteString(HKEY_LOCAL_MACHINE, base + application + u"\\InstallRoot", u"Path", path);
  if (!ok)
    *error = "cannot write the registry";
  return ok;
}

}  // namespace office
