// A stand-in for the TIFF reader that owns a decoder, over a parsed test file, and helpers that
// run a decoder over one strip into memory or into a stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"
#include "imaging/tiff/decode/BaseDecoder.h"

namespace tsl::testing {

class FakeOwner : public glib::Libtiff::DecoderOwner {
 public:
  // Parses `file` (a TIFF with at least one directory); directory 0 is current. Without a
  // file a minimal directory is made.
  explicit FakeOwner(std::vector<uint8_t> file = {});

  glib::Libtiff::Parser& parser() override { return *parser_; }
  glib::Libtiff::ImageTags& image() override { return tags; }
  bool strict() const override { return strict_flag; }
  void SetTruncated() override { truncated = true; }
  gen::basic_string<char>* error_text() override { return &text; }
  int32_t sample_depth_mode() const override { return depth_mode; }
  bool SetCurItem(uint16_t tag, uint64_t value) override;
  uint64_t CurrentStripByteCount() override { return byte_count; }

  std::string message() const { return std::string(text.c_str()); }

  glib::Libtiff::ImageTags tags;
  bool strict_flag = false;
  bool truncated = false;
  int32_t depth_mode = 2;
  uint64_t byte_count = 0;
  gen::basic_string<char> text;
  std::vector<uint8_t> file_bytes;

 private:
  std::unique_ptr<VMemStream> stream_;
  std::unique_ptr<glib::Libtiff::Parser> parser_;
};

struct DecodeResult {
  glib::ERetcode code;
  std::vector<uint8_t> bytes;
};

// Runs Setup (once, when `setup`) and one strip decode over `strip` (its byte count set in the
// owner) into a buffer of `expected` bytes prefilled with 0xAA.
DecodeResult DecodeToBuffer(glib::Libtiff::BaseDecoder& decoder,
                            FakeOwner& owner,
                            const std::vector<uint8_t>& strip,
                            uint64_t expected,
                            bool setup = true);
// The same into a growable memory stream.
DecodeResult DecodeToStream(glib::Libtiff::BaseDecoder& decoder,
                            FakeOwner& owner,
                            const std::vector<uint8_t>& strip,
                            uint64_t expected,
                            bool setup = true);

}  // namespace tsl::testing
