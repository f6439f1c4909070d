// The winspool client: the record layouts of the print spooler's calls (64-bit pointers,
// char16_t texts) and the calls themselves. Every call talks to the spooler daemon of the
// machine root (or of another computer for "\\S\P" names) over platform/rpc. DEVMODEW is
// only passed by pointer here; its layout belongs to the driver records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win/Time.h"
#include "platform/win/Types.h"

struct DEVMODEW;
struct HWND__;
using HWND = HWND__*;
using LPBYTE = BYTE*;
using PBYTE = BYTE*;
using PDWORD = DWORD*;
using PWORD = WORD*;
using LPDEVMODEW = DEVMODEW*;
using PDEVMODEW = DEVMODEW*;
using ACCESS_MASK = DWORD;
using PSECURITY_DESCRIPTOR = void*;

// ---- access rights and flags ----

inline constexpr DWORD SERVER_ACCESS_ADMINISTER = 0x00000001;
inline constexpr DWORD SERVER_ACCESS_ENUMERATE = 0x00000002;
inline constexpr DWORD PRINTER_ACCESS_ADMINISTER = 0x00000004;
inline constexpr DWORD PRINTER_ACCESS_USE = 0x00000008;
inline constexpr DWORD PRINTER_ALL_ACCESS = 0x000F000C;
inline constexpr DWORD SERVER_ALL_ACCESS = 0x000F0003;

inline constexpr DWORD PRINTER_ENUM_DEFAULT = 0x00000001;
inline constexpr DWORD PRINTER_ENUM_LOCAL = 0x00000002;
inline constexpr DWORD PRINTER_ENUM_CONNECTIONS = 0x00000004;
inline constexpr DWORD PRINTER_ENUM_NAME = 0x00000008;

inline constexpr DWORD PRINTER_CONTROL_PAUSE = 1;
inline constexpr DWORD PRINTER_CONTROL_RESUME = 2;
inline constexpr DWORD PRINTER_CONTROL_PURGE = 3;
// This spooler's own level-0 commands, open to every local caller, on the caller's settings
// alone: the caller's session takes a per-user device mode of its own, a copy of the user's, so
// that its later level-9 writes change what its own jobs carry and nothing the user's other
// sessions print with; or it gives its own up and follows the user's again.
inline constexpr DWORD TSL_PRINTER_CONTROL_SESSION_DEVMODE = 0x7A01;
inline constexpr DWORD TSL_PRINTER_CONTROL_USER_DEVMODE = 0x7A02;

inline constexpr DWORD PRINTER_ATTRIBUTE_QUEUED = 0x00000001;
inline constexpr DWORD PRINTER_ATTRIBUTE_DIRECT = 0x00000002;
inline constexpr DWORD PRINTER_ATTRIBUTE_DEFAULT = 0x00000004;
inline constexpr DWORD PRINTER_ATTRIBUTE_SHARED = 0x00000008;
inline constexpr DWORD PRINTER_ATTRIBUTE_NETWORK = 0x00000010;
inline constexpr DWORD PRINTER_ATTRIBUTE_LOCAL = 0x00000040;
inline constexpr DWORD PRINTER_ATTRIBUTE_RAW_ONLY = 0x00001000;

inline constexpr DWORD PRINTER_STATUS_PAUSED = 0x00000001;
inline constexpr DWORD PRINTER_STATUS_ERROR = 0x00000002;
inline constexpr DWORD PRINTER_STATUS_PRINTING = 0x00000400;

inline constexpr DWORD JOB_CONTROL_PAUSE = 1;
inline constexpr DWORD JOB_CONTROL_RESUME = 2;
inline constexpr DWORD JOB_CONTROL_CANCEL = 3;
inline constexpr DWORD JOB_CONTROL_RESTART = 4;
inline constexpr DWORD JOB_CONTROL_DELETE = 5;
inline constexpr DWORD JOB_CONTROL_SENT_TO_PRINTER = 6;

inline constexpr DWORD JOB_STATUS_PAUSED = 0x00000001;
inline constexpr DWORD JOB_STATUS_ERROR = 0x00000002;
inline constexpr DWORD JOB_STATUS_DELETING = 0x00000004;
inline constexpr DWORD JOB_STATUS_SPOOLING = 0x00000008;
inline constexpr DWORD JOB_STATUS_PRINTING = 0x00000010;
inline constexpr DWORD JOB_STATUS_PRINTED = 0x00000080;
inline constexpr DWORD JOB_STATUS_DELETED = 0x00000100;
inline constexpr DWORD JOB_STATUS_BLOCKED_DEVQ = 0x00000200;
inline constexpr DWORD JOB_STATUS_COMPLETE = 0x00001000;

inline constexpr DWORD APD_STRICT_UPGRADE = 0x00000001;
inline constexpr DWORD APD_STRICT_DOWNGRADE = 0x00000002;
inline constexpr DWORD APD_COPY_ALL_FILES = 0x00000004;
inline constexpr DWORD APD_COPY_NEW_FILES = 0x00000008;
inline constexpr DWORD DPD_DELETE_UNUSED_FILES = 0x00000001;
inline constexpr DWORD DPD_DELETE_SPECIFIC_VERSION = 0x00000002;
inline constexpr DWORD DPD_DELETE_ALL_FILES = 0x00000004;

// DocumentProperties modes.
inline constexpr DWORD DM_UPDATE = 1;
inline constexpr DWORD DM_COPY = 2;
inline constexpr DWORD DM_PROMPT = 4;
inline constexpr DWORD DM_MODIFY = 8;
inline constexpr DWORD DM_IN_BUFFER = DM_MODIFY;
inline constexpr DWORD DM_IN_PROMPT = DM_PROMPT;
inline constexpr DWORD DM_OUT_BUFFER = DM_COPY;

// The environments the spooler knows.
inline constexpr char16_t kEnvironmentX64[] = u"Windows x64";
inline constexpr char16_t kEnvironmentX86[] = u"Windows NT x86";
inline constexpr char16_t kEnvironmentAll[] = u"All";
// The data types of the one print processor, "WINPRINT".
inline constexpr char16_t kDatatypeEmf[] = u"NT EMF 1.003";
inline constexpr char16_t kDatatypeRaw[] = u"RAW";

// ---- records ----

struct PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  ACCESS_MASK DesiredAccess;
};
static_assert(sizeof(PRINTER_DEFAULTSW) == 24);

struct PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  LPDEVMODEW pDevMode;
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
};
static_assert(offsetof(PRINTER_INFO_2W, Attributes) == 104 && sizeof(PRINTER_INFO_2W) == 136);

struct PRINTER_INFO_4W {
  LPWSTR pPrinterName;
  LPWSTR pServerName;
  DWORD Attributes;
};
static_assert(sizeof(PRINTER_INFO_4W) == 24);

struct PRINTER_INFO_5W {
  LPWSTR pPrinterName;
  LPWSTR pPortName;
  DWORD Attributes;
  DWORD DeviceNotSelectedTimeout;
  DWORD TransmissionRetryTimeout;
};
static_assert(sizeof(PRINTER_INFO_5W) == 32);

struct PRINTER_INFO_8W {
  LPDEVMODEW pDevMode;
};
struct PRINTER_INFO_9W {
  LPDEVMODEW pDevMode;
};

struct JOB_INFO_1W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pDatatype;
  LPWSTR pStatus;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD TotalPages;
  DWORD PagesPrinted;
  SYSTEMTIME Submitted;
};
static_assert(offsetof(JOB_INFO_1W, Status) == 56 && sizeof(JOB_INFO_1W) == 96);

struct JOB_INFO_2W {
  DWORD JobId;
  LPWSTR pPrinterName;
  LPWSTR pMachineName;
  LPWSTR pUserName;
  LPWSTR pDocument;
  LPWSTR pNotifyName;
  LPWSTR pDatatype;
  LPWSTR pPrintProcessor;
  LPWSTR pParameters;
  LPWSTR pDriverName;
  LPDEVMODEW pDevMode;
  LPWSTR pStatus;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Status;
  DWORD Priority;
  DWORD Position;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD TotalPages;
  DWORD Size;
  SYSTEMTIME Submitted;
  DWORD Time;
  DWORD PagesPrinted;
};
static_assert(offsetof(JOB_INFO_2W, Status) == 104 && sizeof(JOB_INFO_2W) == 160);

struct DOC_INFO_1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;
  LPWSTR pDatatype;
};

struct DRIVER_INFO_1W {
  LPWSTR pName;
};
struct DRIVER_INFO_2W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
};
static_assert(sizeof(DRIVER_INFO_2W) == 48);
struct DRIVER_INFO_3W {
  DWORD cVersion;
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
  LPWSTR pHelpFile;
  LPWSTR pDependentFiles;  // double-zero-terminated list
  LPWSTR pMonitorName;
  LPWSTR pDefaultDataType;
};
static_assert(sizeof(DRIVER_INFO_3W) == 80);

struct PORT_INFO_1W {
  LPWSTR pName;
};
struct PORT_INFO_2W {
  LPWSTR pPortName;
  LPWSTR pMonitorName;
  LPWSTR pDescription;
  DWORD fPortType;
  DWORD Reserved;
};
static_assert(sizeof(PORT_INFO_2W) == 32);
inline constexpr DWORD PORT_TYPE_WRITE = 0x1;

struct MONITOR_INFO_1W {
  LPWSTR pName;
};
struct MONITOR_INFO_2W {
  LPWSTR pName;
  LPWSTR pEnvironment;
  LPWSTR pDLLName;
};

struct PRINTPROCESSOR_INFO_1W {
  LPWSTR pName;
};
struct DATATYPES_INFO_1W {
  LPWSTR pName;
};

// The header DrvDocumentPropertySheets receives when called without a property sheet.
struct DOCUMENTPROPERTYHEADER {
  WORD cbSize;
  WORD Reserved;
  HANDLE hPrinter;
  LPWSTR pszPrinterName;
  PDEVMODEW pdmIn;
  PDEVMODEW pdmOut;
  DWORD cbOut;
  DWORD fMode;
};
static_assert(sizeof(DOCUMENTPROPERTYHEADER) == 48);

// ---- port monitors ----

struct MONITORREG;
struct MONITORINIT {
  DWORD cbSize;
  HANDLE hSpooler;
  HANDLE hckRegistryRoot;  // null here: monitors keep their state in the registry themselves
  MONITORREG* pMonitorReg;
  BOOL bLocal;
  LPCWSTR pszServerName;
};
static_assert(sizeof(MONITORINIT) == 48);

struct MONITOR2 {
  DWORD cbSize;
  BOOL(*pfnEnumPorts)
  (HANDLE monitor,
   LPWSTR name,
   DWORD level,
   LPBYTE ports,
   DWORD cb,
   LPDWORD needed,
   LPDWORD returned);
  BOOL (*pfnOpenPort)(HANDLE monitor, LPWSTR name, PHANDLE port);
  BOOL(*pfnOpenPortEx)
  (HANDLE monitor,
   HANDLE monitor_port,
   LPWSTR port_name,
   LPWSTR printer_name,
   PHANDLE port,
   MONITOR2* language_monitor);
  BOOL(*pfnStartDocPort)
  (HANDLE port, LPWSTR printer_name, DWORD job_id, DWORD level, LPBYTE doc_info);
  BOOL (*pfnWritePort)(HANDLE port, LPBYTE buffer, DWORD cb, LPDWORD written);
  BOOL (*pfnReadPort)(HANDLE port, LPBYTE buffer, DWORD cb, LPDWORD read);
  BOOL (*pfnEndDocPort)(HANDLE port);
  BOOL (*pfnClosePort)(HANDLE port);
  BOOL (*pfnAddPort)(HANDLE monitor, LPWSTR name, HWND window, LPWSTR monitor_name);
  BOOL(*pfnAddPortEx)
  (HANDLE monitor, LPWSTR name, DWORD level, LPBYTE buffer, LPWSTR monitor_name);
  BOOL (*pfnConfigurePort)(HANDLE monitor, LPWSTR name, HWND window, LPWSTR port_name);
  BOOL (*pfnDeletePort)(HANDLE monitor, LPWSTR name, HWND window, LPWSTR port_name);
  BOOL(*pfnGetPrinterDataFromPort)
  (HANDLE port,
   DWORD control_id,
   LPWSTR value_name,
   LPWSTR in,
   DWORD cb_in,
   LPWSTR out,
   DWORD cb_out,
   LPDWORD returned);
  BOOL (*pfnSetPortTimeOuts)(HANDLE port, void* timeouts, DWORD reserved);
  BOOL (*pfnXcvOpenPort)(HANDLE monitor, LPCWSTR object, ACCESS_MASK granted, PHANDLE xcv);
  DWORD(*pfnXcvDataPort)
  (HANDLE xcv, LPCWSTR data_name, PBYTE in, DWORD cb_in, PBYTE out, DWORD cb_out, PDWORD needed);
  BOOL (*pfnXcvClosePort)(HANDLE xcv);
  void (*pfnShutdown)(HANDLE monitor);
  DWORD(*pfnSendRecvBidiDataFromPort)
  (HANDLE port, DWORD access, LPCWSTR action, void* request, void** response);
  DWORD (*pfnNotifyUsedPorts)(HANDLE monitor, DWORD count, LPCWSTR* ports);
  DWORD (*pfnNotifyUnusedPorts)(HANDLE monitor, DWORD count, LPCWSTR* ports);
  DWORD (*pfnPowerEvent)(HANDLE monitor, DWORD event, void* settings);
};
static_assert(offsetof(MONITOR2, pfnXcvOpenPort) == 120 && sizeof(MONITOR2) == 184);
using PFN_InitializePrintMonitor2 = MONITOR2* (*)(MONITORINIT* init, PHANDLE monitor);

// ---- printers ----

BOOL OpenPrinterW(LPCWSTR name, PHANDLE printer, const PRINTER_DEFAULTSW* defaults);
// Sets the device mode that jobs started through the handle carry.
BOOL ResetPrinterW(HANDLE printer, const PRINTER_DEFAULTSW* defaults);
BOOL ClosePrinter(HANDLE printer);
BOOL GetPrinterW(HANDLE printer, DWORD level, LPBYTE buffer, DWORD cb, LPDWORD needed);
// Level 0 with a command (PRINTER_CONTROL_*, TSL_PRINTER_CONTROL_*), or levels 2, 8 and 9 with
// a record. Level 9 is the caller's session's own device mode when it took one, else the user's.
BOOL SetPrinterW(HANDLE printer, DWORD level, LPBYTE info, DWORD command);
BOOL EnumPrintersW(DWORD flags,
                   LPCWSTR name,
                   DWORD level,
                   LPBYTE buffer,
                   DWORD cb,
                   LPDWORD needed,
                   LPDWORD returned);
HANDLE AddPrinterW(LPCWSTR server, DWORD level, LPBYTE info);
BOOL DeletePrinter(HANDLE printer);
BOOL AbortPrinter(HANDLE printer);
// `size` in characters, with the terminator.
BOOL GetDefaultPrinterW(LPWSTR buffer, LPDWORD size);
BOOL SetDefaultPrinterW(LPCWSTR name);

// ---- printer connections ----

// Connects the calling user to printer P of computer S ("\\S\P"). The printer's driver must be
// installed on this computer too; it hears PRINTER_EVENT_ADD_CONNECTION in the caller's process.
BOOL AddPrinterConnectionW(LPWSTR name);
// Removes one of the calling user's connections; its driver hears
// PRINTER_EVENT_DELETE_CONNECTION first, while the connection is still listed.
BOOL DeletePrinterConnectionW(LPWSTR name);

// ---- jobs ----

DWORD StartDocPrinterW(HANDLE printer, DWORD level, LPBYTE doc_info);
BOOL StartPagePrinter(HANDLE printer);
BOOL EndPagePrinter(HANDLE printer);
BOOL WritePrinter(HANDLE printer, LPVOID data, DWORD cb, LPDWORD written);
BOOL EndDocPrinter(HANDLE printer);
BOOL GetJobW(HANDLE printer, DWORD job_id, DWORD level, LPBYTE buffer, DWORD cb, LPDWORD needed);
BOOL SetJobW(HANDLE printer, DWORD job_id, DWORD level, LPBYTE info, DWORD command);
BOOL EnumJobsW(HANDLE printer,
               DWORD first,
               DWORD count,
               DWORD level,
               LPBYTE buffer,
               DWORD cb,
               LPDWORD needed,
               LPDWORD returned);

// ---- printer data ----

DWORD GetPrinterDataExW(HANDLE printer,
                        LPCWSTR key,
                        LPCWSTR value,
                        LPDWORD type,
                        LPBYTE data,
                        DWORD cb,
                        LPDWORD needed);
DWORD SetPrinterDataExW(HANDLE printer,
                        LPCWSTR key,
                        LPCWSTR value,
                        DWORD type,
                        LPBYTE data,
                        DWORD cb);
DWORD DeletePrinterDataExW(HANDLE printer, LPCWSTR key, LPCWSTR value);
// The "PrinterDriverData" key.
DWORD GetPrinterDataW(HANDLE printer,
                      LPCWSTR value,
                      LPDWORD type,
                      LPBYTE data,
                      DWORD cb,
                      LPDWORD needed);
DWORD SetPrinterDataW(HANDLE printer, LPCWSTR value, DWORD type, LPBYTE data, DWORD cb);

// ---- monitors and ports ----

// On a handle opened as ",XcvPort <port>" or ",XcvMonitor <monitor>": runs the monitor's
// XcvDataPort with the caller impersonated. The call's own status is in *status.
BOOL XcvDataW(HANDLE xcv,
              LPCWSTR data_name,
              PBYTE in,
              DWORD cb_in,
              PBYTE out,
              DWORD cb_out,
              PDWORD needed,
              PDWORD status);
BOOL EnumPortsW(LPCWSTR server,
                DWORD level,
                LPBYTE buffer,
                DWORD cb,
                LPDWORD needed,
                LPDWORD returned);
BOOL EnumMonitorsW(LPCWSTR server,
                   DWORD level,
                   LPBYTE buffer,
                   DWORD cb,
                   LPDWORD needed,
                   LPDWORD returned);
BOOL AddMonitorW(LPCWSTR server, DWORD level, LPBYTE info);
BOOL DeleteMonitorW(LPCWSTR server, LPCWSTR environment, LPCWSTR name);

// ---- drivers and print processors ----

BOOL GetPrinterDriverDirectoryW(LPCWSTR server,
                                LPCWSTR environment,
                                DWORD level,
                                LPBYTE buffer,
                                DWORD cb,
                                LPDWORD needed);
BOOL AddPrinterDriverW(LPCWSTR server, DWORD level, LPBYTE info);
BOOL AddPrinterDriverExW(LPCWSTR server, DWORD level, LPBYTE info, DWORD flags);
BOOL GetPrinterDriverW(HANDLE printer,
                       LPCWSTR environment,
                       DWORD level,
                       LPBYTE buffer,
                       DWORD cb,
                       LPDWORD needed);
BOOL EnumPrinterDriversW(LPCWSTR server,
                         LPCWSTR environment,
                         DWORD level,
                         LPBYTE buffer,
                         DWORD cb,
                         LPDWORD needed,
                         LPDWORD returned);
BOOL DeletePrinterDriverExW(LPCWSTR server,
                            LPCWSTR environment,
                            LPCWSTR name,
                            DWORD flags,
                            DWORD version);
BOOL EnumPrintProcessorsW(LPCWSTR server,
                          LPCWSTR environment,
                          DWORD level,
                          LPBYTE buffer,
                          DWORD cb,
                          LPDWORD needed,
                          LPDWORD returned);
BOOL EnumPrintProcessorDatatypesW(LPCWSTR server,
                                  LPCWSTR processor,
                                  DWORD level,
                                  LPBYTE buffer,
                                  DWORD cb,
                                  LPDWORD needed,
                                  LPDWORD returned);

// ---- change notifications ----

inline constexpr DWORD PRINTER_CHANGE_ADD_PRINTER = 0x00000001;
inline constexpr DWORD PRINTER_CHANGE_SET_PRINTER = 0x00000002;
inline constexpr DWORD PRINTER_CHANGE_DELETE_PRINTER = 0x00000004;
inline constexpr DWORD PRINTER_CHANGE_PRINTER = 0x000000FF;
inline constexpr DWORD PRINTER_CHANGE_ADD_JOB = 0x00000100;
inline constexpr DWORD PRINTER_CHANGE_SET_JOB = 0x00000200;
inline constexpr DWORD PRINTER_CHANGE_DELETE_JOB = 0x00000400;
inline constexpr DWORD PRINTER_CHANGE_WRITE_JOB = 0x00000800;
inline constexpr DWORD PRINTER_CHANGE_JOB = 0x0000FF00;

inline constexpr WORD PRINTER_NOTIFY_TYPE = 0, JOB_NOTIFY_TYPE = 1;
inline constexpr WORD JOB_NOTIFY_FIELD_MACHINE_NAME = 1, JOB_NOTIFY_FIELD_USER_NAME = 3,
                      JOB_NOTIFY_FIELD_STATUS = 10, JOB_NOTIFY_FIELD_STATUS_STRING = 11,
                      JOB_NOTIFY_FIELD_DOCUMENT = 13, JOB_NOTIFY_FIELD_SUBMITTED = 16,
                      JOB_NOTIFY_FIELD_TOTAL_PAGES = 20, JOB_NOTIFY_FIELD_PAGES_PRINTED = 21,
                      JOB_NOTIFY_FIELD_TOTAL_BYTES = 22, JOB_NOTIFY_FIELD_BYTES_PRINTED = 23;
inline constexpr DWORD PRINTER_NOTIFY_INFO_DISCARDED = 0x1;

struct PRINTER_NOTIFY_OPTIONS_TYPE {
  WORD Type;
  WORD Reserved0;
  DWORD Reserved1;
  DWORD Reserved2;
  DWORD Count;
  PWORD pFields;
};
static_assert(sizeof(PRINTER_NOTIFY_OPTIONS_TYPE) == 24);
struct PRINTER_NOTIFY_OPTIONS {
  DWORD Version;  // 2
  DWORD Flags;
  DWORD Count;
  PRINTER_NOTIFY_OPTIONS_TYPE* pTypes;
};
static_assert(sizeof(PRINTER_NOTIFY_OPTIONS) == 24);
struct PRINTER_NOTIFY_INFO_DATA {
  WORD Type;
  WORD Field;
  DWORD Reserved;
  DWORD Id;  // the job id
  union {
    DWORD adwData[2];
    struct {
      DWORD cbBuf;
      LPVOID pBuf;
    } Data;
  } NotifyData;
};
static_assert(sizeof(PRINTER_NOTIFY_INFO_DATA) == 32);
struct PRINTER_NOTIFY_INFO {
  DWORD Version;
  DWORD Flags;
  DWORD Count;
  PRINTER_NOTIFY_INFO_DATA aData[1];
};

// A waitable handle (for the kernel's waits) that is signalled when a change in `filter`
// happens on the printer. `options` (may be null) names the job fields FindNext reports.
// INVALID_HANDLE_VALUE on failure.
HANDLE FindFirstPrinterChangeNotification(HANDLE printer,
                                          DWORD filter,
                                          DWORD options,
                                          LPVOID notify_options);
// The changes since the last call (and resets the handle); with `info`, a PRINTER_NOTIFY_INFO
// with the requested fields of each changed job, freed by FreePrinterNotifyInfo.
BOOL FindNextPrinterChangeNotification(HANDLE notification,
                                       PDWORD change,
                                       LPVOID options,
                                       LPVOID* info);
BOOL FreePrinterNotifyInfo(PRINTER_NOTIFY_INFO* info);
BOOL FindClosePrinterChangeNotification(HANDLE notification);

// ---- device modes and capabilities (the printer's driver, loaded in this process) ----

// Modes 0 (the size of the driver's device mode), DM_IN_BUFFER, DM_OUT_BUFFER, DM_IN_PROMPT
// (the driver's sheet through the common property-sheet host) and DM_UPDATE; other bits reach
// the driver unchanged. Returns the size, IDOK or IDCANCEL, or a negative value on failure.
// With a null `printer` the printer is opened by `device_name`.
LONG DocumentPropertiesW(HWND window,
                         HANDLE printer,
                         LPWSTR device_name,
                         PDEVMODEW out,
                         PDEVMODEW in,
                         DWORD mode);
// The driver's DrvDeviceCapabilities; -1 on failure.
int DeviceCapabilitiesW(LPCWSTR device,
                        LPCWSTR port,
                        WORD capability,
                        LPWSTR output,
                        const DEVMODEW* devmode);
// The driver's device property sheet.
BOOL PrinterProperties(HWND window, HANDLE printer);

// ---- spooler side ----

// Inside a spooler call (a monitor's or driver's entry point): act as the spooler again, or as
// the calling client.
HANDLE RevertToPrinterSelf();
BOOL ImpersonatePrinterClient(HANDLE token);

namespace spooler {

// The uid the local spooler runs as, from the peer credentials of the connection to it (never
// from anything the spooler says about itself). False when no spooler answers.
bool SpoolerUid(uint32_t* uid);

// Asks the local spooler to stop (administrators only); false with the last error set.
bool ShutdownSpooler();

// Waits until the printer's queue is empty; false on timeout or error.
bool WaitForQueueEmpty(HANDLE printer, DWORD timeout_ms);

// Installs the printer-DC provider of GDI, so that CreateDC on a printer name records pages
// through this client.
void InstallPrinterDcProvider();

}  // namespace spooler
