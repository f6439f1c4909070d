// LZW encoding (TIFF 6.0 section 13) and horizontal differencing (TIFF 6.0 section 14).
#include "imaging/codec/LZWWriter.h"

#include <cstring>

#include "imaging/base/VStream.h"

namespace glib {
namespace {

constexpr uint16_t kClear = 256;
constexpr uint16_t kEnd = 257;
constexpr uint16_t kFirstFree = 258;
// The table is cleared when it reaches this code: the width never leaves 9 bits, which keeps
// the encoder simple and every reader's width-change rule out of play.
constexpr uint16_t kClearAt = 409;

}  // namespace

LZWWriter::LZWWriter(VStream* output) : output_(output), nodes_(new Node[4096]) {
  Reset(nullptr);
}

LZWWriter::~LZWWriter() = default;

void LZWWriter::Reset(VStream* output) {
  if (output != nullptr)
    output_ = output;
  // Only the single bytes need setting: every other node is written whole when it is made.
  for (uint32_t i = 0; i < 256; ++i)
    nodes_[i] = Node{nullptr, nullptr, static_cast<uint16_t>(i), static_cast<uint16_t>(i)};
  current_ = nullptr;
  next_free_ = kFirstFree;
  width_ = 9;
  accumulator_ = 0;
  free_bits_ = 32;
  first_call_ = true;
  pending_count_ = 0;
}

uint32_t LZWWriter::PutCode(uint32_t code) {
  // The code goes just below the bits held; whole bytes leave from the top once more than 8
  // bits are held.
  free_bits_ -= width_;
  accumulator_ |= code << free_bits_;
  uint32_t written = 0;
  while (32 - free_bits_ > 8) {
    pending_[pending_count_++] = static_cast<uint8_t>(accumulator_ >> 24);
    accumulator_ <<= 8;
    free_bits_ += 8;
    ++written;
  }
  return written;
}

bool LZWWriter::Flush() {
  // A stream that takes fewer bytes than given (a full fixed buffer) fails as well.
  bool ok = true;
  if (pending_count_ != 0) {
    ok = output_->Write(pending_, 1, pending_count_) == pending_count_;
    pending_count_ = 0;
  }
  return ok && !output_->HasError();
}

uint32_t LZWWriter::Encode(const uint8_t* data, size_t length, bool* error) {
  if (error != nullptr)
    *error = false;
  if (output_ == nullptr || (data == nullptr && length != 0))
    return 0;
  uint32_t written = 0;
  if (first_call_) {
    first_call_ = false;
    written += PutCode(kClear);
  }
  // The stream's error state changes only when it is written: a stream already in error
  // stops the encoding after one byte, a write that fails after the bytes sent with it.
  if (output_->HasError())
    length = length < 1 ? length : 1;
  bool failed = false;
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = data[i];
    if (current_ == nullptr) {
      current_ = &nodes_[b];
    } else {
      Node* child = current_->child;
      while (child != nullptr && child->byte != b)
        child = child->sibling;
      if (child != nullptr) {
        current_ = child;
      } else {
        written += PutCode(current_->code);
        if (next_free_ == kClearAt) {
          written += PutCode(kClear);
          for (uint32_t k = 0; k < 256; ++k)
            nodes_[k].child = nullptr;
          width_ = 9;
          next_free_ = kFirstFree;
        } else {
          Node* node = &nodes_[next_free_];
          node->code = next_free_;
          node->byte = b;
          node->child = nullptr;
          node->sibling = current_->child;
          current_->child = node;
          ++next_free_;
        }
        current_ = &nodes_[b];
        // Room for the codes of one byte: the clear code may follow the string's code.
        if (pending_count_ + 8 > kPending && !Flush()) {
          failed = true;
          break;
        }
      }
    }
  }
  if (!Flush())
    failed = true;
  if (failed && error != nullptr)
    *error = true;
  return written;
}

uint32_t LZWWriter::Finish(bool* error) {
  if (error != nullptr)
    *error = false;
  if (output_ == nullptr)
    return 0;
  uint32_t written = 0;
  if (first_call_) {
    first_call_ = false;
    written += PutCode(kClear);
  }
  if (current_ != nullptr) {
    written += PutCode(current_->code);
    current_ = nullptr;
  }
  written += PutCode(kEnd);
  if (free_bits_ < 32) {
    pending_[pending_count_++] = static_cast<uint8_t>(accumulator_ >> 24);
    ++written;
    accumulator_ = 0;
    free_bits_ = 32;
  }
  if (!Flush() && error != nullptr)
    *error = true;
  return written;
}

void HorizontalDifference8(uint8_t* row, uint32_t row_bytes, uint32_t stride_bytes) {
  if (row == nullptr || stride_bytes == 0 || row_bytes <= stride_bytes)
    return;
  // From the end backwards, so each subtraction sees the unchanged earlier sample.
  for (uint32_t i = row_bytes - 1; i >= stride_bytes; --i)
    row[i] = static_cast<uint8_t>(row[i] - row[i - stride_bytes]);
}

void HorizontalDifference16(uint8_t* row, uint32_t row_bytes, uint32_t stride_bytes) {
  if (row == nullptr || row_bytes <= stride_bytes)
    return;
  const uint32_t samples = row_bytes / 2;
  const uint32_t stride = stride_bytes / 2;
  if (stride == 0)
    return;
  for (uint32_t i = samples - 1; i >= stride; --i) {
    uint16_t a;
    uint16_t b;
    std::memcpy(&a, row + size_t{2} * i, 2);
    std::memcpy(&b, row + size_t{2} * (i - stride), 2);
    a = static_cast<uint16_t>(a - b);
    std::memcpy(row + size_t{2} * i, &a, 2);
  }
}

}  // namespace glib
