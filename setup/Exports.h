// The installation library's exports: plain C functions under undecorated names with narrow
// (UTF-8) texts. Bool results are one byte, non-zero for success; text results are copied into
// the caller's buffer cut to its size (at most size - 1 characters and a NUL), and their full
// length is returned, so a cut shows.
#pragma once

#include <cstdint>

#include "platform/win/Export.h"

struct HKEY__;
struct HWND__;

extern "C" {
TSL_EXPORT uint8_t tslInstallFiles(const char* sourceFolder);
TSL_EXPORT uint8_t tslRemoveTSLFiles();
TSL_EXPORT uint8_t tslFindInstalledFiles();
TSL_EXPORT uint8_t tslCopyFile(const char* fileName, const char* pathInSource, const char* target);
TSL_EXPORT uint8_t tslInstallPortMonitor(const char* sourceFolder,
                                         const char* monitorFile,
                                         const char* monitorName);
TSL_EXPORT uint8_t tslRemovePortMonitor(const char* monitorFile, const char* monitorName);
TSL_EXPORT uint8_t tslIsMonitorInstalled(const char* monitorName);
TSL_EXPORT uint8_t tslInstallPrintDriver(const char* monitorName);
TSL_EXPORT uint8_t tslAddPrintToSystem(const char* portName);
TSL_EXPORT uint8_t tslSetAsDefaultPrinter(const char* driverName);
TSL_EXPORT uint8_t tslFindPrinterByDriverName(const char* driverName);
TSL_EXPORT uint8_t tslFindDriver(const char* driverName);
TSL_EXPORT uint32_t tslGetPrnBinariesDir(char* out, uint32_t platform, uint32_t size);
TSL_EXPORT uint8_t tslRemovePrinter(const char* driverName);
TSL_EXPORT uint8_t tslRemoveOldVersion(const char* driverName,
                                       const char* monitorName,
                                       const char* monitorFile);
TSL_EXPORT uint8_t tslClearCustomPrinterData();
TSL_EXPORT uint32_t tslGetOldCOMServerFilePath(char* out, uint32_t size);
TSL_EXPORT uint8_t tslRemoveRegKey(HKEY__* root,
                                   const char* key,
                                   const char* subKey,
                                   uint8_t alsoKey);
TSL_EXPORT uint8_t tslRemoveRegValue(HKEY__* root, const char* key, const char* value);
TSL_EXPORT uint8_t tslQueryDWordRegValue(HKEY__* root,
                                         const char* key,
                                         const char* value,
                                         int32_t* out);
TSL_EXPORT uint8_t tslAddToRunOnce(const char* program,
                                   const char* arguments,
                                   const char* valueName);
TSL_EXPORT uint8_t tslRebootPC();
TSL_EXPORT int32_t tslFixFramedynDllIssue(int32_t mode);
TSL_EXPORT HWND__* tslGetWindowHandle(HWND__* parent, const char* className, const char* title);
TSL_EXPORT int32_t tslGetWindowWidth(HWND__* window);
TSL_EXPORT int32_t tslGetWindowHeight(HWND__* window);
TSL_EXPORT int32_t tslGetWindowTop(HWND__* parent, HWND__* window);
TSL_EXPORT uint8_t tslClearINI(const char* fileName);
TSL_EXPORT uint8_t tslWriteStrToINI(const char* fileName,
                                    const char* section,
                                    const char* key,
                                    const char* text);
TSL_EXPORT uint8_t tslWriteIntToINI(const char* fileName,
                                    const char* section,
                                    const char* key,
                                    int32_t value);
TSL_EXPORT uint32_t tslReadStrFromINI(const char* fileName,
                                      const char* section,
                                      const char* key,
                                      char* out,
                                      uint32_t size);
TSL_EXPORT int32_t tslReadIntFromINI(const char* fileName, const char* section, const char* key);
}

namespace setup {
// tslRebootPC's requests: this host is never restarted, the request is only counted.
int RebootRequests();
}  // namespace setup
