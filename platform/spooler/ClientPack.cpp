// The info records of each level, filled from the spooler protocol's records.
#include "platform/spooler/ClientPack.h"

namespace spooler {

// PackList runs each Fill twice per record, first with a packer that has no buffer and returns
// null pointers, then with the caller's. Both passes must make the same packer calls in the same
// order, or the measured size would not match what is written. Members not assigned here, such as
// pSecurityDescriptor, stay zero because PackList passes a zeroed record.
void Fill(Packer& p, const PrinterRecord& r, PRINTER_INFO_2W* info) {
  info->pServerName = p.Str(r.server);
  info->pPrinterName = p.Str(r.name);
  info->pShareName = p.Str(r.share);
  info->pPortName = p.Str(r.port);
  info->pDriverName = p.Str(r.driver);
  info->pComment = p.Str(r.comment);
  info->pLocation = p.Str(r.location);
  info->pDevMode = p.DevMode(r.devmode);
  info->pSepFile = p.Str(r.sep_file);
  info->pPrintProcessor = p.Str(r.processor);
  info->pDatatype = p.Str(r.datatype);
  info->pParameters = p.Str(r.parameters);
  info->Attributes = r.attributes;
  info->Priority = r.priority;
  info->DefaultPriority = r.default_priority;
  info->StartTime = r.start_time;
  info->UntilTime = r.until_time;
  info->Status = r.status;
  info->cJobs = r.jobs;
}

// Braced initialisers are evaluated left to right, so the name is packed before the server.
void Fill(Packer& p, const PrinterRecord& r, PRINTER_INFO_4W* info) {
  // Only a printer named with its server ("\\S\P") gives the server's name.
  const bool with_server = r.name.rfind(u"\\\\", 0) == 0;
  *info = {p.Str(r.name), with_server ? p.Str(r.server) : nullptr, r.attributes};
}

void Fill(Packer& p, const PrinterRecord& r, PRINTER_INFO_5W* info) {
  *info = {p.Str(r.name), p.Str(r.port), r.attributes, 15000, 45000};
}

// Serves levels 8 and 9 alike. An empty device mode gives a null pointer and takes no space after
// the record.
void Fill(Packer& p, const PrinterRecord& r, PRINTER_INFO_8W* info) {
  *info = {p.DevMode(r.devmode)};
}

namespace {
// Copies the bytes rather than casting the pointer, so their alignment does not matter; the record
// must hold at least sizeof(SYSTEMTIME) bytes.
SYSTEMTIME Submitted(const JobRecord& r) {
  SYSTEMTIME submitted;
  std::memcpy(&submitted, r.submitted.data(), sizeof(submitted));
  return submitted;
}

// The job's number and the names both levels start with, packed first at either level.
template <class Info>
void FillJobNames(Packer& p, const JobRecord& r, Info* info) {
  info->JobId = r.id;
  // Each text starts on a multiple of 8: with 24 bytes used, "AB" takes 6 with its terminator,
  // ending at 30, and the next text starts at 32.
  info->pPrinterName = p.Str(r.printer);
  info->pMachineName = p.Str(r.machine);
  info->pUserName = p.Str(r.user);
  info->pDocument = p.Str(r.document);
}

// The job's state and counts both levels give.
template <class Info>
void FillJobProgress(const JobRecord& r, Info* info) {
  // Nothing here goes through the packer, so these fields add nothing to the measured size.
  info->Status = r.status;
  info->Priority = r.priority;
  info->Position = r.position;
  info->TotalPages = r.total_pages;
  info->PagesPrinted = r.pages_printed;
  info->Submitted = Submitted(r);
}
}  // namespace

void Fill(Packer& p, const JobRecord& r, JOB_INFO_1W* info) {
  FillJobNames(p, r, info);
  info->pDatatype = p.Str(r.datatype);
  // An empty status text becomes null, while Str would give a pointer to an empty string; callers
  // then rely on Status.
  info->pStatus = p.Opt(r.status_text);
  FillJobProgress(r, info);
}

void Fill(Packer& p, const JobRecord& r, JOB_INFO_2W* info) {
  FillJobNames(p, r, info);
  info->pNotifyName = p.Str(r.notify);
  info->pDatatype = p.Str(r.datatype);
  info->pPrintProcessor = p.Str(r.processor);
  info->pParameters = p.Str(r.parameters);
  info->pDriverName = p.Str(r.driver);
  info->pDevMode = p.DevMode(r.devmode);
  info->pStatus = p.Opt(r.status_text);
  FillJobProgress(r, info);
  info->Size = r.size;
  info->Time = r.time;
}

void Fill(Packer& p, const PortRecord& r, PORT_INFO_1W* info) {
  *info = {p.Str(r.name)};
}

void Fill(Packer& p, const PortRecord& r, PORT_INFO_2W* info) {
  *info = {p.Str(r.name), p.Str(r.monitor), p.Str(r.description), PORT_TYPE_WRITE, 0};
}

void Fill(Packer& p, const MonitorRecord& r, MONITOR_INFO_1W* info) {
  *info = {p.Str(r.name)};
}

void Fill(Packer& p, const MonitorRecord& r, MONITOR_INFO_2W* info) {
  *info = {p.Str(r.name), p.Str(r.environment), p.Str(r.dll)};
}

void Fill(Packer& p, const DriverRecord& r, DRIVER_INFO_1W* info) {
  *info = {p.Str(r.name)};
}

namespace {
// The fields level 3 shares with level 2, in the same order, so the texts pack alike.
template <class Info>
void FillDriverFiles(Packer& p, const DriverRecord& r, Info* info) {
  info->cVersion = r.version;
  info->pName = p.Str(r.name);
  info->pEnvironment = p.Str(r.environment);
  info->pDriverPath = p.Str(r.driver_path);
  info->pDataFile = p.Str(r.data_file);
  info->pConfigFile = p.Str(r.config_file);
}
}  // namespace

void Fill(Packer& p, const DriverRecord& r, DRIVER_INFO_2W* info) {
  FillDriverFiles(p, r, info);
}

void Fill(Packer& p, const DriverRecord& r, DRIVER_INFO_3W* info) {
  FillDriverFiles(p, r, info);
  info->pHelpFile = p.Str(r.help_file);
  // Str copies by length, so the zeros between names survive. "a", zero, "b" is 3 characters;
  // MultiStr and Str add one zero each, making 10 bytes.
  info->pDependentFiles = p.MultiStr(r.dependent_files);
  info->pMonitorName = p.Str(r.monitor);
  info->pDefaultDataType = p.Str(r.default_datatype);
}

// The record is only a pointer. With 8-byte pointers, "A" and "B" need 28 bytes: pointers in 0-15,
// texts at 16 and 24.
void Fill(Packer& p, const std::u16string& r, LPWSTR* info) {
  *info = p.Str(r);
}

}  // namespace spooler
