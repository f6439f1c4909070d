// The streamed PNG decoder (spool files for the compressed and inflated data, rows into the
// pixmap's spool file) over arbitrary bytes; the first byte picks strict decoding and the
// 16-bit reduction.
#include <cstdint>

#include "fuzz/scratch_folder.h"
#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/formats/png/PngReader.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/spool/SpoolFile.h"

// Spool files and their folder are made in the scratch folder.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tsl::fuzz::UseScratchFolderAsTemp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  glib::SetDecoderByteLimit(uint64_t{1} << 22);
  VMemStream in(const_cast<uint8_t*>(data + 1), size - 1);
  glib::PNGReader reader(&in, true);
  reader.strict = data[0] & 1;
  reader.reduceTo8Bit = (data[0] >> 1) & 1;
  glib::SpoolFile spool;
  glib::PixmapLoadContext ctx;
  ctx.input = &in;
  ctx.spool = &spool;
  ctx.rows = &spool.stream();
  (void)reader.LoadPixmap(&ctx);
  return 0;
}
