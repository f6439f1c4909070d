// The Squash decoder: LZ77 blocks with interleaved 16-bit control words, decoded into a 16 KiB
// window that is written out when full. Every length, offset and count comes from the data, so
// each is checked against the block buffer and the window before use.
#include <cstring>
#include <vector>

#include "engine/zip/ExtractMethod.h"

namespace Zlib {

namespace {

constexpr size_t kWindow = 16384;
constexpr size_t kHistory = 8192;
constexpr size_t kInputBuffer = 18464;
constexpr int kNoHistoryVariant = 0x55;  // "U"

class SquashDecoder {
 public:
  SquashDecoder(EntryReader* in, EntryWriter* out) : in_(in), out_(out), window_(kWindow) {}

  glib::ERetcode Run() {
    const int variant = in_->GetByte();
    if (variant < 0) {
      return glib::kBADD;
    }
    keep_history_ = variant != kNoHistoryVariant;
    uint8_t field[2];
    if (in_->Read(field, 1, 2) != 2) {
      return glib::kBADD;
    }
    size_t length = field[0] | (field[1] << 8);
    for (;;) {
      TSL_RETURN_IF_ERROR(ReadBlock(length + 2));
      size_t next = 0;
      TSL_RETURN_IF_ERROR(DecodeBlock(&next));
      if (next == 0) {
        break;
      }
      length = next;
    }
    return Write(pending_, pos_);
  }

 private:
  glib::ERetcode ReadBlock(size_t size) {
    if (size > kInputBuffer) {
      return glib::kBADD;
    }
    block_.resize(size);
    if (in_->Read(block_.data(), 1, size) != size) {
      return glib::kBADD;  // the entry ends inside the block
    }
    at_ = 0;
    if (!Word(&control_)) {
      return glib::kBADD;
    }
    bits_ = 16;
    return glib::kRCOK;
  }

  bool Byte(uint32_t* value) {
    if (at_ >= block_.size()) {
      return false;
    }
    *value = block_[at_++];
    return true;
  }
  bool Word(uint32_t* value) {
    if (block_.size() - at_ < 2) {
      return false;
    }
    *value = block_[at_] | (block_[at_ + 1] << 8);
    at_ += 2;
    return true;
  }
  // The next control bit. The following control word is taken as soon as the last bit of one
  // is used; a block that ends there fails only when one more bit is asked for.
  bool Bit(uint32_t* value) {
    if (bits_ == 0) {
      return false;
    }
    *value = control_ & 1;
    control_ >>= 1;
    if (--bits_ == 0 && Word(&control_)) {
      bits_ = 16;
    }
    return true;
  }

  glib::ERetcode Write(size_t from, size_t to) {
    const size_t count = to - from;
    if (count != 0 && out_->Write(window_.data() + from, 1, count) != count) {
      return out_->overflow() ? glib::kBADD : glib::kWERR;
    }
    return glib::kRCOK;
  }

  // Room for `count` more bytes: a full window is written first; a token that would pass the
  // window's end is damage.
  glib::ERetcode Reserve(size_t count) {
    if (pos_ == kWindow) {
      TSL_RETURN_IF_ERROR(Write(pending_, kWindow));
      if (keep_history_) {
        std::memmove(window_.data(), window_.data() + kWindow - kHistory, kHistory);
        pos_ = kHistory;
      } else {
        pos_ = 0;
      }
      pending_ = pos_;
    }
    return count <= kWindow - pos_ ? glib::kRCOK : glib::kBADD;
  }

  glib::ERetcode Literals(size_t count) {
    TSL_RETURN_IF_ERROR(Reserve(count));
    if (block_.size() - at_ < count) {
      return glib::kBADD;
    }
    std::memcpy(window_.data() + pos_, block_.data() + at_, count);
    at_ += count;
    pos_ += count;
    return glib::kRCOK;
  }

  glib::ERetcode Repeat(size_t count) {
    uint32_t byte = 0;
    if (!Byte(&byte)) {
      return glib::kBADD;
    }
    TSL_RETURN_IF_ERROR(Reserve(count));
    std::memset(window_.data() + pos_, static_cast<int>(byte), count);
    pos_ += count;
    return glib::kRCOK;
  }

  // A copy from `offset` bytes back. It is one block move, so every source byte must already be
  // in the window (this window's output or the kept history).
  glib::ERetcode Match(size_t offset, size_t length) {
    TSL_RETURN_IF_ERROR(Reserve(length));
    if (offset == 0 || offset > pos_ || offset < length) {
      return glib::kBADD;
    }
    std::memcpy(window_.data() + pos_, window_.data() + pos_ - offset, length);
    pos_ += length;
    return glib::kRCOK;
  }

  // Decodes tokens up to the block's end mark; *next is the next block's length field.
  glib::ERetcode DecodeBlock(size_t* next) {
    for (;;) {
      uint32_t bit = 0;
      if (!Bit(&bit)) {
        return glib::kBADD;
      }
      if (bit == 1) {
        TSL_RETURN_IF_ERROR(Literals(1));
        continue;
      }
      if (!Bit(&bit)) {
        return glib::kBADD;
      }
      if (bit == 1) {
        uint32_t w = 0;
        uint32_t extra = 0;
        if (!Word(&w)) {
          return glib::kBADD;
        }
        if (w < 8192) {
          if (!Byte(&extra)) {
            return glib::kBADD;
          }
          TSL_RETURN_IF_ERROR(Match(w, extra + 10));
        } else {
          TSL_RETURN_IF_ERROR(Match(w & 0x1FFF, (w >> 13) + 2));
        }
        continue;
      }
      uint32_t h = 0;
      uint32_t g = 0;
      uint32_t l = 0;
      if (!Bit(&h) || !Bit(&g) || !Byte(&l)) {
        return glib::kBADD;
      }
      const uint32_t b = g * 2 + h;
      uint32_t low = 0;
      switch (l) {
        case 0:
          if (!Byte(&low)) {
            return glib::kBADD;
          }
          TSL_RETURN_IF_ERROR(Literals(b * 256 + low));
          break;
        case 1:
          if (!Byte(&low)) {
            return glib::kBADD;
          }
          TSL_RETURN_IF_ERROR(Repeat(b * 256 + low + 4));
          break;
        case 2: {
          uint32_t e = 0;
          if (!Word(&e)) {
            return glib::kBADD;
          }
          if (b == 2) {
            *next = e;
            return glib::kRCOK;
          }
          TSL_RETURN_IF_ERROR(Repeat(e));
          break;
        }
        default:
          TSL_RETURN_IF_ERROR(Match(l, b + 3));
          break;
      }
    }
  }

  EntryReader* in_;
  EntryWriter* out_;
  std::vector<uint8_t> window_;
  std::vector<uint8_t> block_;
  bool keep_history_ = true;
  size_t at_ = 0;
  uint32_t control_ = 0;
  int bits_ = 0;
  size_t pos_ = 0;
  size_t pending_ = 0;  // the first window byte not written yet
};

}  // namespace

glib::ERetcode Squash::Run(EntryReader* in, EntryWriter* out) {
  return SquashDecoder(in, out).Run();
}

}  // namespace Zlib
