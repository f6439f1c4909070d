// The processor's link with the engine: the automation session, each rule's conversion
// settings written into the printer's profile, each document's page size and output name, the
// spooler queue throttle, and the event sink that feeds the job tracking.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "hotfolder/processor/engine/EngineApi.h"
#include "hotfolder/processor/engine/EngineProcess.h"
#include "hotfolder/processor/engine/UserSettingsSwap.h"
#include "hotfolder/processor/tracking/JobTracking.h"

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
  // Waits for the printer's queue to drain (at most `drain_ms`), lets go of the engine, ends the
  // engine COM started for this processor, and gives the user's own settings back.
  void FreeEngine(int drain_ms = 10000);
  // Writes back the user's settings as they were before the processor first changed them (also
  // those a killed processor left changed); true when there was nothing to write back or all of
  // it went back.
  bool RestoreUserSettings();

 private:
  std::unique_ptr<TAutoObject> Profile();
  // Waits in 500 ms steps while `count` answers 20 or more; false when the processor stops.
  bool WaitForQueue(const std::function<int()>& count);

  // Logs a failed set-up of the current rule as an error once per failure episode; repeats
  // of the same failure go to the debug log only.
  void LogSetupError(const String& message);
  // Saves the user's settings before the processor's first change (starting the engine is one:
  // it writes the printer profile's options over the user's "Log" and "TempPath"). False, with
  // the reason logged once, when they could not be saved: then nothing may be changed.
  bool SaveUserSettings();

  // Ends the engines a killed processor of this account left running.
  void EndOrphanedEngines();

  TUserSettingsSwap swap_{TUserSettingsSwap::DefaultFile()};
  TEngineRecord engines_{TEngineRecord::DefaultFile()};
  bool save_error_logged_ = false;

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
