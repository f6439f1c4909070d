// Builds small TIFF and BigTIFF files for the tests: directories with entries, values inline
// or after the directory, chains, and one-strip images for the oracle tools.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace tsl::testing {

class TiffBuilder {
 public:
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint64_t count;
    std::vector<uint8_t> value;  // in file byte order
    bool raw = false;            // use `field` as the value field as it is
    uint64_t field = 0;
  };

  TiffBuilder(bool big_endian, bool big_tiff);

  // Values in file byte order.
  std::vector<uint8_t> U16(std::initializer_list<uint64_t> values) const;
  std::vector<uint8_t> U32(std::initializer_list<uint64_t> values) const;
  std::vector<uint8_t> U64(std::initializer_list<uint64_t> values) const;
  std::vector<uint8_t> Rational(uint32_t numerator, uint32_t denominator) const;
  std::vector<uint8_t> Double(std::initializer_list<double> values) const;
  std::vector<uint8_t> Float(std::initializer_list<float> values) const;

  // Appends raw bytes; returns their offset.
  uint64_t Append(const std::vector<uint8_t>& bytes);
  // Appends a directory (next offset 0) with its values; returns its offset.
  uint64_t AddIfd(const std::vector<Entry>& entries);
  void SetFirst(uint64_t offset);
  void Link(uint64_t ifd, uint64_t next);
  // Appends each strip (or tile); their offsets and byte counts.
  void AppendStrips(const std::vector<std::vector<uint8_t>>& strips,
                    std::vector<uint64_t>* offsets,
                    std::vector<uint64_t>* counts);
  // Appends a directory linked after the one chained before, or as the file's first; returns
  // its offset.
  uint64_t ChainIfd(const std::vector<Entry>& entries);

  std::vector<uint8_t> bytes;

 private:
  void Put(uint64_t at, uint64_t value, int size);
  std::vector<uint8_t> Pack(std::initializer_list<uint64_t> values, int size) const;
  bool big_endian_;
  bool big_tiff_;
  uint64_t last_chained_ = 0;
};

// A one-directory little-endian TIFF around one strip of coded data.
std::vector<uint8_t> WrapStrip(const std::vector<uint8_t>& strip,
                               uint32_t width,
                               uint32_t height,
                               uint16_t bits_per_sample,
                               uint16_t samples_per_pixel,
                               uint16_t compression,
                               uint16_t photometric,
                               uint32_t t4_options = 0,
                               uint16_t predictor = 1,
                               uint16_t fill_order = 1);

}  // namespace tsl::testing
