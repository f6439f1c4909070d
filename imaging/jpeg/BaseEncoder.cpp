// The shared part of the JPEG encoders: bit writer, marker segments (ITU-T T.81 Annex B),
// default scan scripts.
#include "imaging/jpeg/BaseEncoder.h"

#include <cstring>

namespace glib::Libjpeg {

namespace {

constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kDHT = 0xC4;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kDRI = 0xDD;
constexpr uint8_t kCOM = 0xFE;
constexpr uint8_t kRST0 = 0xD0;

}  // namespace

ERetcode BaseEncoder::Setup() {
  width_ = writer_->width;
  height_ = writer_->height;
  input_color_type_ = FormatValue(writer_->input_format) >> 24;
  input_bits_ = static_cast<int>(BitsPerSample(writer_->input_format));
  input_samples_ = static_cast<int>(SamplesPerPixel(writer_->input_format));
  model_color_type_ = ColorType(writer_->color_model);
  precision_ = writer_->precision;
  components_ = writer_->components;
  switch (input_color_type_) {
    case 0x01:
    case 0x03:
    case 0x05:
    case 0x81:
    case 0x83:
      break;
    default:
      return kUNSF;
  }
  accumulator_ = 0;
  bit_count_ = 0;
  out_pos_ = 0;
  restart_interval_ = writer_->restart_interval;
  restart_countdown_ = restart_interval_;
  restart_counter_ = 0;
  ResetStatistics(&statistics_);
  return kRCOK;
}

int BaseEncoder::PassCount() const {
  return static_cast<int>(writer_->scans.Count()) + (writer_->optimize ? 1 : 0);
}

int BaseEncoder::CurrentScan() const {
  return writer_->pass_counter - (writer_->optimize && writer_->pass_counter > 0 ? 1 : 0);
}

ERetcode BaseEncoder::WriteHeaders() {
  PutByte(0xFF);
  PutByte(kSOI);
  (void)writer_->AddSegment(0xE0, nullptr, 0, false);
  uint8_t jfif[14] = {'J', 'F', 'I', 'F', 0, 1, 1, 1};
  jfif[8] = static_cast<uint8_t>(writer_->x_density >> 8);
  jfif[9] = static_cast<uint8_t>(writer_->x_density);
  jfif[10] = static_cast<uint8_t>(writer_->y_density >> 8);
  jfif[11] = static_cast<uint8_t>(writer_->y_density);
  // APP14 "Adobe": version 100 (0x64 0x00), flags 0 and 0, then the colour transform.
  uint8_t adobe[12] = {'A', 'd', 'o', 'b', 'e', 0x64, 0x00, 0, 0, 0, 0, 0};
  auto add_jfif = [&] {
    if (writer_->segments[0] == nullptr || writer_->segments[0]->Count() == 0) {
      (void)writer_->AddSegment(0xE0, jfif, sizeof(jfif), true);
    }
  };
  auto add_adobe = [&](uint8_t transform) {
    adobe[11] = transform;
    if (writer_->segments[14] == nullptr || writer_->segments[14]->Count() == 0) {
      (void)writer_->AddSegment(0xEE, adobe, sizeof(adobe), true);
    }
  };
  switch (model_color_type_) {
    case kColorGray:
    case kColorYCbCr:
      add_jfif();
      break;
    case kColorYCbCrK:
      add_adobe(2);
      add_jfif();
      break;
    default:
      add_adobe(0);
      break;
  }
  for (uint32_t slot = 0; slot < 16 && slot < writer_->segments.Count(); ++slot) {
    const APPxx* list = writer_->segments[slot];
    if (list == nullptr) {
      continue;
    }
    for (uint32_t i = 0; i < list->Count(); ++i) {
      const gen::array<unsigned char>* payload = (*list)[i];
      WriteMarkerSegment(static_cast<uint8_t>(0xE0 + slot), static_cast<uint16_t>(payload->Count()),
                         payload->Data());
    }
  }
  const gen::basic_string<char>& text = writer_->producer_comment;
  if (!text.IsEmpty()) {
    const uint32_t length = text.GetLength() > 65533 ? 65533 : text.GetLength();
    WriteMarkerSegment(kCOM, static_cast<uint16_t>(length),
                       reinterpret_cast<const uint8_t*>(text.c_str()));
  }
  return kRCOK;
}

ERetcode BaseEncoder::Finish() {
  FlushBits();
  PutByte(0xFF);
  PutByte(kEOI);
  FlushBuffer();
  return kRCOK;
}

ERetcode BaseEncoder::EndScan() {
  FlushBits();
  return kRCOK;
}

void BaseEncoder::WriteMarkerSegment(uint8_t marker, uint16_t length, const uint8_t* data) {
  PutByte(0xFF);
  PutByte(marker);
  if (length != 0) {
    const uint32_t total = uint32_t{length} + 2;
    PutByte(static_cast<uint8_t>(total >> 8));
    PutByte(static_cast<uint8_t>(total));
    for (uint32_t i = 0; i < length; ++i) {
      PutByte(data[i]);
    }
  }
}

void BaseEncoder::EmitWord() {
  bit_count_ -= 32;
  const auto word = static_cast<uint32_t>(accumulator_ >> bit_count_);
  // Four bytes plus at most four stuffed zeros.
  if (out_pos_ + 8 > kBufferSize) {
    FlushBuffer();
  }
  uint8_t* out = out_ + out_pos_;
  const uint32_t inverted = ~word;
  const bool has_ff = ((inverted - 0x01010101u) & ~inverted & 0x80808080u) != 0;
  if (!has_ff) {
    out[0] = static_cast<uint8_t>(word >> 24);
    out[1] = static_cast<uint8_t>(word >> 16);
    out[2] = static_cast<uint8_t>(word >> 8);
    out[3] = static_cast<uint8_t>(word);
    out_pos_ += 4;
    return;
  }
  size_t n = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<uint8_t>(word >> shift);
    out[n++] = byte;
    if (byte == 0xFF) {
      out[n++] = 0x00;  // byte stuffing, T.81 B.1.1.5
    }
  }
  out_pos_ += n;
}

void BaseEncoder::FlushBits() {
  if (bit_count_ % 8 != 0) {
    accumulator_ = (accumulator_ << 7) | 0x7F;  // pad the last byte with 1-bits
    bit_count_ += 7;
  }
  while (bit_count_ >= 8) {
    bit_count_ -= 8;
    const auto byte = static_cast<uint8_t>(accumulator_ >> bit_count_);
    PutByte(byte);
    if (byte == 0xFF) {
      PutByte(0x00);
    }
  }
  bit_count_ = 0;
  accumulator_ = 0;
  FlushBuffer();
}

void BaseEncoder::FlushBuffer() {
  if (out_pos_ != 0) {
    writer_->WriteBytes(out_, out_pos_);
    out_pos_ = 0;
  }
}

void BaseEncoder::WriteDHT(const HuffmanEncodeTable& table) {
  uint8_t payload[1 + 16 + 256];
  payload[0] = table.class_id;
  std::memcpy(payload + 1, table.bits, 16);
  std::memcpy(payload + 17, table.values, static_cast<size_t>(table.value_count));
  WriteMarkerSegment(kDHT, static_cast<uint16_t>(17 + table.value_count), payload);
}

void BaseEncoder::WriteSOF(const uint8_t* ids,
                           const uint8_t* sampling,
                           const uint8_t* quant_selectors) {
  uint8_t payload[6 + 3 * 4];
  payload[0] = static_cast<uint8_t>(precision_);
  payload[1] = static_cast<uint8_t>(height_ >> 8);
  payload[2] = static_cast<uint8_t>(height_);
  payload[3] = static_cast<uint8_t>(width_ >> 8);
  payload[4] = static_cast<uint8_t>(width_);
  payload[5] = static_cast<uint8_t>(components_);
  for (int c = 0; c < components_; ++c) {
    payload[6 + 3 * c] = ids[c];
    payload[7 + 3 * c] = sampling[c];
    payload[8 + 3 * c] = quant_selectors[c];
  }
  WriteMarkerSegment(static_cast<uint8_t>(writer_->frame_kind),
                     static_cast<uint16_t>(6 + 3 * components_), payload);
}

void BaseEncoder::WriteSOS(int scan, const uint8_t* selectors) {
  if (scan < 0 || static_cast<uint32_t>(scan) >= writer_->scans.Count()) {
    return;
  }
  const ScanDesc& desc = writer_->scans[static_cast<uint32_t>(scan)];
  uint8_t payload[1 + 2 * 4 + 3];
  int n = 0;
  int pos = 1;
  for (int i = 0; i < 4; ++i) {
    if ((desc.mask & (1 << i)) != 0) {
      payload[pos++] = desc.ids[i];
      payload[pos++] = selectors[i];
      ++n;
    }
  }
  payload[0] = static_cast<uint8_t>(n);
  payload[pos++] = desc.ss;
  payload[pos++] = desc.se;
  payload[pos++] = static_cast<uint8_t>((desc.ah << 4) | (desc.al & 0x0F));
  WriteMarkerSegment(kSOS, static_cast<uint16_t>(pos), payload);
}

void BaseEncoder::WriteDRI(int mcus) {
  const uint8_t payload[2] = {static_cast<uint8_t>(mcus >> 8), static_cast<uint8_t>(mcus)};
  WriteMarkerSegment(kDRI, 2, payload);
}

bool BaseEncoder::HandleRestart(bool write_marker) {
  if (restart_interval_ == 0) {
    return false;
  }
  bool crossed = false;
  if (restart_countdown_ == 0) {
    if (write_marker) {
      FlushBits();
      WriteMarkerSegment(static_cast<uint8_t>(kRST0 + restart_counter_), 0, nullptr);
      restart_counter_ = (restart_counter_ + 1) & 7;
    }
    restart_countdown_ = restart_interval_;
    std::memset(dc_predictors_, 0, sizeof(dc_predictors_));
    crossed = true;
  }
  --restart_countdown_;
  return crossed;
}

void ComponentIds(uint32_t color_type, uint8_t* ids) {
  switch (color_type & 0x3F) {
    case kColorRGB: {
      static constexpr uint8_t kRgba[4] = {'R', 'G', 'B', 'A'};
      std::memcpy(ids, kRgba, 4);
      break;
    }
    case kColorCMYK: {
      static constexpr uint8_t kCmyk[4] = {'C', 'M', 'Y', 'K'};
      std::memcpy(ids, kCmyk, 4);
      break;
    }
    default:
      for (int i = 0; i < 4; ++i) {
        ids[i] = static_cast<uint8_t>(i + 1);
      }
      break;
  }
}

void DefaultScript(gen::array<ScanDesc>* list,
                   bool interleave,
                   bool progressive,
                   int components,
                   uint32_t color_type) {
  if (components < 1 || components > 4) {
    return;
  }
  ScanDesc scan;
  ComponentIds(color_type, scan.ids);
  auto add = [&](uint8_t mask, uint8_t ss, uint8_t se) {
    scan.mask = mask;
    scan.ss = ss;
    scan.se = se;
    list->Push(scan);
  };
  if (progressive) {
    if (components <= 2) {
      add(1, 0, 0);
      add(1, 1, 63);
    } else {
      add(static_cast<uint8_t>((1 << components) - 1), 0, 0);
      for (int c = 0; c < components; ++c) {
        add(static_cast<uint8_t>(1 << c), 1, 63);
      }
    }
  } else if (interleave || components == 1) {
    add(static_cast<uint8_t>((1 << components) - 1), 0, 63);
  } else {
    for (int c = 0; c < components; ++c) {
      add(static_cast<uint8_t>(1 << c), 0, 63);
    }
  }
}

}  // namespace glib::Libjpeg
