// The Shrink decoder: LZW over codes of 9 to 13 bits read least significant bit first. Code 256
// is a control code: the next code says 1 (one bit wider, at most 13) or 2 (free every code
// above 256 that is no other code's prefix). New codes take the lowest free code above 256.
// Every code is checked: a code that is neither a literal, nor in the table, nor the one about
// to be added ends the data as damaged.
#include <cstdint>
#include <vector>

#include "engine/zip/ExtractMethod.h"

namespace Zlib {

namespace {

constexpr int kCodes = 8192;
constexpr int kFirstFree = 257;
constexpr int kMaxWidth = 13;
constexpr int16_t kFree = -1;
constexpr size_t kInputBlock = 16384;
constexpr size_t kOutputBlock = 32768;

// Codes read least significant bit first from the entry, a block at a time.
class CodeReader {
 public:
  explicit CodeReader(EntryReader* in) : in_(in), block_(kInputBlock) {}
  // False at the end of the data (a partial code there is padding).
  bool Read(int width, int* code) {
    while (count_ < width) {
      if (at_ == size_) {
        size_ = in_->Read(block_.data(), 1, block_.size());
        at_ = 0;
        if (size_ == 0) {
          return false;
        }
      }
      bits_ |= uint32_t{block_[at_++]} << count_;
      count_ += 8;
    }
    *code = static_cast<int>(bits_ & ((1u << width) - 1));
    bits_ >>= width;
    count_ -= width;
    return true;
  }

 private:
  EntryReader* in_;
  std::vector<uint8_t> block_;
  size_t size_ = 0;
  size_t at_ = 0;
  uint32_t bits_ = 0;
  int count_ = 0;
};

class Table {
 public:
  Table() : prefix_(kCodes, kFree), suffix_(kCodes, 0) {}

  bool InUse(int code) const {
    return code < 256 || (code >= kFirstFree && prefix_[code] != kFree);
  }
  int next_free() const { return next_free_; }

  // Writes the string of `code` backwards into `stack` (at most kCodes bytes); its length, or
  // 0 for a chain that reaches a free code or does not end.
  size_t Expand(int code, uint8_t* stack) const {
    size_t n = 0;
    while (code >= kFirstFree) {
      if (n == kCodes - 1 || prefix_[code] == kFree) {
        return 0;
      }
      stack[n++] = suffix_[code];
      code = prefix_[code];
    }
    if (code == 256) {
      return 0;
    }
    stack[n++] = static_cast<uint8_t>(code);
    return n;
  }

  void Add(int prefix, uint8_t suffix) {
    if (next_free_ >= kCodes) {
      return;
    }
    prefix_[next_free_] = static_cast<int16_t>(prefix);
    suffix_[next_free_] = suffix;
    FindFree(next_free_ + 1);
  }

  // Frees the leaves: codes in use that no other code continues.
  void PartialClear() {
    std::vector<bool> continued(kCodes, false);
    for (int code = kFirstFree; code < kCodes; ++code) {
      if (prefix_[code] != kFree) {
        continued[prefix_[code]] = true;
      }
    }
    for (int code = kFirstFree; code < kCodes; ++code) {
      if (prefix_[code] != kFree && !continued[code]) {
        prefix_[code] = kFree;
      }
    }
    FindFree(kFirstFree);
  }

 private:
  void FindFree(int from) {
    next_free_ = from;
    while (next_free_ < kCodes && prefix_[next_free_] != kFree) {
      ++next_free_;
    }
  }

  std::vector<int16_t> prefix_;
  std::vector<uint8_t> suffix_;
  int next_free_ = kFirstFree;
};

}  // namespace

glib::ERetcode Shrink::Run(EntryReader* in, EntryWriter* out) {
  CodeReader codes(in);
  Table table;
  std::vector<uint8_t> stack(kCodes);
  std::vector<uint8_t> output;
  output.reserve(kOutputBlock + kCodes);
  const auto flush = [&]() {
    if (!output.empty() && out->Write(output.data(), 1, output.size()) != output.size()) {
      return false;
    }
    output.clear();
    return true;
  };
  int width = 9;
  int previous = -1;
  int code = 0;
  while (codes.Read(width, &code)) {
    if (code == 256) {
      int control = 0;
      if (!codes.Read(width, &control)) {
        return glib::kBADD;
      }
      if (control == 1 && width < kMaxWidth) {
        ++width;
      } else if (control == 2) {
        table.PartialClear();
      } else {
        return glib::kBADD;
      }
      continue;
    }
    size_t length = 0;
    bool repeat_first = false;
    if (table.InUse(code)) {
      length = table.Expand(code, stack.data());
    } else if (previous >= 0 && code == table.next_free()) {
      // The code being defined right now: the previous string and its own first byte.
      length = table.Expand(previous, stack.data());
      repeat_first = true;
    }
    if (length == 0) {
      return glib::kBADD;
    }
    const uint8_t first = stack[length - 1];
    for (size_t i = length; i-- > 0;) {
      output.push_back(stack[i]);
    }
    if (repeat_first) {
      output.push_back(first);
    }
    if (previous >= 0) {
      table.Add(previous, first);
    }
    previous = code;
    if (output.size() >= kOutputBlock && !flush()) {
      break;
    }
  }
  if (!flush() || out->overflow() || out->failed()) {
    return out->overflow() ? glib::kBADD : glib::kWERR;
  }
  return glib::kRCOK;
}

}  // namespace Zlib
