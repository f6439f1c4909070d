// glib::Libtiff::Reader: turns one directory of a TIFF or BigTIFF file into pixels. It reads
// the base tags, normalises inconsistent combinations, makes a decoder by Compression and a
// photometric converter by PhotometricInterpretation, and lets the converter walk the strips
// or tiles (StripReader) into a memory bitmap or, row by row, into an output stream.
#pragma once

#include <cstdint>

#include "imaging/base/Progress.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/codec/Parser.h"
#include "imaging/spool/CoreBitmap.h"
#include "imaging/tiff/decode/BaseDecoder.h"
#include "imaging/tiff/read/StripReader.h"

class VStream;

namespace glib::Libtiff {

class Reader;
struct CameraRawJob;
class RawDeveloper;

// Test seam of the camera-raw decoders: called with the unpacked raw buffer and the values the
// decoder gathered (black, multipliers, matrix), just before development.
using CameraRawSeam = void (*)(void* user, const CameraRawJob& job);

// One decoded piece handed to a converter's row function. Memory loops give the raster and
// its stride with the piece's place; stream loops give a one-row buffer with x = y = 0 and
// height 1.
struct RowPiece {
  uint8_t* destination = nullptr;
  uint64_t destination_stride = 0;
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* source = nullptr;
  uint64_t source_stride = 0;
  uint32_t bits = 0;
  // SamplesPerPixel for contiguous samples; the plane index for planar ones.
  uint32_t samples = 0;
};

using RowFunction = void (Reader::*)(const RowPiece& piece, void* user);
using Converter = ERetcode (Reader::*)(MemoryBitmap* bitmap);
using DecoderHook = void (Reader::*)(BaseDecoder* decoder);

class Reader : public Parser, public DecoderOwner {
 public:
  Reader(VStream* input, VStream* output, gen::basic_string<char>* error_text);
  ~Reader() override;

  void SetProgress(ProgressCallback callback, void* user) {
    progress_ = callback;
    progress_user_ = user;
  }
  // Reads every directory; true when one was read. Then the camera identification (a hook
  // that does nothing until camera-raw files are read) and directory 0 becomes current.
  bool ReadAll();

  // Typed lookups with the TIFF defaults of FillOrder, Orientation, PlanarConfiguration,
  // WhitePoint, YCbCrCoefficients and YCbCrSubSampling: true when the tag is present; the
  // output holds the default when it is absent and a default applies.
  bool GetItemU32OrDefault(int32_t ifd,
                           uint16_t tag,
                           uint32_t* out,
                           uint32_t count,
                           uint32_t first) const;
  bool GetCurItemU32OrDefault(uint16_t tag, uint32_t* out, uint32_t count, uint32_t first) const;
  bool GetCurItemFloatOrDefault(uint16_t tag, float* out, uint32_t count, uint32_t first) const;

  // Overwrites a tag of a parsed directory (numeric items get every value set; other types
  // stay); a missing tag is added as LONG. Throws gen::genlib_out_of_range for a bad index.
  bool SetItem(int32_t ifd, uint16_t tag, uint64_t value);

  // Decodes the current directory into the bitmap; -1, -1 is full size, else the image is
  // fitted into the box when a converter can load it reduced.
  ERetcode DecodeImage(MemoryBitmap* bitmap, int32_t width, int32_t height);
  // Decodes the current directory into the output stream, rows top to bottom and packed; the
  // header receives width, height, format and palette (bytes per row 0, no pixels).
  ERetcode DecodePixmap(CoreBitmap* header);
  // The colour engine's pixel-format word of the current directory, "UNSF" when it has none.
  ERetcode GetColorTransformFormat(uint32_t* format);

  // Walks every strip or tile through the row function into the bitmap (or the stream).
  ERetcode LoadRaster(RowFunction row, void* user, MemoryBitmap* bitmap, EFormat format);

  // Settings of the front end.
  int32_t rawEightBit = 2;
  int32_t rawWhiteBalance = 1;
  int32_t rawDemosaic = 0;
  int32_t cameraMaker = -1;
  int32_t cameraModel = -1;
  uint8_t rawSamples = 0;
  uint8_t bigEndianSamples = 1;
  uint8_t strictMode = 0;
  // Set when short or damaged data was padded; cleared by LoadRaster.
  uint8_t truncated = 0;
  // When data that end early made the picture keep only the rows they reach (a picture larger
  // than kBlankFillPixels), those rows, fewer than tags.image_length; else 0. Set by
  // LoadRaster.
  uint32_t keptRows = 0;
  // A fault of the directory that the picture was made in spite of, in words for a warning
  // (a palette picture without its colour map); null when none. Cleared by each decode.
  const char* madeGood = nullptr;
  gen::basic_string<char16_t> spoolFolder;

  // The image's base tags as read by the last decode (the JPEG decoder may rewrite them).
  ImageTags tags;

  // DecoderOwner.
  Parser& parser() override { return *this; }
  ImageTags& image() override { return tags; }
  bool strict() const override { return strictMode != 0; }
  void SetTruncated() override { truncated = 1; }
  gen::basic_string<char>* error_text() override { return error_text_; }
  int32_t sample_depth_mode() const override { return rawEightBit; }
  bool SetCurItem(uint16_t tag, uint64_t value) override;
  uint64_t CurrentStripByteCount() override { return strips_.GetStripByteCount(-1); }

  VStream* output() const { return output_; }
  ProgressCallback progress() const { return progress_; }
  void* progress_user() const { return progress_user_; }
  StripReader& strips() { return strips_; }
  // Writes the formatted message when the caller gave an error text.
  void Message(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Photometric converters (each picks a row function and format and calls LoadRaster).
  ERetcode ConvertGray(MemoryBitmap* bitmap);
  ERetcode ConvertPalette(MemoryBitmap* bitmap);
  ERetcode ConvertRawSamples(MemoryBitmap* bitmap);
  ERetcode ConvertRGB(MemoryBitmap* bitmap);
  ERetcode ConvertSeparated(MemoryBitmap* bitmap);
  ERetcode ConvertYCbCr(MemoryBitmap* bitmap);
  ERetcode ConvertCIELab(MemoryBitmap* bitmap);
  ERetcode ConvertITULab(MemoryBitmap* bitmap);
  ERetcode ConvertSGILog(MemoryBitmap* bitmap);

  // Row functions of the converters; the user value is the converter's own state.
  void RowGray(const RowPiece& piece, void* user);
  void RowPalette(const RowPiece& piece, void* user);
  void RowRaw(const RowPiece& piece, void* user);
  void RowRGB(const RowPiece& piece, void* user);
  void RowSeparated(const RowPiece& piece, void* user);
  void RowReduced(const RowPiece& piece, void* user);
  void RowYCbCr(const RowPiece& piece, void* user);
  void RowLab(const RowPiece& piece, void* user);
  void RowSGILog(const RowPiece& piece, void* user);
  void RowIndexCopy(const RowPiece& piece, void* user);

  // Camera raw (CFA and LinearRaw): one converter per maker, the JPEG strip hooks, the shared
  // converter steps and the row function that feeds a maker's unpacker.
  ERetcode DecodeDngRaw(MemoryBitmap* bitmap);
  ERetcode DecodeNikonRaw(MemoryBitmap* bitmap);
  ERetcode DecodeKodakRaw(MemoryBitmap* bitmap);
  ERetcode DecodePentaxRaw(MemoryBitmap* bitmap);
  ERetcode DecodeCanonRaw(MemoryBitmap* bitmap);
  ERetcode DecodeLeafRaw(MemoryBitmap* bitmap);
  ERetcode DecodePhaseOneRaw(MemoryBitmap* bitmap);
  ERetcode DecodeMinoltaRaw(MemoryBitmap* bitmap);
  ERetcode DecodeOlympusRaw(MemoryBitmap* bitmap);
  ERetcode DecodeFujiRaw(MemoryBitmap* bitmap);
  ERetcode DecodeSonyRaw(MemoryBitmap* bitmap);
  ERetcode DecodePanasonicRaw(MemoryBitmap* bitmap);
  ERetcode DecodeSamsungRaw(MemoryBitmap* bitmap);
  ERetcode DecodeMamiyaRaw(MemoryBitmap* bitmap);
  ERetcode DecodeHasselbladRaw(MemoryBitmap* bitmap);
  void PrepareDngJpeg(BaseDecoder* decoder);
  void PrepareCanonJpeg(BaseDecoder* decoder);
  void PrepareKodakJpeg(BaseDecoder* decoder);
  void RowCameraRaw(const RowPiece& piece, void* user);
  // Steps shared by the converters (camera/CameraRawSteps.cpp).
  bool CameraThumbnailRequested() const { return ReducedRequested(); }
  ERetcode CameraUnsupported();
  ERetcode CameraLoad(CameraRawJob& job, MemoryBitmap* bitmap);
  ERetcode CameraDevelop(CameraRawJob& job, MemoryBitmap* bitmap);
  // Hands the job to the seam, then develops its raw buffer in place.
  ERetcode CameraDevelopRaw(CameraRawJob& job, RawDeveloper& developer);
  // With an output stream: writes the bitmap's rows to it and keeps only the header.
  ERetcode CameraEmit(MemoryBitmap* bitmap);
  // The maker-note directory (appended when it was not read yet), or -1.
  int32_t FindMakerNoteDirectory(bool* nikon_style);

  CameraRawSeam rawSeam = nullptr;
  void* rawSeamUser = nullptr;

 private:
  friend struct RowFunctions;
  struct LoopState;
  struct StreamLoop;

  ERetcode ReadBaseTags(bool pixmap);
  ERetcode SelectConverter();
  // The maker's converter and JPEG hook for a CFA or LinearRaw directory.
  ERetcode SelectCameraConverter();
  ERetcode Decode(MemoryBitmap* bitmap, int32_t width, int32_t height);
  // Camera identification and the in-memory directory set-up of camera-raw files.
  void IdentifyCamera();

  // Decodes `pieces` strips or tiles of one plane, from strip index `first`, into their
  // places; `reported` counts the pieces announced to the progress callback.
  ERetcode LoadPieces(LoopState& state,
                      RowPiece& piece,
                      uint32_t first,
                      uint32_t pieces,
                      uint64_t sample_bits,
                      uint32_t* reported);
  ERetcode LoadStripsToMemory(LoopState& state, uint8_t* raster, uint64_t stride);
  ERetcode LoadPlanesToMemory(LoopState& state, uint8_t* raster, uint64_t stride);
  // Decodes `pieces` strips or tiles of one plane, from strip index `first`, through `loop`
  // into their places in the output stream. With `over_earlier_planes` each row is first read
  // back from the output, which holds the samples of the planes before it.
  ERetcode StreamPieces(LoopState& state,
                        StreamLoop& loop,
                        RowPiece& piece,
                        uint32_t first,
                        uint32_t pieces,
                        bool over_earlier_planes,
                        uint32_t* reported);
  // The source bytes of one band of a piece `width` pixels wide: `row_bytes` for rows one by
  // one, else the band's row of units.
  uint64_t StreamBandBytes(uint32_t width, uint64_t row_bytes) const {
    if (stream_band_unit_ == 0)
      return row_bytes;
    return (uint64_t{width} + stream_band_unit_width_ - 1) / stream_band_unit_width_ *
           stream_band_unit_;
  }
  ERetcode LoadStripsToStream(LoopState& state);
  ERetcode LoadPlanesToStream(LoopState& state);
  // The rows the picture keeps after loading: all of them, or, for a picture larger than
  // kBlankFillPixels whose data end early, the rows they reach (at least one). Sets keptRows.
  uint32_t KeptRows(bool may_shrink);
  // "OMEM" with a message when the picture in `format` passes the decoder limit, streamed or
  // in memory (reduced: the box's size). LoadRaster asks, and the converters ask before they
  // make their rows' scratch, so that a picture too large is refused before it costs memory.
  ERetcode CheckRasterSize(EFormat format);
  // The size of the picture in memory: the requested box of a reduced load, else the image's
  // own (`width`, `height` as given).
  void OutputSize(uint32_t* width, uint32_t* height) const;
  bool ReducedRequested() const { return requested_width_ > 0 && requested_height_ > 0; }

  StripReader strips_;
  gen::basic_string<char>* error_text_;
  VStream* output_;
  ProgressCallback progress_ = nullptr;
  void* progress_user_ = nullptr;
  Converter converter_ = nullptr;
  DecoderHook decoder_hook_ = nullptr;
  int32_t requested_width_ = -1;
  int32_t requested_height_ = -1;
  bool reduced_ = false;
  // Where the stream loops write row 0.
  uint64_t stream_origin_ = 0;
  // The rows from the top down to the lowest one that a piece's data reached.
  uint32_t rows_reached_ = 0;
  // Rows the stream loops convert together, and the source bytes per piece column that they
  // take: subsampled YCbCr stores a band of rows as one row of units (0: rows one by one).
  uint32_t stream_band_rows_ = 1;
  uint32_t stream_band_unit_ = 0;
  uint32_t stream_band_unit_width_ = 1;
  friend class StripReader;
  friend struct ConverterRows;
};

}  // namespace glib::Libtiff
