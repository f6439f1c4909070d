// The PDF back-end: the program registered for the ".pdf" Print verb prints the file to the
// engine printer; the processor follows it until the job has been spooled.
#include "hotfolder/processor/backends/PdfBackEnd.h"

#include <chrono>
#include <initializer_list>

#include "hotfolder/processor/Processor.h"
#include "hotfolder/processor/backends/PrintPrograms.h"
#include "hotfolder/processor/engine/EngineLink.h"
#include "hotfolder/processor/tracking/JobTracking.h"
#include "hotfolder/shared/CommonProcs.h"
#include "platform/kernel/Wait.h"
#include "platform/vcl/Registry.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

namespace sg {

namespace {

// Milliseconds of the steady clock, which a change of the system time does not move; only
// differences between two readings mean anything.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The program's own words about a failure: the last lines it wrote, at most 300 bytes, with
// control characters made blanks; empty when it wrote nothing.
String ProgramReason(const std::string& output_file) {
  std::ifstream in(output_file, std::ios::binary);
  if (!in)
    return String();
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A 1000-byte output is read from byte 700 on, a 120-byte one from its start; an empty file
  // gives an empty text and so no reason.
  const std::streamoff keep = std::min<std::streamoff>(size, 300);
  in.seekg(size - keep);
  std::string text(static_cast<size_t>(keep), '\0');
  in.read(text.data(), keep);
  for (char& c : text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be
    // negative, count as below 0x20 and be blanked. Line breaks do become blanks, which keeps the
    // reason on one log line.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      c = ' ';
  }
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos)
    return String();
  const size_t last = text.find_last_not_of(' ');
  return win::Utf8ToUtf16(text.substr(first, last - first + 1));
}

// Joins the two halves so that times compare as one number: high 1 and low 2 give 4294967298.
uint64_t FileTimeValue(const FILETIME& t) {
  return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// The job notification's fields: machine, user, status, document, submitted, total pages,
// pages printed, total bytes, bytes printed; all job changes.
WORD kJobFields[] = {
    JOB_NOTIFY_FIELD_MACHINE_NAME,  JOB_NOTIFY_FIELD_USER_NAME,   JOB_NOTIFY_FIELD_STATUS,
    JOB_NOTIFY_FIELD_DOCUMENT,      JOB_NOTIFY_FIELD_SUBMITTED,   JOB_NOTIFY_FIELD_TOTAL_PAGES,
    JOB_NOTIFY_FIELD_PAGES_PRINTED, JOB_NOTIFY_FIELD_TOTAL_BYTES, JOB_NOTIFY_FIELD_BYTES_PRINTED};
constexpr uint32_t kSpoolStartedMask = 0x19C;

// Minutes, seconds and milliseconds since start_ms: 83456 ms gives 01:23.456. Minutes are not
// carried into hours, so one hour reads 60:00.000.
String ElapsedSince(int64_t start_ms) {
  const int64_t ms = NowMs() - start_ms;
  char text[32];
  std::snprintf(text, sizeof text, "%02lld:%02lld.%03lld", static_cast<long long>(ms / 60000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return win::Utf8ToUtf16(text);
}

}  // namespace

void TSGJobInformation::SetMachineName(std::u16string_view text) {
  // The spooler may report the machine as \\PC1; without the backslashes it compares equal to the
  // plain computer name that CheckJobNotification holds it against.
  while (!text.empty() && text.front() == u'\\')
    text.remove_prefix(1);
  machine = String(text);
}

void TSGJobInformation::SetSubmitted(const SYSTEMTIME& time) {
  submitted = time;
  if (!SystemTimeToFileTime(&time, &submitted_time)) {
    // The smallest time above zero sorts before any real print start, so a job whose submit time
    // is unreadable is not picked by its document name.
    submitted_time.dwLowDateTime = 1;
    submitted_time.dwHighDateTime = 0;
  }
}

String NotifyFieldText(const PRINTER_NOTIFY_INFO_DATA& data) {
  const auto* text = static_cast<const char16_t*>(data.NotifyData.Data.pBuf);
  if (text == nullptr || data.NotifyData.Data.cbBuf < sizeof(char16_t))
    return String();
  // Bounded by the entry's own size, whatever its terminator.
  const size_t units = data.NotifyData.Data.cbBuf / sizeof(char16_t);
  size_t n = 0;
  // Stops at the first zero or at the end of the data: 10 bytes hold at most 5 units, even when
  // none of them is zero.
  while (n < units && text[n] != 0)
    ++n;
  return String(text, n);
}

uint32_t NotifyFieldNumber(const PRINTER_NOTIFY_INFO_DATA& data) {
  // Numeric fields lie in the entry itself, in the same union as the text fields' pointer and
  // size, so this is only meaningful for fields such as the status.
  return data.NotifyData.adwData[0];
}

// One notification carries an entry per field and may mix several jobs, so the entries are
// filtered by id and gathered into one record. A field without an entry leaves the job's present
// value as it was.
void ReadJobNotification(const PRINTER_NOTIFY_INFO& info, uint32_t id, TSGJobInformation* job) {
  job->job_id_low = id;
  job->job_id_high = 0;
  for (DWORD i = 0; i < info.Count; ++i) {
    const PRINTER_NOTIFY_INFO_DATA& d = info.aData[i];
    if (d.Type != JOB_NOTIFY_TYPE || d.Id != id)
      continue;
    switch (d.Field) {
      case JOB_NOTIFY_FIELD_MACHINE_NAME:
        job->SetMachineName(NotifyFieldText(d));
        break;
      case JOB_NOTIFY_FIELD_USER_NAME:
        job->user = NotifyFieldText(d);
        break;
      case JOB_NOTIFY_FIELD_STATUS:
        job->status = NotifyFieldNumber(d);
        break;
      case JOB_NOTIFY_FIELD_DOCUMENT:
        job->document = NotifyFieldText(d);
        break;
      case JOB_NOTIFY_FIELD_SUBMITTED:
        // The size is checked first because the time is read straight out of the spooler's buffer
        // as a SYSTEMTIME.
        if (d.NotifyData.Data.pBuf != nullptr && d.NotifyData.Data.cbBuf >= sizeof(SYSTEMTIME))
          job->SetSubmitted(*static_cast<const SYSTEMTIME*>(d.NotifyData.Data.pBuf));
        break;
      default:
        break;
    }
  }
}

// Works in three steps: take the notification, list the distinct job ids in it, then rebuild each
// job and test it against the wait. False covers a failed call, a change that is not about jobs,
// and jobs of others alike; the caller tells the end of the wait by wait->done.
bool CheckJobNotification(HANDLE notification,
                          TPdfPrintWait* wait,
                          const std::function<void(const String&)>& debug) {
  DWORD change = 0;
  PRINTER_NOTIFY_INFO* info = nullptr;
  if (!FindNextPrinterChangeNotification(notification, &change, nullptr,
                                         reinterpret_cast<LPVOID*>(&info)))
    return false;
  // The notification data belongs to the spooler library and must be given back with
  // FreePrinterNotifyInfo; the guard does so on every way out, also when no data came.
  struct Free {
    PRINTER_NOTIFY_INFO* info;
    ~Free() {
      if (info)
        FreePrinterNotifyInfo(info);
    }
  } free_info{info};
  if ((change & PRINTER_CHANGE_JOB) == 0 || info == nullptr)
    return false;
  bool matched = false;
  std::vector<uint32_t> ids;
  for (DWORD i = 0; i < info->Count; ++i) {
    const uint32_t id = info->aData[i].Id;
    if (info->aData[i].Type == JOB_NOTIFY_TYPE &&
        std::find(ids.begin(), ids.end(), id) == ids.end())
      ids.push_back(id);
  }
  for (uint32_t id : ids) {
    TSGJobInformation job;
    ReadJobNotification(*info, id, &job);
    // Only a job of this computer and this user counts; before its id is known, the one with
    // our document name submitted since the print began.
    if (!vcl::SameText(job.machine, wait->computer) || !vcl::SameText(job.user, wait->user))
      continue;
    if (!wait->awaited.IdKnown()) {
      if (!vcl::SameText(job.document, wait->document) ||
          FileTimeValue(job.submitted_time) < FileTimeValue(wait->start))
        continue;
      // From here on the id decides, so a second job with the same name cannot take over the wait.
      wait->awaited.job_id_low = job.job_id_low;
      wait->awaited.job_id_high = job.job_id_high;
    } else if (job.job_id_low != wait->awaited.job_id_low ||
               job.job_id_high != wait->awaited.job_id_high) {
      continue;
    }
    matched = true;
    // The flag is sticky over notifications and is set before the test for the end below, so a
    // quick job first seen past spooling finishes the wait in this same pass.
    if (job.status & kSpoolStartedMask)
      wait->spool_started = true;
    // Only a changed status is logged; last_status starts at 0xFFFFFFFF so that a first status of
    // 0 is logged too.
    if (job.status != wait->last_status) {
      wait->last_status = job.status;
      char hex[8];
      std::snprintf(hex, sizeof hex, "%04X", job.status);
      debug(u"PDF print wait succeed. ID=" + vcl::IntToStr(static_cast<int32_t>(job.job_id_low)) +
            u" St=" + win::Utf8ToUtf16(hex) + u"(" + JobStatusText(job.status) +
            u") SpoolStarted=" + (wait->spool_started ? u"True" : u"False") + u" |-> " +
            LogSafe(job.document));
    }
    // Both conditions are needed: a status of 0 before spooling was ever seen keeps the wait
    // going, while the same 0 after it means the job has left spooling.
    if (wait->spool_started && (job.status & JOB_STATUS_SPOOLING) == 0)
      wait->done = true;
  }
  return matched;
}

// `key` must end in a backslash, since the subkey names are appended directly. Failures are logged
// and not passed on, so a print goes ahead without these settings.
void WriteReaderDefaults(TProcessor& processor, const String& key) {
  struct Value {
    const char16_t* name;
    int value;
  };
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_CURRENT_USER);
  // Kept outside the lambda so that the handler below can name the key that was being written when
  // an exception came.
  String open_key;
  // Opens or creates key + sub and writes the values; a key that cannot be opened is logged.
  auto write = [&](const char16_t* sub, std::initializer_list<Value> values) {
    open_key = key + sub;
    // Opening with true creates a missing key. When one subkey cannot be opened, the lambda
    // returns and the other is still tried.
    if (!reg.OpenKey(open_key, true)) {
      processor.Log().LogDebug(0, u"Can't open key \"" + open_key + u"\"");
      return;
    }
    for (const Value& v : values)
      reg.WriteInteger(v.name, v.value);
    reg.CloseKey();
  };
  try {
    write(u"AdobeViewer\\", {{u"EULA", 1}, {u"Launched", 1}});
    write(u"AVGeneral\\", {{u"iprintWhat", 1},
                           {u"bprintSetPageSize", 1},
                           {u"bprintAutoRotate", 0},
                           {u"bActivated", 1},
                           {u"bAppInitialized", 1}});
  } catch (const vcl::Exception& e) {
    reg.CloseKey();
    processor.Log().LogError(u"Error writing defaults to \"" + open_key + u"\" - " + e.Message());
  }
}

void PrepareReaderDefaults(TProcessor& processor) {
  // Major version 11 gives "11.0\". The same values go under both product keys, whichever of the
  // two is installed.
  const String version = vcl::IntToStr(processor.Applications().pdf_reader_version) + u".0\\";
  WriteReaderDefaults(processor, u"\\Software\\Adobe\\Acrobat Reader\\" + version);
  WriteReaderDefaults(processor, u"\\Software\\Adobe\\Adobe Acrobat\\" + version);
}

// Goes through fixed stages: check the reader, set the page, start following the printer's jobs,
// start the program, wait, end the program, wait for the file. The result is settled by the wait
// alone; what follows it only cleans up.
bool PrintWithPdfReader(TProcessor& processor,
                        TEngineLink& engine,
                        TPrintPrograms& programs,
                        const String& path) {
  TProcessorLog& log = processor.Log();
  const TProcessor::Detected apps = processor.Applications();
  if (!apps.pdf_reader) {
    processor.AppendFailure(u"PDF Reader not intstalled");
    return false;
  }
  if (apps.pdf_reader_version <= 5) {
    log.LogWarning(u"PDF Reader version is less than 6.0 - exiting");
    return false;
  }
  const String reader = processor.PdfReaderPath();
  if (log.DebugOn(0))
    log.AddDebugBuffer(u"Check " + reader);
  // A reference, so the 210 by 297 page is stored in the current rule itself; this is done before
  // SetPageParams is called.
  TProcessor::Rule& rule = processor.CurrentRule();
  rule.page_width = 210;
  rule.page_height = 297;
  rule.orientation = 0;
  engine.SetPageParams(path);
  log.LogDebug(0, u"PDF pageParam is set, sending to print");
  if (processor.Terminating())
    return false;

  PrepareReaderDefaults(processor);
  // The same string goes to the program as --title and into the wait as the document name.
  // CheckJobNotification finds the job by it, so the two must stay equal.
  const String title = win::FileNameOf(path);
  const int64_t start = NowMs();
  TPdfPrintWait wait;
  wait.document = title;
  wait.computer = processor.ComputerName();
  wait.user = processor.UserName();
  // Taken before the program starts, so that its job is not older than this time; jobs submitted
  // earlier are ruled out by it.
  GetSystemTimeAsFileTime(&wait.start);
  // The job is followed from before the program starts, so that a quick one is not missed.
  HANDLE printer = nullptr;
  HANDLE notification = INVALID_HANDLE_VALUE;
  PRINTER_NOTIFY_OPTIONS_TYPE type{JOB_NOTIFY_TYPE, 0, 0, 0, std::size(kJobFields), kJobFields};
  PRINTER_NOTIFY_OPTIONS options{2, 0, 1, &type};
  // Failing here does not stop the print: the program is still started, but without a notification
  // the loop below can only wait for it to end and then reports that the job cannot be followed.
  if (!OpenPrinterW(processor.PrinterName().c_str(), &printer, nullptr)) {
    log.LogError(u"Can't open printer. " + ErrorCodeText(GetLastError()));
    printer = nullptr;
  } else {
    notification = FindFirstPrinterChangeNotification(printer, PRINTER_CHANGE_JOB, 0, &options);
  }
  // Holds references, so it closes whatever the two variables contain on leaving, the notification
  // before the printer it was made from.
  struct CloseWait {
    HANDLE& printer;
    HANDLE& notification;
    ~CloseWait() {
      if (notification != INVALID_HANDLE_VALUE)
        FindClosePrinterChangeNotification(notification);
      if (printer)
        ClosePrinter(printer);
    }
  } close_wait{printer, notification};
  if (log.DebugOn(0))
    log.AddDebugBuffer(u" - Waiting for -> " + title);

  // The arguments are separate strings, so a path or title with blanks or quotes needs no quoting.
  std::vector<std::string> argv = {NativePath(reader),
                                   "--printer",
                                   win::Utf16ToUtf8(processor.PrinterName()),
                                   "--title",
                                   win::Utf16ToUtf8(title),
                                   NativePath(path)};
  // What the program says goes to a file of the private work folder, so that a refusal's
  // reason reaches the log and the alert.
  std::string output_file;
  if (!processor.Scanner().WorkFolder().empty()) {
    // The counter is shared by all calls in this process, so each run gets its own file:
    // print-output-1, print-output-2 and so on.
    static std::atomic<unsigned> runs{0};
    output_file = processor.Scanner().WorkFolder() + "/print-output-" + std::to_string(++runs);
    // The output file arrives as $1 and is shifted away, which leaves the program and its
    // arguments in "$@" without the shell parsing them again. exec replaces the shell, so the pid
    // and exit code seen below are the program's own.
    argv.insert(argv.begin(),
                {"/bin/sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\" 2>&1", "sh", output_file});
  }
  // Declared before the start, so the output file is removed on each return from here on, a failed
  // start included.
  struct RemoveOutput {
    std::string path;
    ~RemoveOutput() {
      if (!path.empty())
        unlink(path.c_str());
    }
  } remove_output{output_file};
  pid_t pid = programs.Start(argv);
  if (pid < 0) {
    processor.AppendFailure(u"PDF - print process NOT started. " +
                            ErrorCodeText(win::Win32FromErrno(errno)));
    return false;
  }
  // The job counts once the spooler reports it has left spooling; the program's exit code
  // only ends the wait early when it reports a failure.
  const int64_t limit_ms = int64_t{processor.MaxPrintTime()} * 1000;
  bool program_ended = false;
  int exit_code = -1;
  auto debug = [&log](const String& line) {
    if (log.DebugOn(0xE000))
      log.AddDebugBuffer(line);
  };
  // Every way out is a break or wait.done, never a return, because the program's group must still
  // be ended and the input waited for below.
  while (!wait.done) {
    if (processor.Terminating() || processor.TerminatedByWatch() ||
        processor.Wakeup().Event(1)->IsSet()) {
      log.LogWarning(u"Terminated by user - " + path);
      break;
    }
    // Measured from the start of the print, so the time spent preparing counts against the limit
    // as well.
    const int64_t left = limit_ms - (NowMs() - start);
    if (left <= 0) {
      log.LogWarning(u"Max print time interval exceeded - " + path);
      processor.AppendFailure(u"Max print time interval exceeded - ");
      break;
    }
    // Once the end is known the program is not asked about again. Exit code 0 does not leave the
    // loop: the job may still be spooling, and only the notifications or the time limit settle
    // that.
    if (!program_ended && programs.Ended(pid, &exit_code)) {
      program_ended = true;
      if (exit_code != 0) {
        const String reason = ProgramReason(output_file);
        processor.AppendFailure(u"PDF - print process failed (exit code " +
                                vcl::IntToStr(exit_code) + u")" +
                                (reason.empty() ? String() : u": " + reason) + u" - ");
        break;
      }
    }
    if (notification == INVALID_HANDLE_VALUE) {
      if (program_ended) {
        processor.AppendFailure(u"PDF - the print job cannot be followed - ");
        break;
      }
      processor.Wakeup().InterruptibleSleep(100);
      continue;
    }
    // Waits in slices of at most 100 ms, so that a stop request or a failed program is noticed
    // while the spooler is silent; with 40 ms left it waits only 40.
    const DWORD waited =
        WaitForSingleObject(notification, static_cast<DWORD>(std::min<int64_t>(left, 100)));
    if (waited == WAIT_OBJECT_0) {
      // The return value is not needed: a notification about other jobs leaves wait.done false and
      // the loop goes on.
      CheckJobNotification(notification, &wait, debug);
      if (wait.done)
        debug(u"Spooling time = " + ElapsedSince(start));
    } else if (waited != WAIT_TIMEOUT) {
      log.LogWarning(u"Waiting failed. " + path + u"  " + ErrorCodeText(GetLastError()));
      processor.AppendFailure(u"Waiting failed - ");
      break;
    }
  }
  const bool done = wait.done;
  log.LogDebug(0, u"PDF - print exiting");
  // Called even when the program has already ended, since processes it started may still run in
  // its group and hold the input open.
  programs.End(pid);
  // The input must come free before it is moved; the whole wait is capped at MaxPrintTime.
  int64_t waited = 0;
  for (int round = 1; !processor.IsFileFree(path) && waited < limit_ms && !processor.Terminating();
       ++round) {
    // The pauses grow by 500 ms a round and the last is cut to the limit: with a limit of 2000 ms
    // they are 500, 1000 and 500.
    const int64_t step = std::min<int64_t>(500 * int64_t(round), limit_ms - waited);
    processor.Wakeup().InterruptibleSleep(static_cast<uint32_t>(step));
    waited += step;
  }
  return done;
}

}  // namespace sg
