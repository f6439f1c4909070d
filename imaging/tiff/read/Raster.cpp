// The raster loading loops: contiguous or planar samples, into memory or into a stream, with
// the progress display and cancellation.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/VStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/spool/SpoolFile.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

struct Reader::LoopState {
  RowFunction row = nullptr;
  void* user = nullptr;
  uint32_t out_bits = 0;
  std::unique_ptr<ProgressInfo> info;
  ProgressCallback callback = nullptr;
  // Pieces between reports; 0 for none.
  uint32_t every = 0;
  bool started = false;

  ~LoopState() {
    if (started) {
      info->current = kProgressEnd;
      callback(info.get());
    }
  }
  // The report before piece k; false when the user cancelled.
  bool Before(uint32_t k) {
    if (callback == nullptr)
      return true;
    if (!started) {
      started = true;
      info->current = kProgressStart;
      if (!callback(info.get()))
        return false;
    }
    if (every == 0 || k % every != 0)
      return true;
    info->current = static_cast<int32_t>(k + 1);
    return callback(info.get());
  }
};

namespace {

uint64_t Bytes(uint64_t pixels, uint64_t bits) {
  return (pixels * bits + 7) / 8;
}

// Positions the output for a write at `at`; tiles reach rows beyond the stream's end, which
// is first extended with zeros.
bool SeekForWrite(VStream* out, uint64_t at) {
  // Rows mostly follow each other: already there, the stream needs neither its size nor a
  // seek (on a file stream both cost system calls and drop the buffer).
  if (out->Tell() == at)
    return true;
  const uint64_t size = out->GetSize();
  if (at <= size)
    return out->SetPos(at);
  if (!out->SetPos(size))
    return false;
  static constexpr uint8_t kZeros[4096] = {};
  for (uint64_t left = at - size; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof(kZeros)));
    if (out->Write(kZeros, 1, n) != n)
      return false;
    left -= n;
  }
  return true;
}

}  // namespace

ERetcode Reader::LoadRaster(RowFunction row, void* user, MemoryBitmap* bitmap, EFormat format) {
  truncated = 0;
  keptRows = 0;
  rows_reached_ = 0;
  LoopState state;
  state.row = row;
  state.user = user;
  state.out_bits = BitsPerPixel(format);
  const uint32_t width = static_cast<uint32_t>(tags.image_width);
  const uint32_t length = static_cast<uint32_t>(tags.image_length);
  const uint32_t pieces = strips_.GetStripCount();
  uint32_t interval = progress_ != nullptr ? ProgressInterval(width, length) : 0;
  if (interval != 0) {
    gen::basic_string<char> caption;
    if (ifd_count() <= 1)
      caption.Assign("loading...");
    else
      gen::Format(caption, "loading page %u of %u...", current() + 1, ifd_count());
    state.callback = progress_;
    state.info = std::make_unique<ProgressInfo>(static_cast<int32_t>(pieces), progress_user_,
                                                caption.c_str(), nullptr);
    const uint32_t rows = std::max<uint32_t>(strips_.rows_per_strip(), 1);
    if (strips_.tiled()) {
      state.every = interval <= rows ? 1 : interval / rows;
    } else if (pieces == 1) {
      state.info->total = static_cast<int32_t>(rows);
      strips_.decoder()->SetProgress(static_cast<int32_t>(interval), progress_, state.info.get());
    } else {
      state.every = rows < interval ? interval / rows : 1;
    }
  }
  const bool planar = tags.planar_configuration == 2;
  // A picture larger than kBlankFillPixels whose data end early keeps only the rows they reach
  // (see KeptRows), so that a few bytes declaring a huge picture cost no more than those rows
  // wherever the picture goes next. Not a reduced one (its rows are the box's), nor camera raw
  // (its rows feed an unpacker of the declared size).
  const bool may_shrink =
      !reduced_ && row != &Reader::RowCameraRaw && uint64_t{width} * length > kBlankFillPixels;
  TSL_RETURN_IF_ERROR(CheckRasterSize(format));
  if (output_ != nullptr) {
    stream_origin_ = output_->Tell();
    // Pieces are decoded only as far as their data go, as they are into memory: the rows past
    // them are not converted but left blank (zeros), whatever the picture's size, so that a
    // tall picture of a few bytes costs no work per row it does not hold.
    strips_.decoder()->set_stream_stops_at_data(true);
    TSL_RETURN_IF_ERROR(planar ? LoadPlanesToStream(state) : LoadStripsToStream(state));
    const uint32_t rows = KeptRows(may_shrink);
    // The stream ends after the last row kept; rows no piece wrote are blank (zeros).
    if (!SeekForWrite(output_, stream_origin_ + Bytes(width, state.out_bits) * rows))
      return kWERR;
    bitmap->Free();
    bitmap->header.width = tags.image_width;
    bitmap->header.height = static_cast<int32_t>(rows);
    bitmap->header.format = format;
    bitmap->header.bytes_per_line = 0;
    bitmap->header.pixels = nullptr;
    return kRCOK;
  }
  uint32_t out_width = width;
  uint32_t out_height = length;
  OutputSize(&out_width, &out_height);
  const uint64_t stride = (uint64_t{out_width} * state.out_bits + 31) / 8 & ~uint64_t{3};
  const uint64_t size = stride * out_height;
  PageBuffer raster;
  if (!raster.Allocate(std::max<uint64_t>(size, 1)))
    return kOMEM;
  // The raster is written whole, so its pages are mapped in one step, but only when the file
  // holds enough data to fill it: a small file that declares a huge image must cost only the
  // pages its data reaches. Bilevel pages compress about 10:1, blank ones much more.
  constexpr uint64_t kFillRatio = 64;
  const uint64_t file_size = stream() != nullptr ? stream()->GetSize() : 0;
  if (size / kFillRatio <= file_size)
    PrefaultForWrite(raster.get(), size);
  auto* pixels = static_cast<uint8_t*>(raster.get());
  TSL_RETURN_IF_ERROR(planar ? LoadPlanesToMemory(state, pixels, stride)
                             : LoadStripsToMemory(state, pixels, stride));
  bitmap->Free();
  bitmap->header.pixels = static_cast<uint8_t*>(raster.Release());
  bitmap->owns = 1;
  bitmap->release = nullptr;
  bitmap->header.width = static_cast<int32_t>(out_width);
  // The raster's pages past the rows kept were never touched: they cost no memory.
  bitmap->header.height = static_cast<int32_t>(may_shrink ? KeptRows(true) : out_height);
  bitmap->header.format = format;
  bitmap->header.bytes_per_line = -1;
  return kRCOK;
}

void Reader::OutputSize(uint32_t* width, uint32_t* height) const {
  if (reduced_ && requested_width_ > 0 && requested_height_ > 0) {
    *width = static_cast<uint32_t>(requested_width_);
    *height = static_cast<uint32_t>(requested_height_);
  }
}

ERetcode Reader::CheckRasterSize(EFormat format) {
  const uint32_t bits = BitsPerPixel(format);
  const auto width = static_cast<uint32_t>(tags.image_width);
  const auto length = static_cast<uint32_t>(tags.image_length);
  // Rows in a stream go to disk, but a few header bytes must not fill it either: the stream
  // path keeps to the same limit as a raster in memory.
  if (output_ != nullptr) {
    if (FitsDecoderLimit(width, length, bits))
      return kRCOK;
    Message("Image of %ux%u pixels is too large", width, length);
    return kOMEM;
  }
  uint32_t out_width = width;
  uint32_t out_height = length;
  OutputSize(&out_width, &out_height);
  const uint64_t stride = (uint64_t{out_width} * bits + 31) / 8 & ~uint64_t{3};
  if (stride * out_height < (uint64_t{1} << 32) && FitsDecoderLimit(out_width, out_height, bits))
    return kRCOK;
  Message("Image of %ux%u pixels is too large", out_width, out_height);
  return kOMEM;
}

uint32_t Reader::KeptRows(bool may_shrink) {
  const auto length = static_cast<uint32_t>(tags.image_length);
  if (!may_shrink || rows_reached_ >= length)
    return length;
  keptRows = std::max<uint32_t>(rows_reached_, 1);
  return keptRows;
}

namespace {

// The place of piece k of a walk over the image.
struct Place {
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Tile k (0-based within its plane): false when it lies outside the image.
bool TilePlace(uint32_t k, uint32_t tw, uint32_t tl, uint32_t w, uint32_t l, Place* p) {
  const uint32_t across = (w + tw - 1) / tw;
  const uint64_t x = uint64_t{k % across} * tw;
  const uint64_t y = uint64_t{k / across} * tl;
  if (x >= w || y >= l)
    return false;
  p->x = static_cast<uint32_t>(x);
  p->y = static_cast<uint32_t>(y);
  p->width = std::min<uint32_t>(tw, w - p->x);
  p->height = std::min<uint32_t>(tl, l - p->y);
  return true;
}

// The places of the pieces of one plane in file order: tiles across then down, or strips of
// `rows` rows down the image.
class PieceWalk {
 public:
  PieceWalk(bool tiled, uint32_t tw, uint32_t tl, uint32_t rows, uint32_t w, uint32_t l)
      : tiled_(tiled), tw_(tw), tl_(tl), rows_(rows), w_(w), l_(l) {}

  // Piece k (0-based within the plane, taken in order): false when it lies outside the image.
  bool Next(uint32_t k, Place* p) {
    if (tiled_)
      return TilePlace(k, tw_, tl_, w_, l_, p);
    if (y_ >= l_)
      return false;
    p->y = y_;
    p->width = w_;
    p->height = std::min(rows_, l_ - y_);
    y_ += p->height;
    return true;
  }

 private:
  bool tiled_;
  uint32_t tw_, tl_, rows_, w_, l_;
  uint32_t y_ = 0;
};

}  // namespace

ERetcode Reader::LoadPieces(LoopState& state,
                            RowPiece& piece,
                            uint32_t first,
                            uint32_t pieces,
                            uint64_t sample_bits,
                            uint32_t* reported) {
  const uint32_t w = static_cast<uint32_t>(tags.image_width);
  const uint32_t l = static_cast<uint32_t>(tags.image_length);
  const uint32_t count = strips_.GetStripCount();
  const bool tiled = strips_.tiled();
  const uint32_t tw = tiled ? static_cast<uint32_t>(strips_.tile_width()) : w;
  const uint32_t tl = static_cast<uint32_t>(strips_.tile_length());
  piece.source_stride = Bytes(tw, sample_bits);
  PieceWalk walk(tiled, tw, tl, strips_.rows_per_strip(), w, l);
  for (uint32_t k = 0; k < pieces && first + k < count; ++k) {
    Place p;
    if (!walk.Next(k, &p))
      break;
    if (!state.Before((*reported)++))
      return kUSRA;
    TSL_RETURN_IF_ERROR(strips_.DecodeNextToBuffer());
    piece.x = static_cast<int32_t>(p.x);
    piece.y = static_cast<int32_t>(p.y);
    piece.width = static_cast<int32_t>(p.width);
    // Rows past the data stay blank in the raster (its pages start zeroed): a piece with
    // little data converts, and touches, little. A tile holds all its rows' data, the part
    // outside the image too.
    piece.height = static_cast<int32_t>(strips_.RowsWithData(tiled ? tl : p.height, p.height));
    if (piece.height > 0)
      (this->*state.row)(piece, state.user);
    rows_reached_ = std::max(rows_reached_, p.y + static_cast<uint32_t>(piece.height));
  }
  return kRCOK;
}

ERetcode Reader::LoadStripsToMemory(LoopState& state, uint8_t* raster, uint64_t stride) {
  RowPiece piece;
  piece.destination = raster;
  piece.destination_stride = stride;
  piece.bits = tags.bits_per_sample;
  piece.samples = tags.samples_per_pixel;
  piece.source = strips_.buffer();
  uint32_t reported = 0;
  return LoadPieces(state, piece, 0, strips_.GetStripCount(),
                    uint64_t{tags.bits_per_sample} * tags.samples_per_pixel, &reported);
}

ERetcode Reader::LoadPlanesToMemory(LoopState& state, uint8_t* raster, uint64_t stride) {
  const uint32_t count = strips_.GetStripCount();
  const uint32_t spp = tags.samples_per_pixel;
  const uint32_t planes = std::max<uint32_t>(std::min(spp, state.out_bits / 8), 1);
  const uint32_t per_plane = std::max<uint32_t>(count / spp, 1);
  RowPiece piece;
  piece.destination = raster;
  piece.destination_stride = stride;
  piece.bits = tags.bits_per_sample;
  piece.source = strips_.buffer();
  uint32_t reported = 0;
  for (uint32_t plane = 0; plane < planes; ++plane) {
    const uint32_t first = plane * per_plane;
    if (first >= count)
      break;
    strips_.set_next_index(first);
    piece.samples = plane;
    TSL_RETURN_IF_ERROR(
        LoadPieces(state, piece, first, per_plane, tags.bits_per_sample, &reported));
  }
  return kRCOK;
}

namespace {

// Pieces (strips or tiles) up to this size are decoded into memory; larger ones into a spool
// file, so that one huge strip cannot take the memory the image's own spool file spares.
constexpr uint64_t kMemoryPieceLimit = uint64_t{8} << 20;

}  // namespace

// The memory block or spool file that receives one decoded piece at a time, and the row
// buffers. Either starts as the largest piece's size of zeros and is rewound, not cleared,
// for each piece.
struct Reader::StreamLoop {
  explicit StreamLoop(Reader& reader)
      : spool(reader.progress(),
              reader.progress_user(),
              reader.spoolFolder.IsEmpty() ? nullptr : reader.spoolFolder.c_str()) {}

  ERetcode Prepare(uint64_t piece_bytes, uint64_t source_row, uint64_t out_row) {
    piece_bytes = std::max<uint64_t>(piece_bytes, 1);
    if (piece_bytes <= kMemoryPieceLimit) {
      memory.reset(new (std::nothrow) VMemStream(nullptr, nullptr, nullptr, piece_bytes, 0));
      if (memory == nullptr || memory->HasError() || !memory->SetSize(piece_bytes)) {
        memory.reset();  // the spool file serves instead
      } else {
        std::memset(memory->GetBuffer(), 0, piece_bytes);
      }
    }
    if (memory == nullptr)
      TSL_RETURN_IF_ERROR(spool.Create(piece_bytes));
    if (source_row > 0xFFFFFFFFu || out_row > 0xFFFFFFFFu)
      return kOMEM;
    source.reset(new (std::nothrow) uint8_t[source_row + 8]);
    out.reset(new (std::nothrow) uint8_t[out_row + 8]);
    if (source == nullptr || out == nullptr)
      return kOMEM;
    return kRCOK;
  }
  // A one-row piece that converts the source row buffer into the out row buffer.
  RowPiece Rows(uint64_t source_row, uint32_t bits) const {
    RowPiece piece;
    piece.destination = out.get();
    piece.source = source.get();
    piece.source_stride = source_row;
    piece.bits = bits;
    piece.height = 1;
    return piece;
  }
  VStream& piece() { return memory != nullptr ? static_cast<VStream&>(*memory) : spool.stream(); }
  // Decodes the next piece and rewinds it.
  ERetcode Decode(StripReader& strips) {
    VStream& s = piece();
    if (!s.SetPos(0))
      return kWERR;
    TSL_RETURN_IF_ERROR(strips.DecodeNextToStream(&s));
    s.Flush();
    return s.SetPos(0) ? kRCOK : kWERR;
  }
  // The next source row; a short piece reads as zeros.
  void ReadRow(uint64_t bytes) {
    const size_t got = piece().Read(source.get(), 1, bytes);
    if (got < bytes)
      std::memset(source.get() + got, 0, bytes - got);
  }

  std::unique_ptr<VMemStream> memory;
  SpoolFile spool;
  std::unique_ptr<uint8_t[]> source;
  std::unique_ptr<uint8_t[]> out;
};

ERetcode Reader::StreamPieces(LoopState& state,
                              StreamLoop& loop,
                              RowPiece& piece,
                              uint32_t first,
                              uint32_t pieces,
                              bool over_earlier_planes,
                              uint32_t* reported) {
  const uint32_t w = static_cast<uint32_t>(tags.image_width);
  const uint32_t l = static_cast<uint32_t>(tags.image_length);
  const uint32_t count = strips_.GetStripCount();
  const uint64_t out_row = Bytes(w, state.out_bits);
  const bool tiled = strips_.tiled();
  const uint32_t tw = tiled ? static_cast<uint32_t>(strips_.tile_width()) : w;
  const uint64_t origin = stream_origin_;
  const uint32_t tl = static_cast<uint32_t>(strips_.tile_length());
  PieceWalk walk(tiled, tw, tl, strips_.rows_per_strip(), w, l);
  for (uint32_t k = 0; k < pieces && first + k < count; ++k) {
    Place p;
    if (!walk.Next(k, &p))
      break;
    if (!state.Before((*reported)++))
      return kUSRA;
    TSL_RETURN_IF_ERROR(loop.Decode(strips_));
    const uint64_t piece_bytes = Bytes(p.width, state.out_bits);
    piece.width = static_cast<int32_t>(p.width);
    piece.destination_stride = piece_bytes;
    // A piece decoded only as far as its data go (see LoadRaster) converts only the rows they
    // reach; the others stay blank. Whole pieces convert every row.
    const uint32_t rows = strips_.RowsWithData(tiled ? tl : p.height, p.height);
    rows_reached_ = std::max(rows_reached_, p.y + rows);
    // Rows are converted a band at a time (one row, or the rows of a row of YCbCr units).
    const uint32_t band = stream_band_rows_;
    for (uint32_t r = 0; r < rows; r += band) {
      const uint32_t n = std::min(band, rows - r);
      loop.ReadRow(StreamBandBytes(tw, piece.source_stride));
      piece.height = static_cast<int32_t>(n);
      const uint64_t at = origin + uint64_t{p.y + r} * out_row + Bytes(p.x, state.out_bits);
      if (over_earlier_planes) {
        std::memset(loop.out.get(), 0, piece_bytes * n);
        for (uint32_t i = 0; i < n; ++i)
          if (output_->SetPos(at + i * out_row))
            output_->Read(loop.out.get() + i * piece_bytes, 1, piece_bytes);
      }
      (this->*state.row)(piece, state.user);
      for (uint32_t i = 0; i < n; ++i)
        if (!SeekForWrite(output_, at + i * out_row) ||
            output_->Write(loop.out.get() + i * piece_bytes, 1, piece_bytes) != piece_bytes)
          return kWERR;
    }
    output_->Flush();
  }
  return kRCOK;
}

ERetcode Reader::LoadStripsToStream(LoopState& state) {
  const uint32_t w = static_cast<uint32_t>(tags.image_width);
  const uint64_t out_row = Bytes(w, state.out_bits);
  const uint32_t tw = strips_.tiled() ? static_cast<uint32_t>(strips_.tile_width()) : w;
  const uint64_t source_row = Bytes(tw, uint64_t{tags.bits_per_sample} * tags.samples_per_pixel);
  StreamLoop loop(*this);
  TSL_RETURN_IF_ERROR(loop.Prepare(strips_.full_size(),
                                   std::max(source_row, StreamBandBytes(tw, source_row)),
                                   out_row * stream_band_rows_));
  RowPiece piece = loop.Rows(source_row, tags.bits_per_sample);
  piece.samples = tags.samples_per_pixel;
  uint32_t reported = 0;
  return StreamPieces(state, loop, piece, 0, strips_.GetStripCount(), false, &reported);
}

ERetcode Reader::LoadPlanesToStream(LoopState& state) {
  const uint32_t w = static_cast<uint32_t>(tags.image_width);
  const uint32_t count = strips_.GetStripCount();
  const uint32_t spp = tags.samples_per_pixel;
  const uint32_t planes = std::max<uint32_t>(std::min(spp, state.out_bits / 8), 1);
  const uint32_t per_plane = std::max<uint32_t>(count / spp, 1);
  const uint64_t out_row = Bytes(w, state.out_bits);
  const uint32_t tw = strips_.tiled() ? static_cast<uint32_t>(strips_.tile_width()) : w;
  const uint64_t source_row = Bytes(tw, tags.bits_per_sample);
  StreamLoop loop(*this);
  TSL_RETURN_IF_ERROR(loop.Prepare(strips_.full_size(),
                                   std::max(source_row, StreamBandBytes(tw, source_row)),
                                   out_row * stream_band_rows_));
  RowPiece piece = loop.Rows(source_row, tags.bits_per_sample);
  uint32_t reported = 0;
  for (uint32_t plane = 0; plane < planes; ++plane) {
    const uint32_t first = plane * per_plane;
    if (first >= count)
      break;
    strips_.set_next_index(first);
    piece.samples = plane;
    TSL_RETURN_IF_ERROR(StreamPieces(state, loop, piece, first, per_plane, plane > 0, &reported));
  }
  return kRCOK;
}

}  // namespace glib::Libtiff
