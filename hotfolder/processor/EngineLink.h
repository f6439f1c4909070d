// The processor's link with the engine: the automation session, each rule's conversion
// settings written into the printer's profile, each document's page size and output name, the
// spooler queue throttle, and the event sink that feeds the job tracking.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "hotfolder/processor/EngineApi.h"
#include "hotfolder/processor/JobTracking.h"

namespace sg {

class TProcessor;

// Colour space values of the rule's colour depth index 0..5; other values pass unchanged.
int32_t ColorSpaceOfDepth(int32_t depth);
// The profile's name of a format object ("BMP" ... "PDF"); empty for an unknown id.
const char16_t* FormatObjectName(int32_t format);

class TEngineLink {
 public:
  explicit TEngineLink(TProcessor& processor) : p_(processor) {}
  ~TEngineLink();

  bool ConnectEngineApi();
  // False when the engine cannot be reached or a setting fails: the rule waits for the next
  // cycle. An unreachable engine is logged once until it answers again, and a rule's failing
  // set-up once until it succeeds again (each error line is also mailed).
  bool SetupEngineProfile();
  // Page size and orientation of the current rule's page fields, and the output file name.
  void SetPageParams(const String& path);
  void CheckSpoolerQueue();
  // The event sink's own session and printer, bound to the tracking list.
  bool CreateEventSink(TProcessedFilesList* list, String* error);
  // Gives the user's own profile values and default printer back (once the printer's queue
  // has drained, waiting at most `drain_ms`), then lets go of the engine.
  void FreeEngine(int drain_ms = 10000);
  // Writes back the profile values, the user's engine settings "Log" and "TempPath" and the
  // default printer as they were before the processor first changed them; true when there was
  // nothing to write back or all of it went back.
  bool RestoreUserSettings();

 private:
  std::unique_ptr<TAutoObject> Profile();
  // Waits in 500 ms steps while `count` answers 20 or more; false when the processor stops.
  bool WaitForQueue(const std::function<int()>& count);

  // Logs a failed set-up of the current rule as an error once per failure episode; repeats
  // of the same failure go to the debug log only.
  void LogSetupError(const String& message);
  // Keeps the user's value of a profile field before the processor writes its own: kind 'i'
  // (integer), 'd' (double), 's' (text), 'b' (boolean); only the first value counts.
  void Remember(TAutoObject& object, const String& path, const String& name, char kind);
  // Keeps the current user's engine settings "Log" and "TempPath" (type and bytes, or their
  // absence): a profile write through the engine also writes them, and the user's values
  // override the profile's later.
  void RememberEngineSettings();
  bool RestoreEngineSettings();

  struct SavedValue {
    String path, name;
    char kind = 'i';
    int32_t number = 0;
    double real = 0;
    String text;
  };
  std::vector<SavedValue> saved_;
  struct SavedSetting {
    String name;
    bool present = false;
    uint32_t type = 0;
    std::vector<uint8_t> data;
  };
  std::vector<SavedSetting> saved_settings_;
  bool settings_saved_ = false;
  bool default_printer_saved_ = false;
  String user_default_printer_;

  TProcessor& p_;
  TAPIWrapper api_;
  std::unique_ptr<TAutoObject> printer_;
  bool unreachable_logged_ = false;
  // The rules (by name) whose set-up failed, with the error last logged for each.
  std::map<String, String> setup_errors_;

  TProcessedFilesList* sink_list_ = nullptr;
  bool connected_once_ = false;
  TAPIWrapper sink_api_;
  std::unique_ptr<TPrinter> sink_printer_;
};

}  // namespace sg
