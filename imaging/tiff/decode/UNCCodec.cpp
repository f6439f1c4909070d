// Uncompressed strips: a bounded copy, row by row when progress is wanted.
#include "imaging/tiff/decode/UNCCodec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/tiff/decode/StripIO.h"

namespace glib::Libtiff {

ERetcode UNCCodec::Setup() {
  whole_row_seen_ = false;
  return BaseDecoder::Setup();
}

// Rows up to this size are padded even when the data does not fill the first one: camera
// files read their packed data through this decoder, a short row at a time.
constexpr uint64_t kPaddedFirstRowBytes = uint64_t{1} << 20;

ERetcode UNCCodec::CheckFirstRow(uint64_t available, uint64_t expected) {
  const uint64_t row = std::min<uint64_t>(bytes_per_row_, expected);
  if (whole_row_seen_ || available >= row || row <= kPaddedFirstRowBytes) {
    whole_row_seen_ = whole_row_seen_ || row != 0;
    return kRCOK;
  }
  Message("Uncompressed data holds %llu bytes, less than its first row of %llu bytes",
          static_cast<unsigned long long>(available), static_cast<unsigned long long>(row));
  return kBADI;
}

ERetcode UNCCodec::CheckFirstPiece(uint64_t available, uint64_t expected) {
  return CheckFirstRow(available, expected);
}

void UNCCodec::ReleaseBuffers() {
  row_.reset();
}

ERetcode UNCCodec::DecodeStripToBuffer(VStream* input, uint8_t* buffer, uint64_t expected) {
  const uint64_t length = StripInputLength(input, owner_.CurrentStripByteCount());
  TSL_RETURN_IF_ERROR(CheckFirstRow(length, expected));
  StripInput in(input, length);
  uint64_t done = 0;
  if (progress_step_ <= 0) {
    done = in.Take(buffer, expected);
  } else {
    for (uint32_t row = 0; done < expected; ++row) {
      if (!ReportRow(row)) {
        return kUSRA;
      }
      const uint64_t want = std::min<uint64_t>(bytes_per_row_, expected - done);
      const uint64_t got = in.Take(buffer + done, want);
      done += got;
      if (got < want) {
        break;
      }
    }
  }
  if (done == expected) {
    produced_ = expected;
    return kRCOK;
  }
  if (done == 0) {
    produced_ = 0;
    return kBADI;
  }
  // Only a few times what the data filled is padded (see PadEnd); the rest is not touched.
  produced_ = PadEnd(done, expected);
  std::memset(buffer + done, 0xFF, produced_ - done);
  return ShortData();
}

ERetcode UNCCodec::DecodeStripToStream(VStream* input, VStream* output, uint64_t expected) {
  if (row_ == nullptr) {
    row_.reset(new (std::nothrow) uint8_t[bytes_per_row_]);
    if (row_ == nullptr) {
      return kOMEM;
    }
  }
  const uint64_t length = StripInputLength(input, owner_.CurrentStripByteCount());
  TSL_RETURN_IF_ERROR(CheckFirstRow(length, expected));
  StripInput in(input, length);
  uint64_t done = 0;
  // Where the rows written end: the strip's end, or PadEnd of the data once they run short
  // when the stream stops at the data.
  uint64_t end = expected;
  bool short_data = false;
  for (uint32_t row = 0; done < end; ++row) {
    if (!ReportRow(row)) {
      return kUSRA;
    }
    const uint64_t want = std::min<uint64_t>(bytes_per_row_, expected - done);
    uint64_t got = short_data ? 0 : in.Take(row_.get(), want);
    if (got < want) {
      if (!short_data && owner_.strict()) {
        return kBADI;
      }
      if (!short_data && stream_stops_at_data_) {
        end = std::max(PadEnd(done + got, expected), done + want);
      }
      short_data = true;
      std::memset(row_.get() + got, 0, want - got);
    }
    if (output->Write(row_.get(), 1, want) != want) {
      return kWERR;
    }
    done += want;
  }
  produced_ = done;
  return short_data ? ShortData() : kRCOK;
}

}  // namespace glib::Libtiff
