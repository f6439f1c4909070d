// AssocQueryStringW: the program that opens a file type. An extension maps to its MIME type
// through the shared MIME globs, the type to its default application through the mimeapps.list
// files, and the application to the program its desktop entry's Exec line names. Nothing is
// started; every file read is bounded.
#pragma once

#include "platform/win/Types.h"

using ASSOCF = DWORD;
inline constexpr ASSOCF ASSOCF_NONE = 0x0, ASSOCF_REMAPRUNDLL = 0x80, ASSOCF_NOTRUNCATE = 0x20;
enum ASSOCSTR { ASSOCSTR_COMMAND = 1, ASSOCSTR_EXECUTABLE = 2 };

// Only ASSOCSTR_EXECUTABLE of the default verb (null `extra`) is answered: the program's path
// into `out` (*out_size characters; on return the length with the terminator). E_POINTER
// without size, HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION) when nothing opens the type,
// E_NOTIMPL for other kinds and verbs, E_POINTER (with the size needed) when `out` is short.
HRESULT AssocQueryStringW(ASSOCF flags,
                          ASSOCSTR kind,
                          LPCWSTR association,
                          LPCWSTR extra,
                          LPWSTR out,
                          DWORD* out_size);
