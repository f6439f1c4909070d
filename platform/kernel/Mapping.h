// File mappings and handle duplication. An anonymous section is a sealed memfd that cannot
// shrink; other sections are backed by a file object's descriptor. A section travels to
// another process as its file descriptor (the RPC layer passes it); a read-only duplicate
// reopens the descriptor read-only, so its receiver can only map it for reading.
#pragma once

#include "platform/security/Security.h"
#include "platform/win/Memory.h"
#include "platform/win/Types.h"

inline constexpr DWORD PAGE_WRITECOPY = 0x08;
inline constexpr DWORD SEC_COMMIT = 0x08000000;

inline constexpr DWORD SECTION_QUERY = 0x0001;
inline constexpr DWORD SECTION_MAP_WRITE = 0x0002;
inline constexpr DWORD SECTION_MAP_READ = 0x0004;
inline constexpr DWORD SECTION_ALL_ACCESS = 0x000F001F;
inline constexpr DWORD FILE_MAP_COPY = 0x0001;
inline constexpr DWORD FILE_MAP_WRITE = SECTION_MAP_WRITE;
inline constexpr DWORD FILE_MAP_READ = SECTION_MAP_READ;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = SECTION_ALL_ACCESS;

// Views start on multiples of this.
inline constexpr DWORD kAllocationGranularity = 65536;

inline constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
inline constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;

// `file` is INVALID_HANDLE_VALUE for an anonymous section, else a handle whose object has a
// file descriptor. A named anonymous section follows the named-object rules (Sync.h): its
// data lives beside the object, private to its owner, and dies with its last holder; an
// existing one is opened with ERROR_ALREADY_EXISTS (its size stays). A named file-backed
// section gives ERROR_NOT_SUPPORTED.
HANDLE CreateFileMappingW(HANDLE file,
                          LPSECURITY_ATTRIBUTES attributes,
                          DWORD protect,
                          DWORD size_high,
                          DWORD size_low,
                          LPCWSTR name);
// Fails cleanly (ERROR_ACCESS_DENIED) for a view that would reach past the end of the object,
// rather than handing out memory that raises SIGBUS; an offset off the 64 KB granularity gives
// ERROR_MAPPED_ALIGNMENT.
// Opens a named section; FILE_MAP_WRITE in `access` asks for a writable one.
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE mapping,
                     DWORD access,
                     DWORD offset_high,
                     DWORD offset_low,
                     SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID base);
BOOL FlushViewOfFile(LPCVOID base, SIZE_T bytes);

// Duplicates a handle within this process (both process handles must name it). The new
// access must be a subset of the source's; DUPLICATE_SAME_ACCESS keeps it.
BOOL DuplicateHandle(HANDLE source_process,
                     HANDLE source,
                     HANDLE target_process,
                     PHANDLE target,
                     DWORD access,
                     BOOL inherit,
                     DWORD options);

namespace win {

// A section handle for a descriptor received from another process; takes ownership of `fd`.
// Only a memfd sealed against shrinking is accepted, so that its sender cannot pull pages
// from under our views; anything else (a regular file, an unsealed memfd) gives null with
// ERROR_INVALID_HANDLE.
HANDLE OpenMappingFromFd(int fd);
// The size of a section, or 0 with the last error set.
uint64_t MappingSize(HANDLE mapping);

}  // namespace win
