// The PNG encoder: chunks framed on a seekable output (length patched afterwards, CRC computed
// by reading the chunk back), the header chunks and the rows as one "IDAT" holding one zlib
// stream (raw deflate between our own header bytes and Adler-32). A large image is filtered and
// deflated in blocks on several threads (see PNGWriter::SetParallelDeflate); the stream stays
// one standard zlib stream, and that "IDAT"'s CRC is combined from the blocks' CRCs.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "imaging/base/PixelFormat.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/VStream.h"

namespace glib {

struct PngBlock;
class PngDeflatePool;

inline constexpr const char kProducerText[] = "Created by Norvane Lumicraft";

class XNGWriter {
 public:
  // Levels 1 to 9 are used as they are; anything else is 5. Switches the output to big-endian
  // typed writes.
  XNGWriter(VStream* output, int level);
  XNGWriter(const XNGWriter&) = delete;
  XNGWriter& operator=(const XNGWriter&) = delete;
  virtual ~XNGWriter();

  bool BeginChunk(uint32_t type);
  bool EndChunk();
  // Ends the chunk with a CRC the caller computed over its type and data (no read-back).
  bool EndChunkWithCrc(uint32_t crc);
  bool WriteChunk(uint32_t type, const void* data, uint32_t length);

  uint8_t transparency[256] = {};
  int transparencyLength = 0;

 protected:
  // Starts the raw deflate stream; false without memory.
  bool StartDeflate();
  // Deflates `length` bytes (flush: finish the stream) and writes the output; false when the
  // output refuses a write or deflate fails.
  bool Deflate(const uint8_t* data, size_t length, bool finish);

  VStream* output_;
  int level_;
  uint64_t chunkStart_ = 0;

 private:
  z_stream zs_{};
  bool deflateOpen_ = false;
  std::unique_ptr<uint8_t[]> zbuffer_;
};

class PNGWriter : public XNGWriter {
 public:
  PNGWriter(VStream* output, int level);
  ~PNGWriter() override;

  // "UNSF" for a target outside the accepted list, "OMEM", "WERR" when a chunk cannot be
  // written. `palette`: 256 entries, bytes red, green, blue first.
  ERetcode WriteHeader(uint32_t width,
                       uint32_t height,
                       EFormat target,
                       const uint32_t* palette,
                       float x_dpi,
                       float y_dpi,
                       bool write_software);
  // One row in the target layout (8-bit colour samples red first, 16-bit samples
  // little-endian; the row is changed). "WERR" when the output refuses the data.
  ERetcode WriteRow(uint8_t* row);
  // Writes "IEND"; "WERR" on failure.
  ERetcode Finish();

  uint32_t rowBytes() const { return rowBytes_; }

  // Deflate in blocks of `block_bytes` filtered bytes (whole rows, at least one) on up to
  // `threads` threads. Each block's rows are filtered and deflated on one thread, starting
  // with the previous block's last 32 KiB as its dictionary and ending on a byte boundary (sync
  // flush), so the blocks join into one zlib stream; the bytes differ from a serial stream,
  // the inflated data does not. Threads below 2 keep the serial stream. By default the writer
  // uses the CPUs it may run on, with blocks of at most 1 MiB in a count that is a multiple
  // of 12, for images of at least 2 MiB (block_bytes 0 asks for that size with the
  // given threads). Call before WriteHeader.
  void SetParallelDeflate(unsigned threads, size_t block_bytes);

 private:
  ERetcode WriteRowParallel(const uint8_t* row, bool last);
  // Takes a spare block (or a new one) and copies the context rows into it; false without
  // memory.
  bool StartBlock();
  // Hands the filled block to the workers; false when an older block failed or could not be
  // written to make room.
  bool FlushBlock(bool last);
  // Writes the oldest block in flight; false when it failed or the output refuses it.
  bool WriteOldestBlock();

  unsigned threads_ = 0;  // 0: not chosen yet
  size_t blockBytes_ = 0;
  bool blockBytesChosen_ = false;  // by SetParallelDeflate
  bool parallel_ = false;
  bool failed_ = false;  // a parallel write failed
  // Blocks in flight, oldest first, and spares with their buffers; declared before the pool so
  // that the pool's workers stop before the blocks go.
  std::deque<std::unique_ptr<PngBlock>> inFlight_;
  std::vector<std::unique_ptr<PngBlock>> spare_;
  std::unique_ptr<PngBlock> filling_;
  uint32_t blockRows_ = 0;        // the filling block's own rows
  std::vector<uint8_t> history_;  // the last unfiltered rows, the next block's context
  uint32_t historyRows_ = 0;
  uint32_t contextRows_ = 0;  // rows a context holds: the 32 KiB window's rows and one before
  uint32_t idatCrc_ = 0;
  std::unique_ptr<PngDeflatePool> pool_;
  uint8_t filter_ = 0;
  uint32_t bitsPerSample_ = 0;
  uint32_t samples_ = 0;
  uint32_t bitsPerPixel_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t rowsWritten_ = 0;
  uint32_t adler_ = 1;
  uint32_t rowBytes_ = 0;
  std::unique_ptr<uint8_t[]> rows_;  // filter byte + current row, spare byte + previous row
};

// The PNG colour type of an accepted target, -1 for others.
int PngColorTypeOf(EFormat target);

}  // namespace glib
