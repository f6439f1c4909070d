// The user's own settings that the processor's jobs change: the engine's per-user "Log" and
// "TempPath" and the default printer. They are saved, as raw bytes or as absent, in a file synced
// to disk before the processor changes any of them, and written back exactly when the processor
// lets go of the engine. The printer's settings are not the user's to change: the processor's
// session takes a per-user device mode of its own from the spooler, which its profile changes
// write, so that the user's other sessions print with their own settings meanwhile; it is given
// up with the rest. A save left by a processor that was killed is given back by the next start:
// the file stays until everything went back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sg {

class TUserSettingsSwap {
 public:
  // `file`: where the save lives while the processor's settings are in force.
  explicit TUserSettingsSwap(std::string file) : file_(std::move(file)) {}

  // $HOME/.local/state/sluicegate/user-settings, beside the document journal.
  static std::string DefaultFile();

  // Whether a save is held (this run's, or one a killed run left).
  bool Held() const;
  // Saves the user's settings of `printer`, unless a save is held already: that one holds the
  // user's values and is kept; then makes sure that the processor's session has a device mode of
  // its own. False with the reason when either failed; the processor then must change nothing.
  bool Save(const std::u16string& printer, std::string* error);
  // Writes back what the save holds and removes it. True when nothing was held or everything
  // went back; otherwise the save stays for the next try.
  bool Restore(std::string* error);

  // What a save holds; public for tests.
  struct Value {
    std::u16string key, name;  // below HKEY_CURRENT_USER
    bool present = false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
  };
  struct Saved {
    std::u16string printer;
    // The session took a device mode of its own, given up by Restore.
    bool session_devmode = false;
    // What an older save holds instead: the user's device mode, written back by Restore.
    bool devmode_present = false;
    std::vector<uint8_t> devmode;
    std::vector<Value> values;
  };
  static std::string Encode(const Saved& saved);
  static bool Decode(const std::string& text, Saved* saved);

 private:
  bool WriteSave(const std::u16string& printer, std::string* error);
  bool WriteDurably(const std::string& text, std::string* error);
  std::string file_;
};

}  // namespace sg
