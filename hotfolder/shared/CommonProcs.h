// The plain procedures shared by the processor and the control panel: window and process
// handling, names and versions, folders, descriptions of the system for the start-up
// information, error texts and the text helpers that match print jobs with input files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/vcl/SysUtils.h"

struct OSVERSIONINFOEXW;

namespace vcl {
class TRegistry;
}

namespace sg {

using vcl::String;

// Window and process.
// Finds a top-level window titled exactly `title`, shows it without moving it, makes it the
// foreground window and restores or raises it; true when the positioning succeeded.
bool ActivateWindowByTitle(std::u16string_view title);
// Only the caller's own processes whose image name equals `name` (ignoring case).
bool FindProcessByName(std::u16string_view name, uint32_t* pid);
bool TerminateProcessById(uint32_t pid, uint32_t* error);
bool TerminateProcessByName(std::u16string_view name, String* text);

// Names and versions.
String GetUserNameText();
String GetComputerNameText();
String CapitalizeFirst(std::u16string_view text);
// "<file name>" with " v<FileVersion>" when the module has one; the major version is its
// leading integer (0 otherwise).
String GetModuleVersionText(std::u16string_view module_path, int* major);
double GetWindowsVersion();
String WindowsVersionNumbers(const OSVERSIONINFOEXW& info);
// The edition text of a version, from its product type, suite mask, processor architecture
// and the second-release metric.
String WindowsEdition(const OSVERSIONINFOEXW& info, uint16_t architecture, bool second_release);
// The description of the system in force (the platform's version record).
String WindowsDescription();
String DescribeWindows(const OSVERSIONINFOEXW& info, uint16_t architecture, bool second_release);
String MemorySizeText();
String ProcessorIdentifierText();
String ProcessorCountText();
// "System module "Splwow64.exe" v<version>" with the warning for an obsolete version, then
// ends a running print host of the caller. Always true.
bool CheckPrintHostVersion(String* text);
// The warning part for a print-host version text ("6.1.7600.16385"); empty when current.
String PrintHostObsoleteText(std::u16string_view version);

// Folders.
void EnsureProfileFolders();
void EnsureFolderAndShapes(std::u16string_view folder, std::u16string_view second_folder);
bool CheckTempFolders(String* text);

// Repairs TEMP and TMP in the system and the user environment keys. A value that names no
// folder that exists or can be made is replaced by the first of "<base>/TEMP", APPDATA,
// USERPROFILE and Systemdrive (each with "/TEMP") that exists or can be made, and set in the
// process environment too. The base is the parent of the first of the shell's cache, local
// application data and history folders that can be found.
struct TempRepair {
  String report;
  String base;
  bool changed = false;
  bool system_changed = false;
};
bool RepairTempEnvironment(String* report, bool* changed);
// The registry object is open at the environment key to check.
bool CheckTempVariable(vcl::TRegistry& reg, TempRepair& repair, std::u16string_view name);
bool RepairTempVariable(vcl::TRegistry& reg, TempRepair& repair, std::u16string_view name);

// The number that names the processor's status link sockets (StatusLinkPaths.h):
// TSL_SG_UDP_BASE when it holds a port number (so parallel tests never share one), else 4444.
// The service listens on "status-<base>", the window-mode processor on "status-<base + 2>".
uint16_t StatusUdpBase();

// Texts.
String ErrorCodeText(uint32_t code);
String NextToken(String* text, std::u16string_view delimiter);
int32_t LeadingInteger(std::u16string_view text);
void OrderPair(int32_t* a, int32_t* b);
String SafeNameChars(std::u16string_view text);
bool SamePrefixText(std::u16string_view a, std::u16string_view b);
String DocumentNameTail(std::u16string_view input_path, std::u16string_view job_name);

// A path written with either separator, as a native path.
std::string NativePath(std::u16string_view path);

}  // namespace sg
