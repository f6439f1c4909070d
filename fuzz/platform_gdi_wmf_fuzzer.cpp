// Plays arbitrary bytes as a Windows metafile into a small memory DC.
#include <cstdint>
#include <cstring>

#include "fuzz/small_dib_dc.h"
#include "platform/gdi/Gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  HMETAFILE mf = SetMetaFileBitsEx(static_cast<UINT>(size), data);
  if (!mf)
    return 0;
  HDC dc = tsl::fuzz::SmallDibDC();
  PlayMetaFile(dc, mf);
  DeleteMetaFile(mf);
  return 0;
}
