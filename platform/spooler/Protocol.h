// The protocol between the winspool client and the spooler daemon: the interface, its
// procedure numbers and the records that travel. Internal to platform/spooler.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rpc/Marshal.h"
#include "platform/rpc/Rpc.h"
#include "platform/win/Time.h"

namespace spooler {

inline constexpr char16_t kLocalEndpoint[] = u"spoolss";
inline constexpr char16_t kPipeEndpoint[] = u"\\pipe\\spoolss";

// The numbers follow from position, starting at kOpenPrinter = 0 and ending at kSetJobStatus = 31,
// which makes kOpCount 32. They travel in requests, so inserting or reordering entries renumbers
// those after them and breaks a client and daemon built from different lists. Add new ones just
// before kOpCount.
enum Op : uint32_t {
  kOpenPrinter,
  kClosePrinter,
  kGetPrinter,
  kSetPrinter,
  kEnumPrinters,
  kAddPrinter,
  kDeletePrinter,
  kAbortPrinter,
  kStartDocPrinter,
  kWritePrinter,
  kEndDocPrinter,
  kGetJob,
  kSetJob,
  kEnumJobs,
  kGetPrinterData,
  kSetPrinterData,
  kDeletePrinterData,
  kXcvData,
  kEnumPorts,
  kEnumMonitors,
  kAddMonitor,
  kDeleteMonitor,
  kGetDriverDirectory,
  kAddPrinterDriver,
  kGetPrinterDriver,
  kEnumPrinterDrivers,
  kDeletePrinterDriver,
  kWaitForChange,
  kShutdown,
  kAddPrinterConnection,
  kDeletePrinterConnection,
  kSetJobStatus,
  kOpCount,
};

extern const GUID kInterfaceId;

// The longest text field and the largest device mode or data value the daemon accepts.
inline constexpr uint32_t kMaxText = 1024;
// In bytes. FieldReader applies it to the byte fields of records, and ParseSpoolFile to device
// modes in a spool file.
inline constexpr uint32_t kMaxDevMode = 64 * 1024;
inline constexpr uint32_t kMaxDataValue = 1024 * 1024;
// Bounds the data of one WritePrinter request, not the whole document.
inline constexpr uint32_t kMaxWrite = 4 * 1024 * 1024;

// Each record lists its fields once; Visit feeds them to a writer or a reader.
struct PrinterRecord {
  std::u16string server, name, share, port, driver, comment, location, sep_file, processor,
      datatype, parameters;
  uint32_t attributes = 0, priority = 1, default_priority = 1, start_time = 0, until_time = 0,
           status = 0, jobs = 0;
  std::vector<uint8_t> devmode;
  template <class V>
  bool Visit(V& v) {
    // This order is the wire order, so both ends must agree on it. The chain stops at the first
    // field that fails, leaving the later ones as they were.
    return v(server) && v(name) && v(share) && v(port) && v(driver) && v(comment) && v(location) &&
           v(sep_file) && v(processor) && v(datatype) && v(parameters) && v(attributes) &&
           v(priority) && v(default_priority) && v(start_time) && v(until_time) && v(status) &&
           v(jobs) && v(devmode);
  }
};

struct JobRecord {
  uint32_t id = 0;
  std::u16string printer, machine, user, document, notify, datatype, processor, parameters, driver,
      status_text;
  std::vector<uint8_t> devmode;
  uint32_t status = 0, priority = 1, position = 0, total_pages = 0, size = 0, time = 0,
           pages_printed = 0, bytes_printed = 0;
  // Eight 16-bit parts, as many as a SYSTEMTIME has.
  std::array<uint16_t, 8> submitted{};
  template <class V>
  bool Visit(V& v) {
    bool ok = v(id) && v(printer) && v(machine) && v(user) && v(document) && v(notify) &&
              v(datatype) && v(processor) && v(parameters) && v(driver) && v(status_text) &&
              v(devmode) && v(status) && v(priority) && v(position) && v(total_pages) && v(size) &&
              v(time) && v(pages_printed) && v(bytes_printed);
    // The parts are taken by reference so that a reader can fill them. Once `ok` is false the loop
    // still runs, but visits nothing more.
    for (uint16_t& part : submitted)
      ok = ok && v(part);
    return ok;
  }
};

struct DriverRecord {
  uint32_t version = 3;
  // dependent_files holds its zeros inside the string, and the whole list counts as one text
  // against kMaxText.
  std::u16string name, environment, driver_path, data_file, config_file, help_file,
      dependent_files,  // zero-separated
      monitor, default_datatype;
  template <class V>
  bool Visit(V& v) {
    return v(version) && v(name) && v(environment) && v(driver_path) && v(data_file) &&
           v(config_file) && v(help_file) && v(dependent_files) && v(monitor) &&
           v(default_datatype);
  }
};

struct PortRecord {
  std::u16string name, monitor, description;
  template <class V>
  bool Visit(V& v) {
    return v(name) && v(monitor) && v(description);
  }
};

struct MonitorRecord {
  std::u16string name, environment, dll;
  template <class V>
  bool Visit(V& v) {
    return v(name) && v(environment) && v(dll);
  }
};

// One change that a notification reports: the flags that changed and the job's fields.
struct ChangeRecord {
  uint32_t sequence = 0;
  uint32_t flags = 0;
  JobRecord job;
  template <class V>
  bool Visit(V& v) {
    // The job is visited in place because the visitors accept only strings, integers and byte
    // vectors, not a record.
    return v(sequence) && v(flags) && job.Visit(v);
  }
};

// The parameters are non-const only to match FieldReader under the shared Visit; nothing is
// changed. Each overload returns true, so a write goes through every field.
struct FieldWriter {
  rpc::Writer& w;
  bool operator()(std::u16string& s) {
    // The view passes the string's own length, so zeros inside it, as in dependent_files, do not
    // end it early.
    w.String(std::u16string_view(s));
    return true;
  }
  // The field's type picks the overload and so its width on the wire: changing a uint32_t field to
  // uint16_t changes the protocol.
  bool operator()(uint32_t& x) {
    w.U32(x);
    return true;
  }
  bool operator()(uint16_t& x) {
    w.U16(x);
    return true;
  }
  bool operator()(std::vector<uint8_t>& b) {
    w.Block(b.data(), b.size());
    return true;
  }
};

struct FieldReader {
  rpc::Reader& r;
  bool operator()(std::u16string& s) {
    bool present = false;
    // The limit counts UTF-16 units, not bytes: 1024 units pass, while 1025 go to r.Fail().
    return r.String(&s, &present) && (s.size() <= kMaxText || r.Fail());
  }
  bool operator()(uint32_t& x) { return r.U32(&x); }
  bool operator()(uint16_t& x) { return r.U16(&x); }
  bool operator()(std::vector<uint8_t>& b) { return r.Block(&b, kMaxDevMode); }
};

template <class T>
void Put(rpc::Writer& w, T& record) {
  FieldWriter fw{w};
  record.Visit(fw);
}
// On false the record may be partly filled, so its contents should not be used.
template <class T>
bool Get(rpc::Reader& r, T* record) {
  FieldReader fr{r};
  return record->Visit(fr);
}
template <class T>
void PutList(rpc::Writer& w, std::vector<T>& records) {
  // The count goes first because the records follow with no separator or end mark.
  w.Count(static_cast<uint32_t>(records.size()));
  for (T& record : records)
    Put(w, record);
}
template <class T>
bool GetList(rpc::Reader& r, std::vector<T>* records) {
  uint32_t count = 0;
  if (!r.Count(&count, 4))
    return false;
  // Every record is created before the first is read. If one then fails, the list keeps its full
  // size, with the remaining records not read. A count of zero gives an empty list and true.
  records->resize(count);
  for (T& record : *records)
    if (!Get(r, &record))
      return false;
  return true;
}

// The size and device-mode fields of a DEVMODEW, read from its bytes; 0 when the bytes are too
// short to be one.
inline constexpr size_t kDevModeSizeOffset = 68;
// The result may be larger than `available`, which only guards the reading of the two fields;
// callers must compare it with the bytes they hold.
size_t DevModeTotalSize(const void* devmode, size_t available);

}  // namespace spooler
