// The PDF back-end of the processor.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/spooler/WinSpool.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win/Time.h"

namespace sg {

using vcl::String;
class TProcessor;
class TEngineLink;
class TPrintPrograms;

// The fields of the spooler's job notifications that the wait for a PDF job uses.
class TSGJobInformation {
 public:
  TSGJobInformation() = default;  // the job id unknown: both halves -1

  uint32_t job_id_low = 0xFFFFFFFF;
  uint32_t job_id_high = 0xFFFFFFFF;
  String document;
  uint32_t status = 0;
  String machine;  // without leading backslashes
  String user;
  SYSTEMTIME submitted{};
  FILETIME submitted_time{};  // 1 when the SYSTEMTIME does not convert

  bool IdKnown() const { return job_id_low != 0xFFFFFFFF || job_id_high != 0xFFFFFFFF; }
  void SetMachineName(std::u16string_view text);
  void SetSubmitted(const SYSTEMTIME& time);
};

// One field of a notification entry: its text (empty when it holds none) or its first number.
String NotifyFieldText(const PRINTER_NOTIFY_INFO_DATA& data);
uint32_t NotifyFieldNumber(const PRINTER_NOTIFY_INFO_DATA& data);
// Fills `job` from the entries of `info` that belong to the job `id`: the id (high half 0),
// machine, user, status, document and submit time.
void ReadJobNotification(const PRINTER_NOTIFY_INFO& info, uint32_t id, TSGJobInformation* job);

// The state of one wait for a PDF job.
struct TPdfPrintWait {
  String document;        // the job's document name: the file's name
  FILETIME start{};       // when the print began (UTC), 0 when it did not convert
  String computer, user;  // whose job counts
  TSGJobInformation awaited;
  bool spool_started = false;
  uint32_t last_status = 0xFFFFFFFF;
  bool done = false;
};

// Takes the next change notification; true when it reported the awaited job (the first match
// fixes the awaited id). Updates the wait's spooling state; `debug` gets the status lines.
bool CheckJobNotification(HANDLE notification,
                          TPdfPrintWait* wait,
                          const std::function<void(const String&)>& debug);

// Writes the reader's "print without asking" settings under the current user for its major
// version; `WriteReaderDefaults` does one key.
void PrepareReaderDefaults(TProcessor& processor);
void WriteReaderDefaults(TProcessor& processor, const String& key);

// Runs the ".pdf" Print program ("<program> --printer P --title NAME FILE") in a group of its
// own and follows its job through the spooler's change notifications, at most MaxPrintTime,
// until the job has left spooling; the program's exit code alone never counts as a print. A
// program that fails first ends the wait with its reason. The program's group is ended in
// every case, and the input waited for until it is free, again at most MaxPrintTime.
bool PrintWithPdfReader(TProcessor& processor,
                        TEngineLink& engine,
                        TPrintPrograms& programs,
                        const String& path);

}  // namespace sg
