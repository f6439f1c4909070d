/*
 * Copies a few per-user registry values into a text file, has the spooler give the session a
 * device mode of its own, and later undoes both. Save writes the file first and sends the spooler
 * command second, so a process that dies in between leaves a file that Restore can work from. The
 * file on disk is the only state kept between calls: while it exists Save writes no new one, and
 * Restore removes it once every step has succeeded or when it cannot be decoded. Encode and Decode
 * share one line format and must change together.
 */
#include "hotfolder/processor/engine/UserSettingsSwap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "hotfolder/processor/journal/DocJournal.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Descriptor.h"
#include "platform/win/HexText.h"
#include "platform/win/Status.h"

namespace sg {

namespace {

// The per-user values the processor's work writes: the engine's own two (a profile write
// through the engine writes "Log", and both override the profile's options later) and the
// default printer, which the engine keeps as win.ini's "device".
struct ValueName {
  const char16_t* key;
  const char16_t* name;
};
// WriteSave reads this table, but Restore goes by the keys and names stored in the save, so a
// change here does not alter what an existing save gives back.
constexpr ValueName kValues[] = {
    {u"Software\\Norvane\\Tessaline", u"Log"},
    {u"Software\\Norvane\\Tessaline", u"TempPath"},
    {u"Software\\Microsoft\\Windows NT\\CurrentVersion\\Windows", u"Device"},
};
// No setting the engine or the spooler writes is larger; a larger one is no save of ours.
constexpr DWORD kMaxValueBytes = 64 * 1024;
constexpr size_t kMaxDevModeBytes = 1u << 20;
// Hex doubles the size: a device mode at its 1 MiB limit takes 2 MiB of text and three values at
// 64 KiB take 384 KiB, so the largest save still fits.
constexpr size_t kMaxFileBytes = 4u << 20;
// Decode compares the first line with this exactly. A save with another first line is refused, and
// Restore then removes it.
constexpr char kMagic[] = "sluicegate-user-settings 1";

// Empty data becomes "-" because Decode splits lines at blanks: an empty word would vanish and the
// next word would be taken in its place.
std::string Hex(const uint8_t* data, size_t size) {
  return size == 0 ? "-" : win::HexOf(data, size);
}

// Each UTF-16 unit is stored low byte first, so 'L' (0x004C) becomes the bytes 4C 00. UnhexText
// joins them in the same order.
std::string Hex(const std::u16string& text) {
  std::vector<uint8_t> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  return Hex(bytes.data(), bytes.size());
}

bool Unhex(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  if (text == "-")
    return true;
  std::string bytes;
  if (!win::BytesOfHex(text, &bytes))
    return false;
  out->assign(bytes.begin(), bytes.end());
  return true;
}

bool UnhexText(const std::string& text, std::u16string* out) {
  std::vector<uint8_t> bytes;
  // An odd number of bytes cannot be whole UTF-16 units; refusing it here also keeps bytes[i + 1]
  // in range below.
  if (!Unhex(text, &bytes) || bytes.size() % 2 != 0)
    return false;
  out->clear();
  for (size_t i = 0; i < bytes.size(); i += 2)
    out->push_back(static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8));
  return true;
}

std::string Reason(const char* what, DWORD code) {
  return std::string(what) + " (error " + std::to_string(code) + ")";
}

// Sends one of the spooler's session commands for the printer. A printer that is not
// installed has no device modes to keep apart.
bool SessionCommand(const std::u16string& name, DWORD command, std::string* error) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(name.c_str(), &printer, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_INVALID_PRINTER_NAME)
      return true;
    *error = Reason("cannot open the printer", code);
    return false;
  }
  const bool ok = SetPrinterW(printer, 0, nullptr, command);
  // The error code is fetched before ClosePrinter, which may replace it.
  const DWORD code = GetLastError();
  ClosePrinter(printer);
  if (!ok)
    *error = Reason(command == TSL_PRINTER_CONTROL_SESSION_DEVMODE
                        ? "cannot give the processor's session a device mode of its own"
                        : "cannot give the session's own device mode up",
                    code);
  return ok;
}

// A save made before sessions took device modes of their own holds the user's: it goes back.
bool WriteDevMode(const TUserSettingsSwap::Saved& saved, std::string* error) {
  HANDLE printer = nullptr;
  if (!OpenPrinterW(saved.printer.c_str(), &printer, nullptr)) {
    const DWORD code = GetLastError();
    // A printer removed since took its device modes with it.
    if (code == ERROR_INVALID_PRINTER_NAME)
      return true;
    *error = Reason("cannot open the printer", code);
    return false;
  }
  // SetPrinterW takes a pointer to non-const data, so it is given a copy and the save stays as
  // decoded.
  std::vector<uint8_t> devmode = saved.devmode;
  PRINTER_INFO_9W info{saved.devmode_present ? reinterpret_cast<DEVMODEW*>(devmode.data())
                                             : nullptr};
  const bool ok = SetPrinterW(printer, 9, reinterpret_cast<LPBYTE>(&info), 0);
  const DWORD code = GetLastError();
  ClosePrinter(printer);
  if (!ok)
    *error = Reason("cannot write the printer's device mode", code);
  return ok;
}

// A missing key or value is a valid answer, not a failure: `present` stays false and the result is
// true. WriteValue later turns that into a deletion.
bool ReadValue(TUserSettingsSwap::Value* v, std::string* error) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, v->key.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND)
    return true;
  if (status != ERROR_SUCCESS) {
    *error = Reason("cannot open a registry key", status);
    return false;
  }
  DWORD type = 0, size = 0;
  status = RegQueryValueExW(key, v->name.c_str(), nullptr, &type, nullptr, &size);
  if (status == ERROR_SUCCESS && size <= kMaxValueBytes) {
    v->data.resize(size);
    status = RegQueryValueExW(key, v->name.c_str(), nullptr, &type, v->data.data(), &size);
    // The value may have shrunk between the two queries, so the buffer is cut to what was read. If
    // it grew, the second query fails, `size` may exceed the buffer, and the minimum keeps the
    // resize from enlarging it.
    v->data.resize(std::min<size_t>(size, v->data.size()));
  } else if (status == ERROR_SUCCESS) {
    // An oversized value counts as a read error, so that Save fails instead of keeping a truncated
    // copy.
    status = ERROR_MORE_DATA;
  }
  RegCloseKey(key);
  if (status == ERROR_FILE_NOT_FOUND)
    return true;
  if (status != ERROR_SUCCESS) {
    *error = Reason("cannot read a registry value", status);
    return false;
  }
  v->present = true;
  v->type = type;
  return true;
}

bool WriteValue(const TUserSettingsSwap::Value& v, std::string* error) {
  HKEY key = nullptr;
  // Only a value that was present may create its key. For an absent one the key is merely opened,
  // since creating it would leave the user an empty key that was not there before.
  LSTATUS status = v.present
                       ? RegCreateKeyExW(HKEY_CURRENT_USER, v.key.c_str(), 0, nullptr, 0,
                                         KEY_SET_VALUE, nullptr, &key, nullptr)
                       : RegOpenKeyExW(HKEY_CURRENT_USER, v.key.c_str(), 0, KEY_SET_VALUE, &key);
  if (status == ERROR_FILE_NOT_FOUND && !v.present)
    return true;
  if (status == ERROR_SUCCESS) {
    status = v.present ? RegSetValueExW(key, v.name.c_str(), 0, v.type, v.data.data(),
                                        static_cast<DWORD>(v.data.size()))
                       : RegDeleteValueW(key, v.name.c_str());
    RegCloseKey(key);
  }
  // A value that is already gone is what an absent entry asks for. This also lets a repeated
  // Restore succeed on entries deleted by an earlier try.
  if (status == ERROR_SUCCESS || (status == ERROR_FILE_NOT_FOUND && !v.present))
    return true;
  *error = Reason("cannot write a registry value", status);
  return false;
}

// Syncing the file alone does not make its directory entry durable; a rename or unlink needs the
// folder synced too. This is best effort, and a folder that cannot be opened is passed over.
void SyncFolder(const std::string& folder) {
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

}  // namespace

std::string TUserSettingsSwap::DefaultFile() {
  return (std::filesystem::path(TDocJournal::DefaultFile()).parent_path() / "user-settings")
      .string();
}

// Tests only that the name exists, not that the content decodes; Restore finds that out.
bool TUserSettingsSwap::Held() const {
  struct stat st {};
  return lstat(file_.c_str(), &st) == 0;
}

std::string TUserSettingsSwap::Encode(const Saved& saved) {
  std::string text = std::string(kMagic) + "\n";
  text += "printer " + Hex(saved.printer) + "\n";
  text += "devmode " +
          (saved.session_devmode   ? std::string("session")
           : saved.devmode_present ? Hex(saved.devmode.data(), saved.devmode.size())
                                   : std::string("absent")) +
          "\n";
  for (const Value& v : saved.values) {
    text += "value " + Hex(v.key) + " " + Hex(v.name) + " ";
    // A present value has two words after its name, type and data, and an absent one has one. A
    // REG_DWORD of 1 is written as "4 01000000".
    text += v.present ? std::to_string(v.type) + " " + Hex(v.data.data(), v.data.size())
                      : std::string("absent");
    text += "\n";
  }
  return text + "end\n";
}

// Accepts a save only if the first line matches, each line up to "end" is well formed, and both
// the printer and devmode lines occurred. Value lines are not counted, so a save without any still
// decodes. `saved` may be partly filled when this returns false.
bool TUserSettingsSwap::Decode(const std::string& text, Saved* saved) {
  *saved = Saved();
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic)
    return false;
  bool printer = false, devmode = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "end")
      return printer && devmode;
    if (word == "printer") {
      std::string name;
      if (!(words >> name) || !UnhexText(name, &saved->printer))
        return false;
      printer = true;
    } else if (word == "devmode") {
      std::string bytes;
      if (!(words >> bytes))
        return false;
      // Neither "session" nor "absent" is valid hex, so the two words cannot be mistaken for
      // device mode bytes.
      saved->session_devmode = bytes == "session";
      saved->devmode_present = bytes != "absent" && !saved->session_devmode;
      if (saved->devmode_present &&
          (!Unhex(bytes, &saved->devmode) || saved->devmode.size() > kMaxDevModeBytes))
        return false;
      devmode = true;
    } else if (word == "value") {
      Value v;
      std::string key, name, type;
      if (!(words >> key >> name >> type) || !UnhexText(key, &v.key) || !UnhexText(name, &v.name))
        return false;
      if (type != "absent") {
        std::string bytes;
        char* stop = nullptr;
        // The whole word must be a number, and it must fit the 32-bit type field; unsigned long
        // may be wider, hence the range check before the cast.
        const unsigned long number = std::strtoul(type.c_str(), &stop, 10);
        if (*stop != 0 || number > 0xFFFFFFFFul || !(words >> bytes) || !Unhex(bytes, &v.data) ||
            v.data.size() > kMaxValueBytes)
          return false;
        v.present = true;
        v.type = static_cast<uint32_t>(number);
      }
      saved->values.push_back(std::move(v));
    } else {
      return false;
    }
  }
  return false;  // no "end": not a whole save
}

bool TUserSettingsSwap::WriteDurably(const std::string& text, std::string* error) {
  const std::filesystem::path folder = std::filesystem::path(file_).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  chmod(folder.c_str(), 0700);
  // The new text goes to a neighbour in the same folder, so that rename replaces the save in one
  // step: a reader finds the old file or the complete new one. O_TRUNC clears what an interrupted
  // write left there.
  const std::string fresh = file_ + ".new";
  int out = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  // The order matters: the data is synced before the rename, so the final name cannot point at
  // content that a power loss would drop. The message is built before close and unlink, which may
  // change errno.
  if (out < 0 || !win::WriteAll(out, text) || fsync(out) != 0 ||
      rename(fresh.c_str(), file_.c_str()) != 0) {
    *error = "cannot write " + file_ + ": " + std::strerror(errno);
    if (out >= 0)
      close(out);
    unlink(fresh.c_str());
    return false;
  }
  close(out);
  SyncFolder(folder.string());
  return true;
}

bool TUserSettingsSwap::Save(const std::u16string& printer, std::string* error) {
  // With a save held, the registry may already contain the processor's values; saving again would
  // record those as the user's.
  if (!Held() && !WriteSave(printer, error))
    return false;
  // Asked before every change: a spooler started again since has forgotten it.
  return SessionCommand(printer, TSL_PRINTER_CONTROL_SESSION_DEVMODE, error);
}

bool TUserSettingsSwap::WriteSave(const std::u16string& printer, std::string* error) {
  Saved saved;
  saved.printer = printer;
  // Recorded before the session has actually taken its device mode. Restore sends the give-up
  // command in either case.
  saved.session_devmode = true;
  for (const ValueName& n : kValues) {
    Value v;
    v.key = n.key;
    v.name = n.name;
    // One unreadable value abandons the save before any file is written, so no partial save can
    // exist.
    if (!ReadValue(&v, error))
      return false;
    saved.values.push_back(std::move(v));
  }
  return WriteDurably(Encode(saved), error);
}

bool TUserSettingsSwap::Restore(std::string* error) {
  int in = open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) {
    if (errno == ENOENT)
      return true;
    *error = "cannot read " + file_ + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  char chunk[65536];
  ssize_t n = 0;
  // The loop can overshoot the limit by at most one chunk, and the size check below then rejects
  // the text.
  while (text.size() <= kMaxFileBytes && (n = read(in, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<size_t>(n));
  close(in);
  Saved saved;
  if (n < 0 || text.size() > kMaxFileBytes || !Decode(text, &saved)) {
    // A save is written whole before anything changes: one that does not read is no user's
    // values and would only block the next save.
    *error = "the saved user settings " + file_ + " do not read; removed";
    unlink(file_.c_str());
    return false;
  }
  // The session's own device mode goes: its jobs follow the user's again. An older save holds
  // the user's device mode, written back after that, to the user's own. (A printer installed
  // after an older save has no device mode of the user's: its own goes.)
  bool all = SessionCommand(saved.printer, TSL_PRINTER_CONTROL_USER_DEVMODE, error);
  if (!saved.session_devmode)
    all = WriteDevMode(saved, error) && all;
  // The write stands left of `&& all`, so it runs even after an earlier failure and one bad value
  // does not hold up the others. `error` keeps the reason of the last failure.
  for (const Value& v : saved.values)
    all = WriteValue(v, error) && all;
  if (!all)
    return false;
  // Removed last, because a failed step needs the file for the next try. The sync keeps a crash
  // from bringing the entry back, which would make a later start write these values over newer
  // ones.
  unlink(file_.c_str());
  SyncFolder(std::filesystem::path(file_).parent_path().string());
  return true;
}

}  // namespace sg
