// The hot-folder processor's core: start-up and shut-down, the general settings and the rule
// it reads itself, and the scan cycle that walks the rules, hands each new document (vetted and
// copied by the input scanner) to a back-end through ProcessorLinks and finishes it (deleted, moved
// to "Processed", or moved to the non-converted folder). Everything runs on the main thread; the
// timer of the processor window calls MainTimerTick.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "hotfolder/processor/DocumentApplications.h"
#include "hotfolder/processor/ProcessorLinks.h"
#include "hotfolder/processor/StatusServer.h"
#include "hotfolder/processor/Wakeup.h"
#include "hotfolder/processor/handover/OutputRecord.h"
#include "hotfolder/processor/intake/InputMover.h"
#include "hotfolder/processor/intake/InputScanner.h"
#include "hotfolder/processor/journal/DocJournal.h"
#include "hotfolder/processor/log/ProcessorLog.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;
class TMsg2Send;

// The question of the first tick while the product is not configured.
inline constexpr char16_t kConfigureQuestion[] =
    u"Application is not confired yet!\n\rDo you want to configure it now?";

class TProcessor {
 public:
  explicit TProcessor(std::unique_ptr<ProcessorLinks> links);
  ~TProcessor();
  TProcessor(const TProcessor&) = delete;
  TProcessor& operator=(const TProcessor&) = delete;

  // Start-up; returns whether the general settings could be read.
  bool StartProcessor(std::function<bool()> terminate_check);
  void StopProcessor();
  bool LoadGeneralSettings(String* message);
  // True when the rule was read and its FirstStart is not set.
  bool LoadRule(const String& key);

  enum class TickResult {
    kRan,        // one scan cycle ran
    kBusy,       // a cycle is in progress: the tick is ignored
    kExit160,    // the general settings cannot be read: the program ends with code 160
    kTerminate,  // FirstStart: the question was asked, the program ends
    kClose,      // the window's terminate flag is set: the window closes
  };
  // The main timer's tick. `confirm` asks the configuration question (true for Yes).
  TickResult MainTimerTick(const std::function<bool(const String&)>& confirm = {});
  // The timer interval in milliseconds, from the last settings read.
  uint32_t TimerInterval() const { return period_ms_; }
  void SetTerminateFlag() { window_terminate_ = true; }

  void ScanCycle();
  void ProcessRule(const String& key);
  // One vetted input: copied to the work folder, the copy printed, the input finished. False
  // when it failed or was left for a later cycle.
  bool ProcessDocument(const String& path, const TOpenInput& input);
  // `copy` is the private copy the back-ends print; `path` names the input in the logs and
  // the tracking.
  bool PrintUnderWatch(const String& path, const String& copy, const TInputAccess& access);
  bool DispatchDocument(const String& path, const String& copy, const TInputAccess& access);
  void FinishProcessedDocuments();

  bool IsKnownDocument(const String& path);
  bool IsFileFree(const String& path) const { return TInputMover::IsFileFree(path); }
  // The document applications found at start-up and the extension table.
  TDocumentApplications& Apps() { return apps_; }
  const TDocumentApplications& Apps() const { return apps_; }
  using Detected = TDocumentApplications::Detected;
  Detected Applications() const { return apps_.Found(); }
  const String& PdfReaderPath() const { return apps_.PdfReaderPath(); }

  // For the back-ends and the tracking.
  void AppendFailure(std::u16string_view reason);
  const String& FailureText() const { return failure_text_; }
  void AddSucceeded(std::unique_ptr<TProcessingDoc> doc);
  void AddFailed(std::unique_ptr<TProcessingDoc> doc);
  // The engine's job that prints the input at `path` is known: the journal keeps it for a
  // restart, which gives that job's outputs to the input's owner.
  void JobKnown(const String& path, int64_t job_id);
  void SetEngineErrorSeen() { engine_error_seen_ = true; }
  void SetTerminatedByWatch() { terminated_by_watch_ = true; }
  bool TerminatedByWatch() const { return terminated_by_watch_.load(); }
  bool Terminating();
  TProcessorLog& Log() { return log_; }
  TSGWakeupEvents& Wakeup() { return wakeup_; }
  ProcessorLinks& Links() { return *links_; }
  TMsg2Send* Mail() { return mail_.get(); }

  int CycleCounter() const { return cycle_counter_.load(); }
  // The status link's view, taken under the names lock.
  StatusSnapshot Snapshot();
  void SetDocsInQueue(int count) { docs_in_queue_ = count; }
  int DocsInQueue() const { return docs_in_queue_.load(); }
  void SetWaitingForQueue(bool waiting) { waiting_for_queue_ = waiting; }
  bool WaitingForQueue() const { return waiting_for_queue_.load(); }
  int JobsProcessed() const { return jobs_processed_.load(); }
  String CurrentRuleName();
  String CurrentFileName();
  const String& PrinterName() const { return printer_name_; }
  const String& ComputerName() const { return computer_name_; }
  const String& UserName() const { return user_name_; }
  // Set once the shut-down began: background work of the links ends.
  bool Stopping() const { return stopping_.load(); }
  int32_t MaxPrintTime() const { return max_print_time_; }
  bool ShowProgressWnd() const { return show_progress_; }
  bool ShowErrorMessages() const { return show_errors_; }

  // The rule being processed.
  struct Rule {
    String name, input, output, processed, nonconverted, log, err_log, ex_strings;
    bool delete_input = false;
    int64_t max_input_bytes = 0;  // 0: any size
    String page_format;
    double page_width = 210, page_height = 297;
    int32_t orientation = 0, quality_x = 300, quality_y = 300, crop = 0, format = 7, depth = 0,
            dither = 1, multipage = 2, compression = 3, jpeg_quality = 80, level = 9, post = 0;
    String app_path, app_parameters;
    bool first_start = true;
  };
  Rule& CurrentRule() { return rule_; }

  // Tests shorten the move and delete retries (11 attempts, 500 ms apart).
  void SetRetryForTesting(int attempts, uint32_t delay_ms);
  // Tests name the journal file (the account's own otherwise); before StartProcessor.
  void SetJournalFileForTesting(const std::string& file) { journal_file_ = file; }
  // Tests set how long an input must stay the same before it is taken (the scan period
  // otherwise).
  void SetSettleForTesting(int64_t ms) { settle_for_testing_ = ms; }
  const TInputScanner& Scanner() const { return scanner_; }
  // The record of the outputs the account's engines made, beside the journal.
  TOutputRecord OutputRecord() const;

 private:
  void InitializeCom();
  bool RuleFoldersMissing();
  // Moves a failed input to the non-converted folder; one that cannot be moved stays where it
  // is and only its move is retried by later cycles.
  void MoveToNonConverted(const String& path);
  // False, with one warning, when the input's name no longer holds the file that was read.
  bool StillTheInput(const String& path);
  // Finishes what the journal says a run before a crash left undone (TRestartRecovery).
  void RecoverUnfinished();
  // Gives a finished document's outputs its input's owner and mode (RestrictOutputs), logging
  // each output left as it was.
  void GiveOutputs(const TProcessingDoc& doc);
  // Keeps the output record to the entries of the documents in flight, so that its size
  // follows the work in flight, not the work done.
  void PruneOutputRecord();

  std::unique_ptr<ProcessorLinks> links_;
  TProcessorLog log_;
  TDocumentApplications apps_{log_};
  TInputMover mover_;
  TSGWakeupEvents wakeup_;
  std::unique_ptr<TSG_Watch4TimeOutThread> watch_;
  std::unique_ptr<TMsg2Send> mail_;
  std::function<bool()> terminate_check_;
  bool started_ = false;
  bool com_initialized_ = false;
  std::atomic<bool> stopping_{false};

  // General settings in use.
  String printer_name_ = u"Tessaline";
  uint32_t period_ms_ = 0;
  String nonconverted_folder_;
  int32_t max_print_time_ = 120;
  bool show_progress_ = false, show_errors_ = false, first_start_ = false;
  TProcessorLog::General general_;

  Rule rule_;
  vcl::TStringList pass_through_;
  std::mutex lists_mutex_;
  vcl::TStringList succeeded_{true};
  vcl::TStringList failed_{true};
  // Inputs whose move to the non-converted folder failed: only the move is retried.
  std::set<String> known_failed_;
  // Converted inputs whose move to their processed folder (the value) failed: only the move is
  // retried.
  std::map<String, String> unfiled_;
  // Special files already warned about.
  std::set<String> warned_;
  TInputScanner scanner_;
  TDocJournal journal_;
  std::vector<TDocJournal::Entry> unfinished_;
  int64_t settle_for_testing_ = -1;
  std::string journal_file_;
  // The file each input name stood for when it was taken, until the input is finished.
  std::map<String, TInputIdentity> taken_;
  // A record that cannot be pruned is reported once, not each cycle.
  bool prune_failure_logged_ = false;

  std::atomic<int> cycle_counter_{-1};
  std::atomic<int> jobs_processed_{0};
  std::atomic<int> docs_in_queue_{0};
  std::atomic<bool> waiting_for_queue_{false};
  double total_time_ = 0;
  std::atomic<bool> cycle_in_progress_{false};
  std::atomic<bool> window_terminate_{false};
  std::atomic<bool> engine_error_seen_{false};
  std::atomic<bool> terminated_by_watch_{false};
  bool first_cycle_ = true;
  std::mutex names_mutex_;
  String current_rule_, current_file_;
  String failure_text_;
  String pending_start_message_;
  // What the start-up found before the logs were set up, logged by the first cycle stamped
  // with the time it was found.
  struct StartNote {
    StartNote(bool is_error, String note) : error(is_error), text(std::move(note)) {}
    bool error;
    String text;
    vcl::TDateTime at = vcl::Now();
  };
  std::vector<StartNote> start_notes_;
  String computer_name_, user_name_;
};

}  // namespace sg
