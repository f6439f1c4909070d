// The decoders of an entry's data, by compression method: each reads the entry through an
// EntryReader and writes through an EntryWriter.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/zip/EntryStreams.h"
#include "imaging/base/Retcode.h"

namespace Zlib {

class ExtractMethod {
 public:
  virtual ~ExtractMethod() = default;
  // "RCOK" when the data decoded completely; "BADD" for damaged data or output past the
  // writer's limit; "WERR" when the writer failed; "OMEM" without memory.
  virtual glib::ERetcode Run(EntryReader* in, EntryWriter* out) = 0;

  // The decoder of a method (0 stored, 1 shrunk, 8 deflated, 9 squashed); null for a method
  // this reader lacks.
  static std::unique_ptr<ExtractMethod> For(uint16_t method);
};

// Method 0: the data as it is, copied in blocks.
class Store final : public ExtractMethod {
 public:
  glib::ERetcode Run(EntryReader* in, EntryWriter* out) override;
};

// Method 1: the LZW variant of early archivers, codes of 9 to 13 bits with explicit width
// increases and partial clearing of the table's leaves.
class Shrink final : public ExtractMethod {
 public:
  glib::ERetcode Run(EntryReader* in, EntryWriter* out) override;
};

// Method 8: raw deflate data, streamed through zlib.
class Flate final : public ExtractMethod {
 public:
  glib::ERetcode Run(EntryReader* in, EntryWriter* out) override;
};

// Method 9: LZ77 blocks with interleaved control words over a 16 KiB window; a first byte of
// "U" drops the history at each window flush, any other keeps the last 8 KiB.
class Squash final : public ExtractMethod {
 public:
  glib::ERetcode Run(EntryReader* in, EntryWriter* out) override;
};

}  // namespace Zlib
