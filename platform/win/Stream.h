// IStream, the byte stream interface, with the stream over a global memory block
// (CreateStreamOnHGlobal). This system declares the members its callers use: reading,
// writing, seeking, resizing and committing.
#pragma once

#include "platform/win/Memory.h"
#include "platform/win/Types.h"
#include "platform/win/Unknown.h"

// {0000000C-0000-0000-C000-000000000046}
inline constexpr IID IID_IStream = {0x0000000C,
                                    0x0000,
                                    0x0000,
                                    {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
// {0C733A30-2A1C-11CE-ADE5-00AA0044773D}
inline constexpr IID IID_ISequentialStream = {0x0C733A30,
                                              0x2A1C,
                                              0x11CE,
                                              {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};

inline constexpr DWORD STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2;

struct IStream : IUnknown {
  // Reads up to `size` bytes; *read (optional) gets the count. S_FALSE when fewer were there.
  virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;

 protected:
  ~IStream() = default;
};

// A stream over `memory` (a GMEM_MOVEABLE block; null makes a new empty one). Its size is the
// block's size, and writes grow the block. With `delete_on_release` the last Release frees it.
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL delete_on_release, IStream** stream);
// The block under a stream made by CreateStreamOnHGlobal.
HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory);
