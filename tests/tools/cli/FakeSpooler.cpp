#include "tests/tools/cli/FakeSpooler.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel/Clock.h"
#include "platform/win/Status.h"

namespace fake_spooler {

namespace {

struct Script {
  std::vector<Change> changes;
  DWORD delivery_ms = 0;
  bool notifications = true;
  DWORD now = 0;
  size_t delivered = 0;  // changes whose notification FindNext has handed over
};

Script& Current() {
  static Script script;
  return script;
}

int printer_tag, notification_tag;

// The latest change made by now, or null while the job has none.
const Change* LatestChange() {
  const Change* latest = nullptr;
  for (const Change& c : Current().changes)
    if (c.at_ms <= Current().now)
      latest = &c;
  return latest;
}

}  // namespace

void Play(std::vector<Change> changes, DWORD delivery_ms, bool notifications) {
  Current() = Script{std::move(changes), delivery_ms, notifications, 0, 0};
}

HANDLE Printer() {
  return &printer_tag;
}

DWORD Now() {
  return Current().now;
}

}  // namespace fake_spooler

using fake_spooler::Current;

void Sleep(DWORD milliseconds) {
  Current().now += milliseconds;
}

BOOL OpenPrinterW(LPCWSTR, PHANDLE printer, const PRINTER_DEFAULTSW*) {
  *printer = fake_spooler::Printer();
  return TRUE;
}

BOOL ClosePrinter(HANDLE printer) {
  return printer == fake_spooler::Printer();
}

BOOL GetJobW(HANDLE printer, DWORD job_id, DWORD level, LPBYTE buffer, DWORD cb, LPDWORD needed) {
  if (printer != fake_spooler::Printer() || level != 1) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const fake_spooler::Change* latest = fake_spooler::LatestChange();
  if (job_id != fake_spooler::kJob || (latest != nullptr && latest->status & JOB_STATUS_DELETED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string text = latest != nullptr ? latest->text : std::u16string();
  const DWORD size = static_cast<DWORD>(sizeof(JOB_INFO_1W) + (text.size() + 1) * 2);
  *needed = size;
  if (cb < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  JOB_INFO_1W record{};
  record.JobId = job_id;
  record.Status = latest != nullptr ? latest->status : 0;
  auto* text_at = reinterpret_cast<char16_t*>(buffer + sizeof(JOB_INFO_1W));
  std::memcpy(text_at, text.c_str(), (text.size() + 1) * 2);
  record.pStatus = text.empty() ? nullptr : text_at;
  std::memcpy(buffer, &record, sizeof(record));
  return TRUE;
}

HANDLE FindFirstPrinterChangeNotification(HANDLE printer, DWORD, DWORD, LPVOID) {
  if (printer != fake_spooler::Printer() || !Current().notifications) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  return &fake_spooler::notification_tag;
}

// The status and status text of each change delivered by now, and beside them a finished job
// of another document, which the watch of kJob must pass over.
BOOL FindNextPrinterChangeNotification(HANDLE notification, PDWORD change, LPVOID, LPVOID* info) {
  if (notification != &fake_spooler::notification_tag) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  fake_spooler::Script& s = Current();
  std::vector<PRINTER_NOTIFY_INFO_DATA> data;
  std::vector<std::u16string> texts;
  auto add = [&](DWORD job, DWORD status, const std::u16string& text) {
    PRINTER_NOTIFY_INFO_DATA d{};
    d.Type = JOB_NOTIFY_TYPE;
    d.Id = job;
    d.Field = JOB_NOTIFY_FIELD_STATUS;
    d.NotifyData.adwData[0] = status;
    data.push_back(d);
    texts.emplace_back();
    d.Field = JOB_NOTIFY_FIELD_STATUS_STRING;
    d.NotifyData.adwData[0] = 0;
    data.push_back(d);
    texts.push_back(text);
  };
  add(fake_spooler::kJob + 1, JOB_STATUS_PRINTED | JOB_STATUS_DELETED, u"");
  for (; s.delivered < s.changes.size() && s.changes[s.delivered].at_ms + s.delivery_ms <= s.now;
       ++s.delivered)
    add(fake_spooler::kJob, s.changes[s.delivered].status, s.changes[s.delivered].text);
  *change = PRINTER_CHANGE_SET_JOB;
  // One block: the records, then the texts they point to.
  size_t bytes = offsetof(PRINTER_NOTIFY_INFO, aData) + data.size() * sizeof(data[0]);
  const size_t texts_at = bytes;
  for (const std::u16string& t : texts)
    bytes += t.empty() ? 0 : (t.size() + 1) * 2;
  auto* block = static_cast<uint8_t*>(std::calloc(1, bytes));
  auto* out = reinterpret_cast<PRINTER_NOTIFY_INFO*>(block);
  out->Version = 2;
  out->Count = static_cast<DWORD>(data.size());
  size_t at = texts_at;
  for (size_t i = 0; i < data.size(); ++i) {
    if (!texts[i].empty()) {
      std::memcpy(block + at, texts[i].c_str(), (texts[i].size() + 1) * 2);
      data[i].NotifyData.Data.cbBuf = static_cast<DWORD>((texts[i].size() + 1) * 2);
      data[i].NotifyData.Data.pBuf = block + at;
      at += (texts[i].size() + 1) * 2;
    }
    std::memcpy(&out->aData[i], &data[i], sizeof(data[i]));
  }
  *info = out;
  return TRUE;
}

BOOL FreePrinterNotifyInfo(PRINTER_NOTIFY_INFO* info) {
  std::free(info);
  return TRUE;
}

BOOL FindClosePrinterChangeNotification(HANDLE notification) {
  return notification == &fake_spooler::notification_tag;
}
