// The streaming loads of the format tests: the rows go to a spool file and are read back
// from it once the load is done.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/base/Retcode.h"
#include "imaging/base/VStream.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/spool/CoreBitmap.h"
#include "imaging/spool/SpoolFile.h"

namespace tsl::testing {

// Points the load's input at `input` and its rows at `spool`, whose file the load creates.
inline void SpoolRows(VStream* input, glib::SpoolFile* spool, glib::PixmapLoadContext* context) {
  context->input = input;
  context->spool = spool;
  context->rows = &spool->stream();
}

// As SpoolRows, for a load that wants its spool file made beforehand: creates `spool` empty;
// the result of creating it.
inline glib::ERetcode SpoolPixmapLoad(VStream* input,
                                      glib::SpoolFile* spool,
                                      glib::PixmapLoadContext* context) {
  SpoolRows(input, spool, context);
  return spool->Create(0);
}

// The rows a finished load wrote to `spool`: the bitmap's image bytes from the start of the
// file (zero past its end, so that readers of the whole image stay inside the buffer).
inline std::vector<uint8_t> SpooledRows(glib::SpoolFile* spool, const glib::CoreBitmap& bitmap) {
  std::vector<uint8_t> rows(bitmap.GetImageBytes());
  spool->stream().SetPos(0);
  spool->stream().Read(rows.data(), 1, rows.size());
  return rows;
}

}  // namespace tsl::testing
