/*
 * Collects the facts about a JPEG stream that can be had without decoding its pixels.
 * Libjpeg::Reader parses the header and supplies frame size, precision, colour model and
 * resolution; a walk over its marker list then adds sampling, first-scan parameters, restart
 * interval, comment and the embedded metadata blocks. Success depends on both stages, since a
 * stream with a readable header but no scan segment still gives false, with the output partly
 * filled.
 */
#include "imaging/formats/jpeg/JpegMetadata.h"

#include <cstring>

#include "imaging/jpeg/Reader.h"

namespace glib::formats {

namespace {

uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Among 0xC0 to 0xCF, C4 (Huffman tables), C8 (reserved) and CC (arithmetic conditioning) are not
// frame headers. 0xF7 is the JPEG-LS frame.
bool IsSof(uint8_t m) {
  return (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) || m == 0xF7;
}

// The IPTC resource (1028) of a Photoshop 3.0 resource block; every length is checked
// against the payload.
void ReadPhotoshop(const uint8_t* p, uint32_t len, std::vector<uint8_t>* iptc) {
  // Skips the 14-byte signature, closing zero included, that the caller has compared.
  uint32_t at = 14;
  while (at + 12 <= len && std::memcmp(p + at, "8BIM", 4) == 0) {
    const uint16_t id = Be16(p + at + 4);
    at += 6;
    // The name is a length byte plus text, padded to an even total: an empty name takes 2 bytes, a
    // 4-letter name 1 + 4 + 1 = 6.
    const uint32_t name = 1u + p[at];
    at += name + (name & 1u);
    if (at + 4 > len)
      return;
    const uint32_t size = Be32(p + at);
    at += 4;
    if (size > len - at)
      return;
    if (id == 1028) {
      if (size >= 5)
        iptc->assign(p + at, p + at + size);
      return;
    }
    // Resource data is padded to even length as well; a size of 7 advances by 8.
    at += size + (size & 1u);
  }
}

}  // namespace

bool ReadJpegMetadata(VStream* stream, JpegMetadata* out) {
  Libjpeg::Reader reader(stream, nullptr, nullptr);
  if (!reader.ReadHeader().ok())
    return false;
  out->sofMarker = reader.sof;
  out->colorModel = reader.color_model;
  out->width = reader.width;
  out->height = reader.height;
  out->precision = reader.precision;
  out->components = reader.components;
  out->xDpi = reader.x_resolution;
  out->yDpi = reader.y_resolution;
  const uint8_t* d = reader.Data();
  bool scan_seen = false;
  for (const Libjpeg::MapItem& item : reader.Markers()) {
    const uint8_t* p = d + item.offset;
    const uint32_t len = item.length;
    const uint8_t m = item.marker;
    if (IsSof(m) && len >= 6) {
      const uint32_t n = p[5];
      // Starts from 1x1 for each component, then replaces one byte per component listed. Sampling
      // bytes 0x22, 0x11, 0x11 give 0x11111122.
      out->samplingWord = 0x11111111;
      for (uint32_t i = 0; i < n && i < 4 && 6 + 3 * i + 2 < len; ++i) {
        out->samplingWord &= ~(0xFFu << (8 * i));
        out->samplingWord |= uint32_t{p[6 + 3 * i + 1]} << (8 * i);
      }
    } else if (m == 0xDA && !scan_seen && len >= 1) {
      scan_seen = true;
      const uint32_t ns = p[0];
      out->allComponentsInScan = static_cast<int32_t>(ns) == out->components;
      // The spectral and approximation bytes follow the count byte and two bytes per component, so
      // with three components they start at offset 7.
      if (1 + 2 * ns + 3 <= len) {
        const uint8_t* s = p + 1 + 2 * ns;
        out->scanStart = s[0];
        out->scanEnd = s[1];
        out->approxHigh = s[2] >> 4;
        out->approxLow = s[2] & 15;
      }
    } else if (m == 0xDD && len >= 2) {
      out->restartInterval = Be16(p);
    } else if (m == 0xE1 && len > 15 && std::memcmp(p, "Exif\0", 5) == 0) {
      out->exif.insert(out->exif.end(), p + 6, p + len);
    } else if (m == 0xE2 && len >= 143 && std::memcmp(p, "ICC_PROFILE", 12) == 0) {
      out->icc.insert(out->icc.end(), p + 14, p + len);
    } else if (m == 0xED && len >= 14 && std::memcmp(p, "Photoshop 3.0", 14) == 0) {
      ReadPhotoshop(p, len, &out->iptc);
    } else if (m == 0xFE && len > 0) {
      // Several comment segments are joined in file order with nothing between them.
      out->comment.append(reinterpret_cast<const char*>(p), len);
    }
  }
  return scan_seen;
}

bool RewriteExifResolution(const uint8_t* /*block*/,
                           size_t /*size*/,
                           uint16_t /*x_density*/,
                           uint16_t /*y_density*/,
                           std::vector<uint8_t>* /*out*/) {
  return false;
}

}  // namespace glib::formats
