// The base of everything the decoder keeps by segment number, and the byte reader over a
// segment stream.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdf {

class JBIG2Segment {
 public:
  explicit JBIG2Segment(uint32_t number) : number_(number) {}
  virtual ~JBIG2Segment() = default;
  JBIG2Segment(const JBIG2Segment&) = delete;
  JBIG2Segment& operator=(const JBIG2Segment&) = delete;
  // 0 bitmap, 1 symbol dictionary, 2 pattern dictionary, 3 code table.
  virtual int GetType() const = 0;
  uint32_t number() const { return number_; }
  void set_number(uint32_t number) { number_ = number; }

 private:
  uint32_t number_;
};

// Big-endian reads over [data, data + length); every read of a field past the end fails.
class JBIG2Reader {
 public:
  JBIG2Reader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  bool ReadU8(uint32_t* v);
  bool ReadU16(uint32_t* v);
  bool ReadU32(uint32_t* v);
  bool ReadS8(int32_t* v);
  bool ReadS16(int32_t* v);
  bool ReadS32(int32_t* v);
  bool Skip(size_t n);
  size_t pos() const { return pos_; }
  size_t length() const { return length_; }
  size_t left() const { return length_ - pos_; }
  const uint8_t* data() const { return data_; }
  const uint8_t* here() const { return data_ + pos_; }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t pos_ = 0;
};

}  // namespace pdf
