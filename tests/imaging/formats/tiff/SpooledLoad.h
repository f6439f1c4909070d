// The set-up of the streaming TIFF loads of these tests: the rows go to a spool file.
#pragma once

#include "imaging/base/Retcode.h"
#include "imaging/base/VStream.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/spool/SpoolFile.h"

namespace tsl::testing {

// Creates `spool` empty and points the load's input at `input` and its rows at the spool file;
// the result of creating the spool.
inline glib::ERetcode SpoolPixmapLoad(VStream* input,
                                      glib::SpoolFile* spool,
                                      glib::PixmapLoadContext* context) {
  context->input = input;
  context->rows = &spool->stream();
  context->spool = spool;
  return spool->Create(0);
}

}  // namespace tsl::testing
