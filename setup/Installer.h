// The installer object: one per step export, built, run once and destroyed. It holds the
// product's file lists, the driver's file names and one record per driver environment, and
// runs the steps that stage files, register the port monitor and driver, add the printer and
// take all of it out again. Paths are native ("/"-joined); the driver directories end in "/".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/spooler/WinSpool.h"

namespace glib::seam {
struct OsVersionSource;
}

enum InstallMode { eInstMove = 0, eInstCopy = 1, eInstDelete = 2 };

struct InstallPlatform {
  std::string sourceFolder;     // "i386/" or "AMD64/" below the installation source
  std::string driverDirectory;  // the spooler's driver directory, with a trailing "/"
  std::u16string environment;
};

class CInstallPrinter {
 public:
  using AddPrinterDriverExFn = BOOL (*)(LPCWSTR, DWORD, LPBYTE, DWORD);
  using SetDefaultPrinterFn = BOOL (*)(LPCWSTR);

  CInstallPrinter();
  ~CInstallPrinter();
  CInstallPrinter(const CInstallPrinter&) = delete;
  CInstallPrinter& operator=(const CInstallPrinter&) = delete;

  std::vector<std::string> productFiles;
  std::vector<std::string> supportFiles;
  std::vector<std::string> obsoleteFiles;
  std::string productName;
  std::string driverFile;
  std::string dataFile;
  std::string configFile;
  std::string helpFile;
  std::string dataType;
  std::string localeFile;
  InstallPlatform platforms[2];  // 0 x86, 1 x64
  std::string printProcessor;
  uint32_t nativePlatform = 0;
  bool bothPlatforms = false;
  bool winspool = false;  // the spooler client is there
  AddPrinterDriverExFn addPrinterDriverEx = nullptr;
  SetDefaultPrinterFn setDefaultPrinter = nullptr;

  uint32_t OtherPlatform() const { return 1 - nativePlatform; }

  // Product files.
  bool InstallFile(const std::string& sourceFolder, uint32_t p);
  size_t FindProductFiles(uint32_t p, std::vector<std::string>* out) const;
  bool RemoveFiles(uint32_t p) const;

  // Port monitor.
  bool InstallPortMonitor(const std::string& sourceFolder,
                          const std::string& monitorFile,
                          const std::string& monitorName);
  bool RemovePortMonitor(const std::string& monitorFile, const std::string& monitorName);

  // Driver and printer.
  bool FindPrintProcessor();
  bool FindDataType();
  bool AddDriver(uint32_t p);
  void DeleteStagedFiles(uint32_t p) const;
  bool AddPrinter(const std::string& portName);

  // Removal.
  int DeleteDriver(const std::string& driverName);
  bool RemovePrinterAndDriver(const std::string& driverName);
};

// The spooler service: started when it does not run, then waited for.
class CServices {
 public:
  CServices();
  virtual ~CServices();
  bool StartSpooler();

 private:
  void* manager_;
};

// ---- shared helpers of the steps ----

namespace setup {

// The machine root's system folder, where port monitors live.
std::string SystemFolder();
// True when `path` lies inside the machine root (after resolving "." and ".." and links of the
// folders that exist).
bool InsideMachineRoot(const std::string& path);
// A plain file name: not empty, no separator, not "." or "..".
bool IsPlainFileName(const std::string& name);
// `folder` with a trailing "/" unless empty or already ending in one; Windows-style separators
// become native.
std::string WithSlash(const std::string& folder);
std::string NativeFolder(const std::string& folder);

// Reports a failed step: a message box titled "TSL Installation Error" with the error icon.
void ShowError(const std::string& text);
// Copies `text` into the caller's buffer, at most size - 1 characters and a NUL (nothing for
// size 0), and returns its full length.
uint32_t CopyOut(const std::string& text, char* out, uint32_t size);
void ShowMessage(const std::string& title, const std::string& text, unsigned type);
// "\nGetLastError() returned code = N\n\nText interpretation of the error code:\n[...]\n" for
// `code` (taken by the caller before anything else ran).
std::string SystemErrorText(DWORD code);

// The file step of one mode; copies land through a temporary name renamed over the target.
bool InstallFileStep(InstallMode mode, const std::string& first, const std::string& second);
bool DeleteLater(const std::string& path);
bool ChangeFileTime(const std::string& path, const FILETIME& time);
size_t ListFilesRecursive(std::vector<std::string>* out, const std::string& folder);
bool CopyFileTo(const std::string& fileName,
                const std::string& pathInSource,
                const std::string& targetFolder);

// Spooler questions shared by the steps.
bool IsMonitorInstalled(const std::string& name);
bool AddMonitor(const std::string& name, const std::string& file);
std::string FindPrinterByDriver(const std::string& driverName);
HANDLE OpenPrinterByDriver(const std::string& driverName);
bool IsLocalPrinter(HANDLE printer);
bool FindDriver(const std::string& driverName);
std::string DriverDirectory(const std::u16string& environment);

void CloseProductWindows();
// Ends this user's processes of this machine root whose image name is `name` (ignoring case).
bool EndProcessesByName(const std::string& name);
void PurgeAndEndEngine(const std::string& driverName);

// Test seams: the version record the installer decides with (null: the running system), and
// a spooler client without its extended entry points.
void SetVersionSourceForTesting(const glib::seam::OsVersionSource* source);
void SetClientForTesting(bool loaded, bool add_driver_ex, bool set_default);

}  // namespace setup
