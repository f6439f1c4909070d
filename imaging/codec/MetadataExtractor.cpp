/*
 * Gathers frame, scan, density, comment and embedded Exif, ICC and IPTC data from a JPEG stream
 * without decoding the image. Extract drives the work: ReadMarkers resets fields and has the
 * parser map the segments, Segment seeks to the mapped ones it needs and reads them, and
 * DeriveColorModel weighs the flags and component ids they left. A damaged segment ends the walk
 * but keeps what was read before it, so success depends on having seen both a frame and a scan
 * header. The collect flags must be set before Extract runs.
 */
#include "imaging/codec/MetadataExtractor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/base/VStream.h"
#include "imaging/codec/JpegDensity.h"
#include "imaging/codec/Parser.h"

namespace glib::Libjpeg {

namespace {

// C4, C8 and CC fall inside the range but start no frame: they are Huffman tables, a reserved code
// and arithmetic conditioning. F7 is the JPEG-LS frame header.
bool IsFrameMarker(uint8_t m) {
  return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
         (m >= 0xCD && m <= 0xCF) || m == 0xF7;
}

bool ReadExact(VStream* s, void* out, size_t n) {
  return s->Read(out, 1, n) == n;
}

// The int result leaves room for -1, which no byte can equal, so callers detect a failed read by a
// negative value.
int ReadByte(VStream* s) {
  uint8_t b;
  return ReadExact(s, &b, 1) ? b : -1;
}

int ReadU16(VStream* s) {
  uint8_t b[2];
  return ReadExact(s, b, 2) ? (b[0] << 8 | b[1]) : -1;
}

// Copies n bytes from the stream's position into the memory stream.
bool CopyBytes(VStream* s, VMemStream* out, uint64_t n) {
  // The copy goes in pieces of at most 4096 bytes (10000 goes as 4096, 4096 and 1808); when one
  // fails, the earlier pieces stay in out.
  uint8_t chunk[4096];
  while (n != 0) {
    const size_t piece = n < sizeof(chunk) ? static_cast<size_t>(n) : sizeof(chunk);
    if (!ReadExact(s, chunk, piece) || out->Write(chunk, 1, piece) != piece) {
      return false;
    }
    n -= piece;
  }
  return true;
}

}  // namespace

MetadataExtractor::MetadataExtractor()
    : exifData(nullptr, nullptr, nullptr, 0, 0),
      iptcData(nullptr, nullptr, nullptr, 0, 0),
      iccData(nullptr, nullptr, nullptr, 0, 0) {}

MetadataExtractor::~MetadataExtractor() = default;

// Reads one segment into the fields. False means it could not be read and ends the walk; *stop
// ends it normally, at an end-of-image marker that follows a frame header. An end marker before
// any frame header is passed over. item.position is used as the first byte after the length field
// and item.length as the payload size.
bool MetadataExtractor::Segment(VStream* s, const CodestreamParser::MapItem& item, bool* stop) {
  const uint8_t m = item.marker;
  const bool reads = IsFrameMarker(m) || m == 0xDA || m == 0xDC || m == 0xDD ||
                     (m >= 0xE0 && m <= 0xE2) || m == 0xED || m == 0xEE || m == 0xFE;
  if (!reads) {
    if (m == 0xD9 && sofSeen) {
      *stop = true;
    }
    return true;
  }
  if (!s->SetPos(item.position)) {
    return false;
  }
  const uint64_t end = item.position + item.length;
  if (IsFrameMarker(m)) {
    sofMarker = m;
    uint8_t h[6];
    if (item.length < 6 || !ReadExact(s, h, 6)) {
      return false;
    }
    precision = h[0];
    height = h[1] << 8 | h[2];
    width = h[3] << 8 | h[4];
    components = h[5];
    for (int i = 0; i < components; ++i) {
      uint8_t c[3];
      // The component count comes from the file, so each 3-byte entry is checked against the
      // segment's end: three components need 6 + 9 = 15 bytes.
      if (s->Tell() + 3 > end || !ReadExact(s, c, 3)) {
        return false;
      }
      componentInfo.Push(SOFx_SampleInfo{c[0], c[1], c[2]});
    }
    // Set only after every component was read, so a truncated frame header does not count as seen.
    sofSeen = 1;
  } else if (m == 0xDA) {
    sosSeen = 1;
    const int ns = ReadByte(s);
    if (ns < 0) {
      return false;
    }
    allComponentsInScan = ns == components;
    // Skips the id and table selector bytes of each scan component to reach the spectral range and
    // the approximation byte, where 0x21 means high 2 and low 1.
    if (!s->Seek(int64_t{2} * ns, 1)) {
      return false;
    }
    const int ss = ReadByte(s);
    const int se = ReadByte(s);
    const int a = ReadByte(s);
    if (a < 0) {
      return false;
    }
    scanStart = ss;
    scanEnd = se;
    approxHigh = a >> 4;
    approxLow = a & 15;
  } else if (m == 0xDC) {
    dnlSeen = 1;
    const int v = ReadU16(s);
    if (v < 0) {
      return false;
    }
    // This line count arrives after scan data and replaces the frame header's height, which may be
    // 0 in such files.
    height = v;
  } else if (m == 0xDD) {
    const int v = ReadU16(s);
    if (v < 0) {
      return false;
    }
    restartInterval = v;
  } else if (m == 0xE0) {
    if (item.length < 14 || !ReadExact(s, jfifHeader, 14)) {
      return false;
    }
    if (std::memcmp(jfifHeader, "JFIF\0", 5) == 0) {
      jfifSeen = 1;
      (void)JfifDensity(jfifHeader, &xDpi, &yDpi);
    }
  } else if (m == 0xE1) {
    uint8_t h[6];
    if (item.length < 6 || !ReadExact(s, h, 6)) {
      // A segment too short for any known signature is skipped; only a failed read ends the walk.
      return item.length < 6;
    }
    if (std::memcmp(h, "G3FAX\0", 6) == 0) {
      g3faxSeen = 1;
      if (item.length == 10) {
        if (ReadU16(s) < 0) {
          return false;
        }
        const int dpi = ReadU16(s);
        if (dpi < 0) {
          return false;
        }
        xDpi = yDpi = static_cast<float>(dpi);
      }
    } else if (collectExif && item.length > 15 && std::memcmp(h, "Exif\0", 5) == 0) {
      // Dropping the 6 signature bytes makes the copied data start at the TIFF header, from which
      // Exif offsets are counted.
      if (!CopyBytes(s, &exifData, item.length - 6)) {
        return false;
      }
    }
  } else if (m == 0xE2) {
    if (item.length >= 143) {
      uint8_t h[14];
      if (!ReadExact(s, h, 14)) {
        return false;
      }
      if (std::memcmp(h, "ICC_PROFILE\0", 12) == 0 && collectIcc) {
        // The 14 bytes left out are the signature, the chunk number and the chunk count; chunks
        // are joined in the order their segments come.
        if (!CopyBytes(s, &iccData, item.length - 14)) {
          return false;
        }
      }
    }
  } else if (m == 0xED) {
    if (collectPhotoshop) {
      uint8_t h[14];
      if (item.length < 14 || !ReadExact(s, h, 14) || std::memcmp(h, "Photoshop 3.0\0", 14) != 0) {
        return true;
      }
      while (s->Tell() < end) {
        uint8_t sig[4];
        if (!ReadExact(s, sig, 4) || std::memcmp(sig, "8BIM", 4) != 0) {
          break;
        }
        const int id = ReadU16(s);
        bool ok = id >= 0;
        for (int i = 0; ok && i < 4; ++i) {
          const int n = ReadByte(s);
          ok = n >= 0 && (n == 0 || s->Seek(n, 1));
        }
        const int size = ok ? ReadU16(s) : -1;
        if (size < 0) {
          break;
        }
        // 1028 is the Photoshop resource number for IPTC data. The search ends here whether or not
        // the copy succeeds, and the walk goes on with the next segment.
        if (id == 1028) {
          if (size >= 5) {
            iptcData.Close();
            CopyBytes(s, &iptcData, static_cast<uint64_t>(size));
          }
          break;
        }
        if (!s->Seek(size, 1)) {
          break;
        }
      }
    }
  } else if (m == 0xEE) {
    uint8_t h[5];
    if (item.length >= 5 && ReadExact(s, h, 5) && std::memcmp(h, "Adobe", 5) == 0) {
      adobeSeen = 1;
      // The transform byte follows 5 + 6 = 11 others, hence the length of 12. A shorter segment
      // still sets adobeSeen but leaves adobeTransform as it was.
      if (item.length >= 12 && s->Seek(6, 1)) {
        const int t = ReadByte(s);
        if (t >= 0) {
          adobeTransform = t;
        }
      }
    }
  } else if (m == 0xFE && item.length != 0) {
    std::vector<char> text(item.length);
    if (!ReadExact(s, text.data(), text.size())) {
      return false;
    }
    // Several comment segments are run together with no separator.
    comment.Append(text.data(), static_cast<uint32_t>(text.size()));
  }
  return true;
}

void MetadataExtractor::ReadMarkers(VStream* stream, uint8_t stop) {
  xDpi = yDpi = 96;
  g3faxSeen = jfifSeen = adobeSeen = dnlSeen = sofSeen = sosSeen = allComponentsInScan = 0;
  sofMarker = -1;
  width = height = 0;
  scanStart = scanEnd = approxHigh = approxLow = 0;
  restartInterval = 0;
  comment = "";
  // Items already in the map before this parse are not walked again; the first new one must be the
  // start-of-image marker.
  const uint32_t first = codestream.map.Count();
  if (!codestream.Parse(stream, stop)) {
    return;
  }
  if (codestream.map.Count() <= first || codestream.map[first].marker != 0xD8) {
    return;
  }
  bool done = false;
  for (uint32_t i = first; i < codestream.map.Count() && !done; ++i) {
    const CodestreamParser::MapItem item = codestream.map[i];
    if (!Segment(stream, item, &done)) {
      break;
    }
  }
}

void MetadataExtractor::DeriveColorModel() {
  auto ids = [this](uint8_t a, uint8_t b, uint8_t c) {
    return componentInfo.Count() >= 3 && componentInfo[0].id == a && componentInfo[1].id == b &&
           componentInfo[2].id == c;
  };
  // The first match wins. With three components the G3FAX, Adobe and JFIF markers are asked before
  // the letter ids; with four, the letter ids outrank the Adobe marker.
  if (components == 1) {
    colorModel = kGray;
  } else if (components == 3) {
    if (g3faxSeen) {
      colorModel = kLab;
    } else if (adobeSeen) {
      colorModel = adobeTransform != 0 ? kYCbCr : kRgb;
    } else if (jfifSeen || ids(1, 2, 3)) {
      colorModel = kYCbCr;
    } else if (ids('R', 'G', 'B')) {
      colorModel = kRgb;
    } else {
      // With no other hint, lossless frames (C3) are taken as RGB and the rest as YCbCr.
      colorModel = sofMarker == 0xC3 ? kRgb : kYCbCr;
    }
  } else if (components == 4) {
    if (ids('R', 'G', 'B')) {
      colorModel = kRgbAlpha;
    } else if (ids('C', 'M', 'Y')) {
      colorModel = kCmyk;
    } else if (adobeSeen) {
      colorModel = adobeTransform != 0 ? kYCbCrK : kCmyk;
    } else {
      colorModel = kYCbCrK;
    }
  } else {
    colorModel = kUndetermined;
  }
}

bool MetadataExtractor::Extract(VStream* stream, uint8_t stop) {
  const bool was_big = stream->big_endian();
  stream->set_big_endian(true);
  ReadMarkers(stream, stop);
  // Restored before the early return below, so the caller's byte order survives a failure too.
  stream->set_big_endian(was_big);
  if (!sofSeen || !sosSeen) {
    return false;
  }
  DeriveColorModel();
  samplingWord = 0x11111111;
  const uint32_t n =
      std::min<uint32_t>({static_cast<uint32_t>(components), 4u, componentInfo.Count()});
  for (uint32_t i = 0; i < n; ++i) {
    // Component i fills byte i, horizontal factor in the high four bits: factors 0x22, 0x11, 0x11
    // give 0x11111122. Bytes without a component keep 0x11.
    samplingWord =
        (samplingWord & ~(0xFFu << (8 * i))) | (uint32_t{componentInfo[i].sampling} << (8 * i));
  }
  if (exifData.GetSize() != 0) {
    // Parsing needs the data from its start; the old position is put back afterwards so that later
    // writes still append. Running after the walk lets an Exif density replace the JFIF one.
    const uint64_t keep = exifData.Tell();
    exifData.SetPos(0);
    Libtiff::Parser parser(&exifData);
    if (parser.ReadAll()) {
      (void)ExifDensity(parser, &xDpi, &yDpi);
    }
    exifData.SetPos(keep);
  }
  return true;
}

}  // namespace glib::Libjpeg
