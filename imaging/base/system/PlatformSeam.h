// The few operating-system services that the imaging base takes from the platform layer:
// opening files by Windows-style path, page allocation, debugger output, the registry's SIMD
// override, the Windows version and the program's own path. Each is a thin wrapper over the
// platform call, in the shape the imaging code wants.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace glib::seam {

// A Windows-style path as a host path (win::NativePath): "\" becomes "/" and a drive prefix
// ("C:") becomes the root.
std::string ToHostPath(std::string_view path);

// Opens a file through the platform's _wfopen: Windows path, mode letters r, w, a, +, b, t and
// the hints c, n, N, S, R, T, plus "D", which deletes the file when it is closed. Reading and
// writing are shared; the file is never inherited by child processes. Null on failure (errno
// set).
FILE* OpenFileUtf16(const char16_t* path, const char16_t* mode);
FILE* OpenFileUtf8(const char* path, const char* mode);

// Committed, zeroed read-write memory for large pixel buffers; null on failure.
void* AllocatePages(uint64_t size);
// Maps a fresh block's whole pages in one step (only a hint).
void PrefaultPages(void* block, size_t size);
void FreePages(void* block);

// Text for an attached debugger: OutputDebugStringW, and the installed sink if any.
using DebugSink = void (*)(const char* text);
void DebugOutput(const char* text);
// Installs a sink (null removes it); returns the previous one. Tests observe messages here.
DebugSink SetDebugSink(DebugSink sink);

// The text of the registry value "CPU instruction set" under "Software\Norvane" (current user
// first, then the machine); false when neither can be read.
bool ReadCpuLevelOverride(std::string* text);

// What GetVersion, GetVersionEx (extended structure) and IsWow64Process report.
struct OsVersionSource {
  uint32_t version = 0;  // GetVersion: major in the low byte, minor in the next, bit 31 non-NT
  bool wow64 = false;    // IsWow64Process found and reporting emulation
  bool have_extended = false;  // GetVersionEx with the extended structure succeeded
  bool have_short = false;     // GetVersionEx with the short structure succeeded
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;
  uint32_t platform_id = 0;
  char service_pack_text[128] = {};
  uint16_t service_pack_major = 0;
  uint16_t service_pack_minor = 0;
  uint16_t suite_mask = 0;
  uint8_t product_type = 0;  // 1 workstation, 2 domain controller, 3 server
};
// The running system: NT 6.1 build 7601, a workstation; a 64-bit build counts as a 64-bit
// program on 64-bit Windows. False when the version cannot be had.
bool QueryOsVersion(OsVersionSource* source);

// The path of the running program; false when it cannot be obtained. (platform/kernel has no
// GetModuleFileName yet, so this reads /proc/self/exe.)
bool ModulePath(std::string* path);

// Tests: makes ModulePath answer `path` (empty: the running program again), so that files the
// library looks for beside its program can be given without writing into the build's folders.
void SetModulePathForTesting(const std::string& path);

// GetTempPathW: the system temporary folder as a host path ending in "/".
std::string TempFolder();

// A folder shared by this user's processes. Creates the folder with mode 0700; an existing
// folder is accepted only when it is a real folder (not a link) owned by this user. False
// otherwise, so that nobody else can plant files in it. CreateDirectoryW can neither set the
// mode nor check the owner, so this one stays on the POSIX calls.
bool CreatePrivateFolder(const std::string& host_path);

// The name of this user's private folder `name` inside `folder` (ending in "/"): `name` itself
// where only its owner may write into the folder, else `name` and the user's id ("_fsf.1000"),
// so that every account sharing a folder such as /tmp has its own and none blocks another's.
std::string PrivateFolderName(const std::string& folder, const std::string& name);

// Opens a numbered work file in a private folder with all sharing denied (_wfsopen with
// _SH_DENYRW): creates it or, when no other handle in any process holds it, truncates the
// existing file, only after the share locks are held. Null when the file cannot be opened or
// is held elsewhere. The share locks live as long as the returned file.
FILE* OpenExclusiveWorkFile(const std::string& host_path);

}  // namespace glib::seam
