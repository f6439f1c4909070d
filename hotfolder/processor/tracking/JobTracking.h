// Job tracking: the documents in flight between their print application and the engine's
// output file. Registrations from the scan cycle, the engine's printer events and the spooler's
// job list are merged per document; a verdict pass hands finished documents to the cycle's
// succeeded or failed list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hotfolder/processor/tracking/DocRegistration.h"
#include "platform/vcl/SyncObjs.h"
#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;
using vcl::TDateTime;

// Kinds of engine event, as merged into a document.
enum TSLEventKind : uint8_t {
  kNoEvent = 0,
  kOnError = 1,
  kOnProgressStep = 2,
  kOnStateChange = 3,
  kOnComplete = 4
};

// Engine states as stored: StateID + 1.
enum TrackedState : uint32_t {
  kStNone = 0,
  kStReady = 1,
  kStRendering = 2,
  kStSaving = 3,
  kStPostPrint = 4,
  kStPaused = 5
};

inline constexpr int64_t kUnknownJobId = -1;
inline constexpr uint32_t kOutputNotFound = 258;

// One document or one engine job.
struct TrackedDoc {
  String key;  // the input path; empty for an entry made from engine events only
  int64_t job_id = kUnknownJobId;
  uint8_t last_event = kNoEvent;
  String job_name, extension;
  uint32_t job_states = 0;
  uint32_t error_code = 0;
  String error_text;
  uint32_t event_count = 1;
  uint32_t last_state_change = 0, last_state_any = 0, last_state_progress = 0;
  bool released = false, completed = false, output_seen = false;
  String output_file, name_tail, safe_tail, output_folder;
  String nonconverted_folder, processed_folder;
  bool delete_input = false;
  TInputIdentity identity;  // of the registered input
  int64_t taken_ns = 0;
  TInputAccess access;
  TDateTime first_time = 0, registration_time = 0, first_event_time = 0, last_event_time = 0;
};

// One job of the engine printer's spooler queue.
struct SpoolerJob {
  uint32_t id = 0;
  String machine, user, document;
  uint32_t status = 0;
  TDateTime submitted = 0;  // local time
};

// Reads the spooler's jobs of a printer (the first 100); false with the system's error text.
class SpoolerJobSource {
 public:
  virtual ~SpoolerJobSource() = default;
  virtual bool GetJobs(const String& printer, std::vector<SpoolerJob>* jobs, String* error) = 0;
  // Deletes a job from the queue; false with the system's error text.
  virtual bool RemoveJob(const String& printer, uint32_t id, String* error) {
    (void)printer;
    (void)id;
    *error = u"this spooler cannot remove jobs";
    return false;
  }
};
std::unique_ptr<SpoolerJobSource> MakeSpoolerJobSource();

// Spooler statuses after which a job no longer keeps its document running.
inline constexpr uint32_t kJobDoneMask = 388;  // deleting, printed, deleted

class TProcessedFilesList {
 public:
  struct Environment {
    std::function<TDateTime()> now = [] { return vcl::Now(); };
    SpoolerJobSource* spooler = nullptr;
    String printer = u"Tessaline";
    String computer, user;
    std::function<int32_t()> max_print_time = [] { return 120; };
    // Whether an extension (without dot) is a document type the processor prints.
    std::function<bool(const String&)> known_type;
    std::function<void(std::unique_ptr<TProcessingDoc>)> succeeded, failed;
    std::function<void(int)> queue_count;
    std::function<bool()> stopping = [] { return false; };
    // Waits before a delayed check; false when the wait was cut short.
    std::function<bool(uint32_t ms)> settle_wait;
    std::function<void(const String&)> debug;
    // The record of the outputs the engines made (TOutputRecord's file); empty: none.
    std::string output_record;
    // A registered document's engine job became known (input path, job id); called without
    // the list's lock held.
    std::function<void(const String&, int64_t)> job_known;
  };

  explicit TProcessedFilesList(Environment env);
  ~TProcessedFilesList();
  TProcessedFilesList(const TProcessedFilesList&) = delete;
  TProcessedFilesList& operator=(const TProcessedFilesList&) = delete;

  int AddBookMark(const DocRegistration& doc);
  int AddPassTrough(const DocRegistration& doc);
  void CheckJob(const String& job_name,
                uint32_t error_code,
                TDateTime event_time,
                TSLEventKind kind,
                const String& output_file,
                uint32_t state,
                const String& error_text,
                int64_t job_id);
  // Marks the entry of that input path as released by its print application.
  bool FreeBookMark(const String& path);
  // The verdict pass.
  void CheckJobsQueue();
  // Starts the delayed check unless one runs, the list is empty or the processor stops. It
  // checks again while the list has documents, each time one may have become decidable.
  void StartDelayedCheck();
  // How long the delayed check waits from now: until the first document that is not yet quiet
  // for the settle time will be, at most 3 s, at least 50 ms.
  uint32_t NextCheckMs();
  // Ends a running delayed check (the caller cut its wait short first).
  void JoinDelayedCheck();

  int IndexOf(const String& key);
  int Count();
  // A copy of the entry at an index.
  TrackedDoc Item(int index);

  enum class Verdict { kRunning, kSucceeded, kFailed };
  // Decides one entry (it may learn output seen or error 258); the spooler's jobs of the last
  // read are in `jobs`.
  Verdict Decide(TrackedDoc& doc, const std::vector<SpoolerJob>& jobs);
  // The status of the spooler job that belongs to a document (0 when none); exact, then loose
  // name matching.
  bool FindDocStatusInPrintJob(const std::vector<SpoolerJob>& jobs,
                               const String& document,
                               TDateTime threshold,
                               int64_t job_id,
                               uint32_t* status);

 private:
  // The verdict pass without ending a delayed check.
  void VerdictPass();
  TrackedDoc MakeRegistration(const DocRegistration& doc);
  // The entry matching `doc` from the last to the first, rule by rule; -1 when none.
  int FindMatch(const TrackedDoc& doc, bool only_unkeyed);
  void Merge(TrackedDoc& entry, const TrackedDoc& event);
  // Tells env_.job_known of a document's job; after the lock is released.
  void JobKnown(const String& key, int64_t job_id);
  void Debug(const String& text);

  Environment env_;
  vcl::TMultiReadExclusiveWriteSynchronizer lock_;
  std::vector<TrackedDoc> docs_;
  int64_t current_job_id_ = kUnknownJobId;
  std::mutex check_mutex_;
  bool checking_ = false;
  std::thread check_thread_;
};

// "JOB_STATUS_..." names of a spooler status word.
String JobStatusText(uint32_t status);

}  // namespace sg
