// The small readers and constants shared by the camera set-up files: directory items and
// values, absolute file reads, byte order, and the tags the set-up rewrites. Internal to
// imaging/tiff/camera.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/IFDItem.h"
#include "imaging/codec/Parser.h"

namespace glib::Libtiff::camera_setup {

inline constexpr uint16_t kNewSubfileType = 254, kSubfileType = 255, kWidth = 256, kLength = 257,
                          kBits = 258, kCompression = 259, kPhotometric = 262, kStripOffsets = 273,
                          kOrientation = 274, kSamples = 277, kRowsPerStrip = 278,
                          kByteCounts = 279, kPlanar = 284, kJpegIf = 513, kJpegIfLength = 514,
                          kExifIfd = 34665, kMakerNote = 37500;
inline constexpr uint16_t kImageDescription = 270, kKodakYCbCr = 0xFFFF, kOldJpegTables = 32934;
inline constexpr uint64_t kCfa = 32803;
// Kodak: the DC40's coded data start; the position of the directory listing the Exif fields.
inline constexpr uint32_t kDc40Data = 1152;
inline constexpr uint32_t kListingPosition = 0xFFFFFFFF;
// The bytes of a thumbnail's head that identify its JPEG frame.
inline constexpr uint64_t kThumbnailHead = 4096;
// Private-data directories and row tables larger than these are not camera files.
inline constexpr uint32_t kMaxPhaseOneEntries = 4096;
inline constexpr uint32_t kMaxRawRows = 65535;

int32_t DirCount(const Parser& p);
IFDItem* Item(const Parser& p, int32_t ifd, uint16_t tag);
uint64_t Value(const Parser& p, int32_t ifd, uint16_t tag, uint64_t fallback, uint32_t n = 0);
bool IsCfa(const Parser& p, int32_t ifd);
// Marks a directory as a reduced-resolution image.
void Preview(Parser& p, int32_t ifd);
uint64_t FileSize(const Parser& p);
// `n` bytes at an absolute file position; false when they are not all in the file.
bool ReadAt(const Parser& p, uint64_t position, void* out, size_t n);
uint32_t Word32(const uint8_t* b, bool big);
uint16_t Word16(const uint8_t* b, bool big);
bool ReadU32At(const Parser& p, uint64_t position, bool big, uint32_t* out);
// Reads the Exif directory of the first directory that points to one; its index or -1.
int32_t ReadExifDirectory(Parser& p);
bool ModelIn(int32_t model, int32_t first, int32_t last);

}  // namespace glib::Libtiff::camera_setup
