// The decoders of TIFF strip and tile data: the owner interface through which a decoder sees
// the image being read, and the base class that every Compression's decoder derives from.
#pragma once

#include <cstdint>

#include "imaging/base/Progress.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/base/VStream.h"

namespace glib::Libtiff {

class Parser;

// The base tags of the image being decoded, as the reader holds them after reading and
// normalising the directory. The JPEG decoder's Inspect rewrites some of them.
struct ImageTags {
  int32_t image_width = 0;
  int32_t image_length = 0;
  uint32_t tile_width = 0;
  uint32_t tile_length = 0;
  uint32_t bits_per_sample = 1;
  int32_t sample_format = 1;
  uint32_t samples_per_pixel = 1;
  int32_t extra_samples = -1;
  uint32_t compression = 1;
  uint32_t photometric = 0;
  int32_t planar_configuration = 1;
  int32_t fill_order = 1;
};

// What a decoder needs of the reader that owns it. The TIFF reader implements it; tests use
// a small double over a parsed file.
class DecoderOwner {
 public:
  virtual ~DecoderOwner() = default;

  // The parsed file; its current directory is the image being decoded.
  virtual Parser& parser() = 0;
  // The reader's base tags of that directory.
  virtual ImageTags& image() = 0;
  // Truncated or damaged data fails with "BADI" instead of being padded.
  virtual bool strict() const = 0;
  // Records that a decoder padded short or damaged data (the front end reports it).
  virtual void SetTruncated() = 0;
  // Where messages go; null when the caller wants none.
  virtual gen::basic_string<char>* error_text() = 0;
  // The front end's sample-depth mode (0 native depth, 2 eight bits per sample).
  virtual int32_t sample_depth_mode() const = 0;
  // Overwrites or adds an item of the current directory (numeric items get every value set;
  // a missing item is created as one LONG). True when done.
  virtual bool SetCurItem(uint16_t tag, uint64_t value) = 0;
  // The byte count of the strip or tile being decoded; 0 when the file gives none.
  virtual uint64_t CurrentStripByteCount() = 0;
};

// One decoder object per image. Calling order: Inspect (by the reader, before the strip reader
// starts), Setup (once per image), a decode call per strip or tile, ReleaseBuffers (once at
// the end), destructor.
//
// Short or damaged data: with the owner's strict flag the decoders answer "BADI"; otherwise
// they fill the missing part as each one documents, call SetTruncated and answer "RCOK".
// No decoder writes more than `expected` bytes, whatever the data says.
class BaseDecoder {
 public:
  explicit BaseDecoder(DecoderOwner& owner) : owner_(owner) {}
  virtual ~BaseDecoder() = default;
  BaseDecoder(const BaseDecoder&) = delete;
  BaseDecoder& operator=(const BaseDecoder&) = delete;

  // Examines or repairs the directory before decoding; "RCOK" by default.
  virtual ERetcode Inspect();
  // Computes bytes_per_row() and prepares per-image state; overrides call the base first.
  // "BADI" when the row length cannot be had, "OMEM" when a row passes the decoder limit.
  virtual ERetcode Setup();
  // Frees per-image scratch memory.
  virtual void ReleaseBuffers() {}
  // Answers before anything is allocated for the picture what decoding the first piece would
  // answer from its size alone: its stored bytes that the file holds (`available`) and its
  // decoded size. "RCOK" by default; a refusal here costs nothing.
  virtual ERetcode CheckFirstPiece(uint64_t /*available*/, uint64_t /*expected*/) { return kRCOK; }
  // Decodes one strip or tile from the input (positioned at its first byte) and appends
  // exactly `expected` sample bytes to the output on success.
  virtual ERetcode DecodeStripToStream(VStream* input, VStream* output, uint64_t expected) = 0;
  // The same into buffer[0 .. expected). Decoders that stop at the data (see produced())
  // write only a few times what the data reached, so that a strip declared huge but holding
  // a few rows touches little more memory than those rows.
  virtual ERetcode DecodeStripToBuffer(VStream* input, uint8_t* buffer, uint64_t expected) = 0;

  // How much of the buffer the last DecodeStripToBuffer wrote (data and padding, see PadEnd);
  // the rest was left as it was. kAllWritten for decoders that fill it whole.
  static constexpr uint64_t kAllWritten = ~uint64_t{0};
  uint64_t produced() const { return produced_; }
  // Stream decodes stop at the data as buffer decodes do: a short strip appends only as far as
  // PadEnd and produced() tells how far that is, instead of `expected` bytes. The reader asks
  // for it on every streamed picture, so that a huge declared strip costs no writes beyond its
  // data. Uncompressed, Deflate, PackBits and LZW strips heed it.
  void set_stream_stops_at_data(bool stops) { stream_stops_at_data_ = stops; }

  // Row progress, set by the raster loops: with a step above 0 the decoders that report
  // progress call the callback before row i when i is a multiple of the step, with the
  // record's current value i + 1, and answer "USRA" when it returns false.
  void SetProgress(int32_t row_step, ProgressCallback callback, ProgressInfo* info) {
    progress_step_ = row_step;
    progress_ = callback;
    progress_info_ = info;
  }

  // Bytes of one decoded row of a strip or tile (one plane's samples for planar images).
  uint32_t bytes_per_row() const { return bytes_per_row_; }
  DecoderOwner& owner() const { return owner_; }

 protected:
  // The answer for short or damaged data: "BADI" when strict, else SetTruncated and "RCOK".
  ERetcode ShortData();
  // Progress before row `row`; false when the user cancelled.
  bool ReportRow(uint32_t row);
  // Where a decoder that stops at the data pads a short strip to: kPadFactor times as far as
  // the data went, to the end of that row, at most `expected`. Subsampled and packed layouts
  // fill less than the strip's size but never less than a quarter, so they are padded whole,
  // while a file that declares a huge strip for a few bytes costs a few times those bytes.
  static constexpr uint64_t kPadFactor = 4;
  uint64_t PadEnd(uint64_t done, uint64_t expected) const;
  // Writes a message to the owner's error text, when it has one.
  void Message(const char* format, ...) __attribute__((format(printf, 2, 3)));

  DecoderOwner& owner_;
  uint32_t bytes_per_row_ = 0;
  uint64_t produced_ = kAllWritten;
  bool stream_stops_at_data_ = false;
  int32_t progress_step_ = 0;
  ProgressCallback progress_ = nullptr;
  ProgressInfo* progress_info_ = nullptr;
};

}  // namespace glib::Libtiff
