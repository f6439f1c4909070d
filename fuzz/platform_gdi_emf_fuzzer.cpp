// Plays arbitrary bytes as an enhanced metafile into a small memory DC.
#include <cstdint>
#include <cstring>

#include "fuzz/small_dib_dc.h"
#include "platform/gdi/Gdi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20))
    return 0;
  HENHMETAFILE mf = SetEnhMetaFileBits(static_cast<UINT>(size), data);
  if (!mf)
    return 0;
  HDC dc = tsl::fuzz::SmallDibDC();
  const RECT rect{0, 0, 64, 64};
  PlayEnhMetaFile(dc, mf, &rect);
  DeleteEnhMetaFile(mf);
  return 0;
}
