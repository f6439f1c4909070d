/*
 * Follows each printed document from its registration to a verdict of succeeded or failed.
 * Registrations and engine events may come in either order, so both are matched against one list,
 * docs_, guarded by lock_, and folded into a single entry. A change of job id starts a delayed
 * check thread, which runs verdict passes while documents remain in flight. A pass decides an
 * entry from its settled events or, once it has been silent past the longest print time, from the
 * spooler queue and its output. Decided documents leave the list under the lock and are handed to
 * the callbacks after it is released.
 */
#include "hotfolder/processor/tracking/JobTracking.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "hotfolder/processor/handover/OutputProof.h"
#include "hotfolder/shared/CommonProcs.h"
#include "platform/shell/NoFollow.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"

namespace sg {

namespace {

// TDateTime counts in days, so dividing a time difference by this gives seconds.
constexpr double kSecond = 1.0 / 86400.0;
// Seconds a document must have been without events before its last state counts as final.
constexpr double kSettleSeconds = 3;
constexpr int64_t kMinimumEvents = 2;
// The delayed check's longest wait, and its shortest, so that it never spins.
constexpr uint32_t kCheckDelayMs = 3000;
constexpr uint32_t kShortestCheckDelayMs = 50;

// Keeps the trailing separator: "out/a.pdf" gives "out/", and a bare name gives an empty folder.
String FolderOf(const String& path) {
  size_t slash = path.find_last_of(u"\\/");
  return slash == String::npos ? String() : path.substr(0, slash + 1);
}

// Cuts at the last dot: "a.b.pdf" gives "a.b", and a name whose only dot comes first gives an
// empty string.
String WithoutExtension(const String& name) {
  size_t dot = name.rfind(u'.');
  return dot == String::npos ? name : name.substr(0, dot);
}

String ExtensionOf(const String& name) {
  size_t dot = name.rfind(u'.');
  return dot == String::npos ? String() : name.substr(dot + 1);
}

// Folders compare without their trailing separators and ignoring case.
bool SameFolder(const String& a, const String& b) {
  // Strips repeated separators too, so "out//" equals "OUT"; a root of "/" becomes empty and so
  // equals an empty folder.
  auto trimmed = [](String f) {
    while (!f.empty() && (f.back() == u'/' || f.back() == u'\\'))
      f.pop_back();
    return f;
  };
  return vcl::SameText(trimmed(a), trimmed(b));
}

// The output folder is one that other accounts may write to: a link there proves nothing.
bool FileExists(const String& path) {
  struct stat st {};
  return win::StatNoFollow(NativePath(path), &st) && S_ISREG(st.st_mode);
}

// The last event time, falling back to the first event, the registration and the first time.
TDateTime LastEventTime(const TrackedDoc& doc) {
  // Zero means a time was not set. An entry without a registration counts as registered three
  // seconds after its first time, and a registered document without events is measured from its
  // registration, so a job that sends no events still runs into the time limit.
  TDateTime registration = doc.registration_time != 0 ? doc.registration_time
                                                      : doc.first_time + kSettleSeconds * kSecond;
  TDateTime first_event = doc.first_event_time != 0 ? doc.first_event_time : registration;
  return doc.last_event_time != 0 ? doc.last_event_time : first_event;
}

}  // namespace

// Names the set bits from the lowest up, so 0x11 gives "JOB_STATUS_PAUSED - JOB_STATUS_PRINTING".
// Bits above the twelfth are ignored; a status made of those alone gives an empty text.
String JobStatusText(uint32_t status) {
  if (status == 0)
    return u"JOB_POSITION_UNSPECIFIED";
  static const char16_t* const kNames[] = {u"JOB_STATUS_PAUSED",
                                           u"JOB_STATUS_ERROR",
                                           u"JOB_STATUS_DELETING",
                                           u"JOB_STATUS_SPOOLING",
                                           u"JOB_STATUS_PRINTING",
                                           u"JOB_STATUS_OFFLINE",
                                           u"JOB_STATUS_PAPEROUT",
                                           u"JOB_STATUS_PRINTED",
                                           u"JOB_STATUS_DELETED",
                                           u"JOB_STATUS_BLOCKED_DEVQ",
                                           u"JOB_STATUS_USER_INTERVENTION",
                                           u"JOB_STATUS_RESTART"};
  String text;
  for (int bit = 0; bit < 12; ++bit) {
    if (status & (1u << bit)) {
      if (!text.empty())
        text += u" - ";
      text += kNames[bit];
    }
  }
  return text;
}

TProcessedFilesList::TProcessedFilesList(Environment env) : env_(std::move(env)) {}

TProcessedFilesList::~TProcessedFilesList() {
  // The check thread works on this object's members, so it must have ended before they are
  // destroyed.
  JoinDelayedCheck();
}

// Several callers hold lock_ while they log, so the debug callback must not call back into this
// list.
void TProcessedFilesList::Debug(const String& text) {
  if (env_.debug)
    env_.debug(text);
}

// Builds the entry a registration would have on its own. It carries no job id, which is what lets
// FindMatch pair it by name with an entry that engine events created.
TrackedDoc TProcessedFilesList::MakeRegistration(const DocRegistration& doc) {
  TrackedDoc d;
  d.key = doc.path;
  d.job_name = win::FileNameOf(doc.path);
  String ext = ExtensionOf(d.job_name);
  // An unknown extension is left empty; CheckJob does the same for events, so the two sides stay
  // comparable.
  if (env_.known_type && env_.known_type(ext))
    d.extension = ext;
  d.output_folder = doc.output_folder;
  d.name_tail = WithoutExtension(d.job_name);
  d.safe_tail = SafeNameChars(d.name_tail);
  d.registration_time = env_.now();
  d.first_time = doc.start_time;
  d.delete_input = doc.delete_input;
  d.identity = doc.identity;
  d.taken_ns = doc.taken_ns;
  d.access = doc.access;
  d.nonconverted_folder = doc.nonconverted_folder;
  // An input that is to be deleted is not also filed, so its processed folder stays empty.
  if (!doc.delete_input)
    d.processed_folder = doc.processed_folder;
  return d;
}

// Tries four rules from strongest to weakest: job id, document name, name tail, and prefix of the
// cleaned tail. Each rule scans the whole list, newest entry first, before the next is tried, so a
// weak match on a new entry cannot beat a strong one on an older entry. Returns -1 without a
// match. The caller holds lock_, since the index is good only while the list stands still.
int TProcessedFilesList::FindMatch(const TrackedDoc& doc, bool only_unkeyed) {
  auto extensions_agree = [&](const TrackedDoc& a) {
    // One known type is enough to demand equal extensions; a prefix will do only when neither side
    // is known.
    bool known =
        (env_.known_type && (env_.known_type(a.extension) || env_.known_type(doc.extension)));
    if (known)
      return vcl::SameText(a.extension, doc.extension);
    return SamePrefixText(a.extension, doc.extension);
  };
  auto common = [&](const TrackedDoc& a) {
    // Exactly one side may have a job id, which pairs a registration with an event. Two entries of
    // jobs 7 and 9 with the same name are different prints and stay apart.
    return (a.job_id != kUnknownJobId) != (doc.job_id != kUnknownJobId) &&
           SameFolder(a.output_folder, doc.output_folder) && extensions_agree(a);
  };
  const int n = static_cast<int>(docs_.size());
  for (int rule = 1; rule <= 4; ++rule) {
    for (int i = n - 1; i >= 0; --i) {
      const TrackedDoc& a = docs_[i];
      // A registration may adopt only entries without a key; one with a key already belongs to
      // another input.
      if (only_unkeyed && !a.key.empty())
        continue;
      bool match = false;
      switch (rule) {
        case 1:
          match = a.job_id != kUnknownJobId && a.job_id == doc.job_id;
          break;
        case 2:
          match = common(a) && !a.job_name.empty() && vcl::SameText(a.job_name, doc.job_name);
          break;
        case 3:
          match = common(a) && !a.name_tail.empty() && vcl::SameText(a.name_tail, doc.name_tail);
          break;
        case 4:
          match = common(a) && !a.safe_tail.empty() && !doc.safe_tail.empty() &&
                  SamePrefixText(a.safe_tail, doc.safe_tail);
          break;
      }
      if (match)
        return i;
    }
  }
  return -1;
}

namespace {

// A new registration of a tracked document: its key, folders, input handling and times.
void TakeRegistration(TrackedDoc& e, const TrackedDoc& d) {
  // What the events gathered stays as it is: job id, states, errors, output file and the name
  // fields used for matching.
  e.key = d.key;
  e.output_folder = d.output_folder;
  e.nonconverted_folder = d.nonconverted_folder;
  e.processed_folder = d.processed_folder;
  e.delete_input = d.delete_input;
  e.identity = d.identity;
  e.taken_ns = d.taken_ns;
  e.access = d.access;
  e.first_time = d.first_time;
  e.registration_time = d.registration_time;
}

}  // namespace

// Reports which job converts which input. Entries made from events alone have no key and are
// skipped. Both callers release lock_ first, so the callback may use the list.
void TProcessedFilesList::JobKnown(const String& key, int64_t job_id) {
  if (env_.job_known && !key.empty() && job_id != kUnknownJobId)
    env_.job_known(key, job_id);
}

// Registers a document and returns its position, which can shift as soon as a verdict pass removes
// an earlier entry. A path that is already tracked keeps its first registration unchanged.
int TProcessedFilesList::AddBookMark(const DocRegistration& doc) {
  Debug(u">> AddBookMark BeginWrite");
  int index = -1;
  int64_t job_id = kUnknownJobId;
  {
    vcl::WriteLock lock(lock_);
    for (size_t i = 0; i < docs_.size(); ++i) {
      if (docs_[i].key == doc.path)
        return static_cast<int>(i);
    }
    TrackedDoc d = MakeRegistration(doc);
    int match = FindMatch(d, true);
    if (match >= 0) {
      TrackedDoc& e = docs_[match];
      TakeRegistration(e, d);
      job_id = e.job_id;
      Debug(u" AddBookMark -> Update " + d.key);
      index = match;
    } else {
      docs_.push_back(std::move(d));
      // Uses doc.path because d has just been moved from.
      Debug(u"AddBookMark -> AddObject " + doc.path);
      index = static_cast<int>(docs_.size()) - 1;
    }
    Debug(u"<< AddBookMark EndWrite");
  }
  // The engine's events came before the registration: its job is known already.
  JobKnown(doc.path, job_id);
  return index;
}

// Registers a document whose output has the input's own name, with its events filled in as if a
// job had already run. No job id is set, so Decide cannot take its quick way; the entry waits for
// the time limit, where output_seen stands in for the look at the disk.
int TProcessedFilesList::AddPassTrough(const DocRegistration& doc) {
  Debug(u">> AddPassTrough BeginWrite");
  vcl::WriteLock lock(lock_);
  TrackedDoc d = MakeRegistration(doc);
  String folder = doc.output_folder;
  if (!folder.empty() && folder.back() != u'/' && folder.back() != u'\\')
    folder += u'/';
  d.output_file = folder + d.job_name;
  d.last_event = kOnProgressStep;
  d.last_state_change = d.last_state_any = d.last_state_progress = kStReady;
  d.job_states = kStReady;
  d.event_count = 3;
  d.output_seen = true;
  // Five seconds back is beyond the settle time, so NextCheckMs does not shorten its wait for this
  // entry.
  d.last_event_time = env_.now() - (kSettleSeconds + 2) * kSecond;
  d.first_event_time = doc.start_time;
  int match = FindMatch(d, true);
  int index;
  if (match >= 0) {
    TrackedDoc& e = docs_[match];
    TakeRegistration(e, d);
    // Real events win over the made-up ones: an adopted entry takes only the registration and, if
    // no event named an output, the assumed path.
    if (e.output_file.empty()) {
      e.output_file = d.output_file;
      e.output_seen = true;
    }
    Debug(u" AddPassTrough -> Update " + d.key);
    index = match;
  } else {
    docs_.push_back(std::move(d));
    Debug(u"AddPassTrough -> AddObject " + doc.path);
    index = static_cast<int>(docs_.size()) - 1;
  }
  Debug(u"<< AddPassTrough EndWrite");
  return index;
}

// Folds one event into an entry: the earliest first times are kept, state bits accumulate, and the
// last event and last state are replaced. The caller holds lock_ for writing.
void TProcessedFilesList::Merge(TrackedDoc& entry, const TrackedDoc& event) {
  if (event.job_id != kUnknownJobId)
    entry.job_id = event.job_id;
  entry.last_event_time = event.last_event_time;
  // Zero means unset here, so it must neither win as the earliest time nor block the first real
  // one.
  if (entry.first_time == 0 || (event.first_time != 0 && event.first_time < entry.first_time))
    entry.first_time = event.first_time;
  if (entry.first_event_time == 0 || event.first_event_time < entry.first_event_time)
    entry.first_event_time = event.first_event_time;
  entry.job_states |= event.job_states;
  entry.last_state_any = event.last_state_any;
  entry.last_event = event.last_event;
  entry.completed = entry.completed || event.completed;
  // The first output named stays. Its folder and name tails come along, so that later events are
  // matched by where the output really went.
  if (entry.output_file.empty() && !event.output_file.empty()) {
    entry.output_file = event.output_file;
    entry.output_folder = event.output_folder;
    entry.name_tail = event.name_tail;
    entry.safe_tail = event.safe_tail;
  }
  switch (event.last_event) {
    // Codes are combined bit by bit, so 1 and then 4 give 5, and the texts are joined by spaces.
    // An error does not raise event_count and so does not help to reach kMinimumEvents.
    case kOnError:
      entry.error_code |= event.error_code;
      if (!event.error_text.empty()) {
        if (!entry.error_text.empty())
          entry.error_text += u' ';
        entry.error_text += event.error_text;
      }
      break;
    case kOnProgressStep:
      entry.event_count += 1;
      entry.last_state_progress = event.last_state_progress;
      break;
    case kOnStateChange:
      entry.event_count += 1;
      entry.last_state_change = event.last_state_change;
      break;
    case kOnComplete:
      entry.event_count += 1;
      entry.completed = true;
      break;
    default:
      break;
  }
}

// Takes one engine event, shapes it as an entry of its own, then merges it into the matching
// document or adds it. An added entry has no key until a registration adopts it.
void TProcessedFilesList::CheckJob(const String& job_name,
                                   uint32_t error_code,
                                   TDateTime event_time,
                                   TSLEventKind kind,
                                   const String& output_file,
                                   uint32_t state,
                                   const String& error_text,
                                   int64_t job_id) {
  TrackedDoc e;
  e.job_id = job_id;
  e.job_name = job_name;
  String ext = ExtensionOf(job_name);
  if (env_.known_type && env_.known_type(ext))
    e.extension = ext;
  e.last_event = kind;
  e.error_code = kind == kOnError ? error_code : 0;
  e.error_text = kind == kOnError ? error_text : String();
  e.job_states = state;
  e.last_state_any = state;
  if (kind == kOnProgressStep)
    e.last_state_progress = state;
  if (kind == kOnStateChange)
    e.last_state_change = state;
  e.completed = kind == kOnComplete;
  e.output_file = output_file;
  e.output_folder = FolderOf(output_file);
  e.name_tail = DocumentNameTail(output_file, job_name);
  e.safe_tail = SafeNameChars(e.name_tail);
  e.first_time = e.first_event_time = e.last_event_time = event_time;

  bool start_check = false;
  String learnt_key;
  int64_t learnt_job = kUnknownJobId;
  {
    vcl::WriteLock lock(lock_);
    int match = -1;
    if (!docs_.empty()) {
      const TrackedDoc& last = docs_.back();
      // When the job id differs from the previous event's, the newest entry is tried first and
      // needs only the same name and folder. Unlike FindMatch this looks at neither the extension
      // nor an id the entry already has; Merge then replaces that id.
      if (job_id != current_job_id_ && vcl::SameText(last.job_name, e.job_name) &&
          SameFolder(last.output_folder, e.output_folder)) {
        match = static_cast<int>(docs_.size()) - 1;
      }
    }
    if (match < 0)
      match = FindMatch(e, false);
    if (match >= 0) {
      TrackedDoc& entry = docs_[match];
      // The id is read before Merge may overwrite it, so the job is reported only when it changes
      // and not for each further event.
      const int64_t known = entry.job_id;
      Merge(entry, e);
      if (entry.job_id != known) {
        learnt_key = entry.key;
        learnt_job = entry.job_id;
      }
      Debug(u" < CheckJob Object Updated * > " + job_name);
    } else {
      // An event-only entry counts its own event.
      TrackedDoc added = e;
      docs_.push_back(std::move(added));
      Debug(u" < CheckJob Object Added + > " + job_name);
    }
    // Only a change of job asks for a check; the check thread repeats by itself while documents
    // remain, so further events of the same job need not start it.
    if (job_id != current_job_id_) {
      current_job_id_ = job_id;
      start_check = true;
    }
  }
  // Both calls must come after lock_ is released: StartDelayedCheck reads the list and may join a
  // thread that needs the same lock.
  JobKnown(learnt_key, learnt_job);
  if (start_check)
    StartDelayedCheck();
}

// Only marks the document as released, which opens the quick way in Decide; the entry stays until
// a verdict pass removes it. Returns false when the path is not tracked, for instance because it
// was already decided.
bool TProcessedFilesList::FreeBookMark(const String& path) {
  vcl::WriteLock lock(lock_);
  for (TrackedDoc& d : docs_) {
    if (d.key == path) {
      d.released = true;
      Debug(u"Marked ID=" + vcl::IntToStr(static_cast<int32_t>(d.job_id)) + u" " + path);
      return true;
    }
  }
  Debug(u" - FreeBookMark --- NOT FOUND " + path);
  return false;
}

// Looks for the document in the spooler's queue. With a job id nothing but the id counts; without
// one, the job must come from this computer and user, be submitted no earlier than threshold and
// carry a fitting name.
bool TProcessedFilesList::FindDocStatusInPrintJob(const std::vector<SpoolerJob>& jobs,
                                                  const String& document,
                                                  TDateTime threshold,
                                                  int64_t job_id,
                                                  uint32_t* status) {
  *status = 0;
  // The exact name is tried on the whole queue before the loose one, so a similar name earlier in
  // the queue cannot hide the right job.
  for (bool loose : {false, true}) {
    for (const SpoolerJob& job : jobs) {
      if (job_id != kUnknownJobId) {
        // A job found by its id reports status 0: it is still in the queue.
        if (static_cast<int64_t>(job.id) == job_id)
          return true;
        continue;
      }
      if (!vcl::SameText(job.machine, env_.computer) || !vcl::SameText(job.user, env_.user))
        continue;
      // An older job of the same name belongs to an earlier print.
      if (job.submitted < threshold)
        continue;
      bool named = loose ? SamePrefixText(SafeNameChars(DocumentNameTail(document, job.document)),
                                          SafeNameChars(DocumentNameTail(job.document, document)))
                         : vcl::SameText(document, job.document);
      if (named) {
        *status = job.status;
        return true;
      }
    }
    // The loose round changes only the name test, so repeating it for an id would find nothing
    // new.
    if (job_id != kUnknownJobId)
      break;
  }
  return false;
}

// Decides one entry in one of two ways: quickly, when its events have settled, or after the
// longest print time, from the queue and the output. It may change the entry's output and error
// fields, so the caller holds lock_ for writing.
TProcessedFilesList::Verdict TProcessedFilesList::Decide(TrackedDoc& doc,
                                                         const std::vector<SpoolerJob>& jobs) {
  const TDateTime now = env_.now();
  const double since_last = (now - LastEventTime(doc)) / kSecond;
  const double max_print = env_.max_print_time();
  bool finished = false;
  // With state bit 4 set, two events are discounted: three events then count as one and miss the
  // minimum of two, while four just reach it.
  int64_t count = int64_t{doc.event_count} - ((doc.job_states & 4) ? 2 : 0);
  // The quick way needs a released document with a known job, more than three seconds of silence
  // and matching last states. It does not look for the output file. A document whose last event
  // was an error fails this test and waits for the time limit.
  if (doc.released && doc.job_id != kUnknownJobId && since_last > kSettleSeconds &&
      (doc.last_event == kOnProgressStep || doc.last_event == kOnComplete) &&
      doc.last_state_change == doc.last_state_progress && count >= kMinimumEvents) {
    finished = true;
  } else if (since_last > max_print + kSettleSeconds) {
    // With a longest print time of 60 seconds this is reached after 63 seconds of silence. A job
    // still queued without a done bit keeps the document running; a job found by its id reports 0,
    // so it does so for as long as it is queued.
    uint32_t status = 0;
    if (FindDocStatusInPrintJob(jobs, doc.job_name, doc.first_time, doc.job_id, &status) &&
        (status & kJobDoneMask) == 0) {
      return Verdict::kRunning;
    }
    bool output_ok = doc.output_seen;
    if (!output_ok && !doc.output_file.empty() && FileExists(doc.output_file)) {
      doc.output_seen = output_ok = true;
    }
    // An entry made from engine events only has nothing to file.
    if (!output_ok && doc.output_file.empty() && doc.key.empty())
      output_ok = true;
    // The engine may have been ended after it made the output and before it told us: what
    // it made for the input since it was taken is judged as a restart judges it.
    String reason = u"Output file not found!";
    if (!output_ok && !doc.key.empty() && doc.error_code == 0) {
      const TOutputProof proof =
          ProveOutputs({NativePath(doc.key), doc.identity, NativePath(doc.output_folder),
                        doc.taken_ns, doc.job_id},
                       TOutputRecord(env_.output_record));
      // An output folder out of reach for the moment (swapped for a link) may hold a whole
      // output: the document waits for a later pass to see it.
      if (proof.folder_unreachable)
        return Verdict::kRunning;
      // A complete proof counts as an output. With no trace at all the general reason stands, and
      // other verdicts bring their own.
      if (proof.verdict == TOutputProof::Verdict::kComplete)
        doc.output_seen = output_ok = true;
      else if (proof.verdict != TOutputProof::Verdict::kNone)
        reason = win::Utf8ToUtf16(proof.reason);
    }
    if (!output_ok && since_last > max_print) {
      // Replaces an engine code gathered earlier, while the engine's text stays in front of the
      // reason.
      doc.error_code = kOutputNotFound;
      if (doc.error_text.find(reason) == String::npos) {
        if (!doc.error_text.empty())
          doc.error_text += u' ';
        doc.error_text += reason;
      }
    }
    finished = output_ok || doc.error_code != 0;
  }
  if (!finished)
    return Verdict::kRunning;
  // An error code outweighs an output that exists: a document with both has failed.
  return doc.error_code == 0 ? Verdict::kSucceeded : Verdict::kFailed;
}

// Runs a verdict pass at once on the calling thread instead of waiting for the delayed check.
void TProcessedFilesList::CheckJobsQueue() {
  VerdictPass();
  std::lock_guard lock(check_mutex_);
  checking_ = false;
}

// Gives the time until the next document can have settled, between 50 and 3000 ms. One quiet for
// 1.2 seconds has 3 - 1.2 + 0.02 = 1.82 left, so 1820 ms; one with 0.03 left is raised to 50.
// Documents already past the settle time are left out, and if there are no others the longest wait
// applies.
uint32_t TProcessedFilesList::NextCheckMs() {
  const TDateTime now = env_.now();
  double wait = kCheckDelayMs / 1000.0;
  lock_.BeginRead();
  for (const TrackedDoc& doc : docs_) {
    // Seconds until the document has been quiet for the settle time, with a margin for the
    // clock's resolution; one that is already past waits for other reasons.
    const double left = kSettleSeconds - (now - LastEventTime(doc)) / kSecond + 0.02;
    if (left > 0 && left < wait)
      wait = left;
  }
  lock_.EndRead();
  return std::max(kShortestCheckDelayMs, static_cast<uint32_t>(std::lround(wait * 1000.0)));
}

// One round over the list. The queue is fetched before lock_ is taken, so a slow spooler does not
// hold up registrations and events; a failed query is logged and the round goes on.
void TProcessedFilesList::VerdictPass() {
  std::vector<SpoolerJob> jobs;
  if (env_.spooler != nullptr) {
    String error;
    if (!env_.spooler->GetJobs(env_.printer, &jobs, &error))
      Debug(u"Spooler - Error Getting Jobs info. " + error);
    if (env_.queue_count)
      env_.queue_count(static_cast<int>(jobs.size()));
  }
  std::vector<std::pair<Verdict, TrackedDoc>> done;
  {
    vcl::WriteLock lock(lock_);
    Debug(u"\u2588 CheckJobQueue ProcessedFilesList.Count=" +
          vcl::IntToStr(static_cast<int32_t>(docs_.size())));
    // The index advances only past entries that stay, because erasing one moves the next into its
    // place.
    for (size_t i = 0; i < docs_.size();) {
      Verdict v = Decide(docs_[i], jobs);
      if (v == Verdict::kRunning) {
        Debug(u"\u263B Working: " + docs_[i].job_name);
        ++i;
        continue;
      }
      // Entries made from events alone have no input to file, so they are dropped without a
      // callback.
      if (!docs_[i].key.empty())
        done.emplace_back(v, std::move(docs_[i]));
      docs_.erase(docs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  // The lock is released by now, so the callbacks may call methods that take it.
  for (auto& [verdict, doc] : done) {
    auto p = std::make_unique<TProcessingDoc>();
    p->doc.path = doc.key;
    p->doc.output_folder = doc.output_folder;
    p->doc.start_time = doc.first_time;
    p->doc.delete_input = doc.delete_input;
    p->doc.nonconverted_folder = doc.nonconverted_folder;
    p->doc.processed_folder = doc.processed_folder;
    p->doc.identity = doc.identity;
    p->doc.taken_ns = doc.taken_ns;
    p->doc.access = doc.access;
    p->job_id = doc.job_id;
    if (verdict == Verdict::kSucceeded) {
      Debug(u"\u25BA Succeed: " + doc.key);
      if (env_.succeeded)
        env_.succeeded(std::move(p));
    } else {
      // The line feed parts the summary from the details: "ErCode=5; Job: a.doc" comes first, then
      // the collected error texts.
      p->error_text = u"ErCode=" + vcl::IntToStr(static_cast<int32_t>(doc.error_code)) +
                      u"; Job: " + doc.job_name + u"\n" + doc.error_text;
      Debug(u"\u25C4 Error: " + doc.key);
      if (env_.failed)
        env_.failed(std::move(p));
    }
  }
}

// Keeps at most one check running through checking_, and does nothing for an empty list or during
// a stop. The caller must not hold lock_, which Count takes.
void TProcessedFilesList::StartDelayedCheck() {
  if (Count() == 0 || env_.stopping())
    return;
  std::lock_guard lock(check_mutex_);
  if (checking_)
    return;
  checking_ = true;
  // A std::thread stays joinable after its function ends, and assigning over a joinable one would
  // terminate the program.
  if (check_thread_.joinable())
    check_thread_.join();
  // While documents are in flight the check comes again: when the first of them will have been
  // quiet for the settle time, or after the longest wait when none is that close. A document
  // is thus decided as soon as it may be, not up to a whole delay later.
  check_thread_ = std::thread([this] {
    for (;;) {
      const bool waited = env_.settle_wait ? env_.settle_wait(NextCheckMs()) : true;
      // Asked again after the wait, since the list may have emptied or a stop may have come
      // meanwhile.
      if (!waited || Count() == 0 || env_.stopping())
        break;
      VerdictPass();
      if (Count() == 0)
        break;
    }
    std::lock_guard inner(check_mutex_);
    // Lets the next change of job start a new check.
    checking_ = false;
  });
}

// Waits for the check thread but does not tell it to stop: it ends when the list is empty,
// stopping() is true or settle_wait returns false.
void TProcessedFilesList::JoinDelayedCheck() {
  std::thread thread;
  {
    std::lock_guard lock(check_mutex_);
    // The thread is moved out and joined without the mutex, because its last step takes
    // check_mutex_ and would otherwise wait forever.
    thread = std::move(check_thread_);
  }
  if (thread.joinable())
    thread.join();
}

// Compares the key exactly, including case, and returns -1 when it is absent. The position may be
// out of date once the lock is released.
int TProcessedFilesList::IndexOf(const String& key) {
  lock_.BeginRead();
  int index = -1;
  for (size_t i = 0; i < docs_.size(); ++i) {
    if (docs_[i].key == key) {
      index = static_cast<int>(i);
      break;
    }
  }
  lock_.EndRead();
  return index;
}

int TProcessedFilesList::Count() {
  lock_.BeginRead();
  int n = static_cast<int>(docs_.size());
  lock_.EndRead();
  return n;
}

// Returns a copy, so the caller can read it without the lock; an index out of range gives a
// default entry.
TrackedDoc TProcessedFilesList::Item(int index) {
  lock_.BeginRead();
  TrackedDoc d;
  if (index >= 0 && static_cast<size_t>(index) < docs_.size())
    d = docs_[static_cast<size_t>(index)];
  lock_.EndRead();
  return d;
}

}  // namespace sg
