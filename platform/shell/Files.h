// Files and folders: CreateFileW with share modes, reading and writing, sizes, attributes,
// moving, copying, deleting, and FindFirstFileW searches.
#pragma once

#include <string>
#include <vector>

#include "platform/win/AccessRights.h"
#include "platform/win/Time.h"
#include "platform/win/Types.h"

struct OVERLAPPED;  // asynchronous I/O is not provided; the argument must be null
struct SECURITY_ATTRIBUTES;

inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x0001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x0002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x0004;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x0010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x0020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x0080;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x0100;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52);

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 };

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 36);

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[260];
  WCHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAW) == 592);
static_assert(offsetof(WIN32_FIND_DATAW, cFileName) == 44);

// Opens or creates a file (or, with FILE_FLAG_BACKUP_SEMANTICS, a folder) with all five
// dispositions. Share modes hold across processes through advisory locks: a handle that denies
// writing conflicts with writers and the reverse, likewise for reading and deleting, and a
// handle with no sharing conflicts with every other handle. A conflict fails with
// ERROR_SHARING_VIOLATION before anything is truncated: the file is opened, the share locks are
// taken, and only then is it truncated. CREATE_ALWAYS and OPEN_ALWAYS on an existing file
// succeed with ERROR_ALREADY_EXISTS as the last error. FILE_ATTRIBUTE_READONLY on creation
// makes the file read-only (no owner write bit). A security descriptor whose DACL allows
// nobody (a null DACL) makes a created or overwritten file private to its owner (mode 0600).
HANDLE CreateFileW(LPCWSTR name,
                   DWORD access,
                   DWORD share,
                   SECURITY_ATTRIBUTES* security,
                   DWORD disposition,
                   DWORD flags_and_attributes,
                   HANDLE template_file);
// CreateFileW with the name in the ANSI code page (UTF-8).
HANDLE CreateFileA(LPCSTR name,
                   DWORD access,
                   DWORD share,
                   SECURITY_ATTRIBUTES* security,
                   DWORD disposition,
                   DWORD flags_and_attributes,
                   HANDLE template_file);

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file,
               LPCVOID buffer,
               DWORD to_write,
               LPDWORD written,
               OVERLAPPED* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distance_high, DWORD method);
BOOL SetFilePointerEx(HANDLE file,
                      LARGE_INTEGER distance,
                      PLARGE_INTEGER new_position,
                      DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD size_high);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
// Sets the size to the file pointer. Growing reserves the blocks (posix_fallocate), so a full
// disk fails here with ERROR_DISK_FULL instead of on a later write.
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
DWORD GetFileType(HANDLE file);
BOOL GetFileInformationByHandle(HANDLE file, BY_HANDLE_FILE_INFORMATION* info);
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write);
BOOL SetFileTime(HANDLE file,
                 const FILETIME* creation,
                 const FILETIME* last_access,
                 const FILETIME* last_write);

// Refused with ERROR_SHARING_VIOLATION while a handle that does not share deleting is open.
BOOL DeleteFileW(LPCWSTR name);
// MOVEFILE_DELAY_UNTIL_REBOOT is recorded (win::PendingRebootMoves) and never executed.
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target);
// Copies the contents, the read-only state and the last write time.
BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists);
BOOL CreateDirectoryW(LPCWSTR name, SECURITY_ATTRIBUTES* security);
BOOL RemoveDirectoryW(LPCWSTR name);

// Read-only is the absence of the owner write bit; hidden is a leading dot in the name.
DWORD GetFileAttributesW(LPCWSTR name);
BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info);
// Only FILE_ATTRIBUTE_READONLY changes anything (the write bits); other bits are accepted. No
// link is followed, on the way or at the end: a link fails with ERROR_BAD_PATHNAME.
BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);

// Windows wildcards ('*', '?', "*.*") in the last component, ignoring case. Entries come in
// name order, "." and ".." included as on Windows.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data);
BOOL FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
BOOL FindClose(HANDLE find);

namespace win {

struct RebootMove {
  std::string existing;  // native paths
  std::string target;    // empty: delete at reboot
};

// The moves that MOVEFILE_DELAY_UNTIL_REBOOT asked for in this process.
std::vector<RebootMove> PendingRebootMoves();

// True when `name` matches the Windows wildcard `pattern`, ignoring case.
bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name);

// Opens a native path as CreateFileW does and returns the descriptor, share locks held,
// already truncated when the disposition asks for it; -1 with the last error set otherwise.
// *existed tells whether the file was there before. The wide C runtime opens through this.
int OpenFileDescriptor(const std::string& path,
                       DWORD access,
                       DWORD share,
                       DWORD disposition,
                       DWORD flags_and_attributes,
                       bool* existed);

// Sets a file's size as SetEndOfFile does (posix_fallocate when growing). Returns a Win32 code.
DWORD ResizeFile(int fd, int64_t size);

// Whether a handle of ours holds the file open behind `fd`, so that a handle sharing nothing
// could not be opened; asked of the descriptor, never of a name that may have changed since.
bool HeldByAnyHandle(int fd);

}  // namespace win
