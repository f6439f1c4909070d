// Camera-raw identification and the in-memory rewriting of a raw file's parsed directories:
// after the set-up the raw image is an ordinary strip directory with Photometric CFA, and
// previews and thumbnails are marked as secondary images. Nothing is written to the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/Retcode.h"
#include "imaging/tiff/camera/CameraTables.h"

namespace glib::Libtiff {

class Parser;
struct IFDItem;

// The camera fields of the reader that the set-up fills.
struct CameraFields {
  int32_t maker = -1;
  int32_t model = -1;
  // Cleared where the strip bytes must reach the decoder as stored.
  uint8_t big_endian_samples = 1;
};

// In-memory records of the private parameters (tags 1 and 0 of directory 0).
struct PhaseOneRecord {
  float white_balance[4];
  float matrix[9];
  uint32_t raw_width, raw_height, left_margin, top_margin, width, height, format;
  uint32_t data_offset, strip_offset, own_entry_position;
  uint32_t rotation;  // low two bits of the rotation entry
  uint32_t reserved[6];
};
static_assert(sizeof(PhaseOneRecord) == 120);

struct FujiRecord {
  uint32_t raw_width, raw_height, width, height;
  uint32_t top_margin, left_margin, rows, super_ccd_width;
  uint32_t layout, second_frame, data_offset, data_length;
  uint32_t rotated_width, rotated_height;
  float white_balance[4];
  uint8_t reserved[128];
};
static_assert(sizeof(FujiRecord) == 200);

struct SonyRecord {
  uint32_t width, height;
  float white_balance[4];
};
static_assert(sizeof(SonyRecord) == 24);

int32_t MatchCameraString(const IFDItem* item, const CameraNameRow* table, int count);
bool IdentifyCamera(const Parser& parser, int32_t* maker, int32_t* model);

// The CFA pattern word of a rows x cols pattern, or -1; `colors` gets the number of colours.
int64_t BuildCfaFilters(int rows,
                        int cols,
                        const uint8_t* pattern,
                        int count,
                        int* colors,
                        const uint8_t* plane_colors,
                        int plane_count);
void MarkSecondGreen(uint32_t* filters, int colors);
// From the TIFF/EP or the Exif CFA tags; "Unknown CFA filter" in `error` for a pattern that
// gives no word. `color_record` gets the number of colours.
ERetcode ReadCfaPattern(Parser& parser,
                        uint32_t* filters,
                        int32_t* color_record,
                        char* error,
                        size_t error_size);

// The maker-note directory (MakerNote of any directory, else of the Exif directory): the one
// read before at its position, else read and appended; -1 without one. `nikon_style` is set
// for a note holding an embedded TIFF (its own header and base).
int32_t FindMakerNoteDirectory(Parser& parser, int32_t maker, bool* nikon_style);

// Directory edits.
bool SetItem(Parser& parser, int32_t ifd, uint16_t tag, uint64_t value);
bool SetItemData(Parser& parser,
                 int32_t ifd,
                 uint16_t tag,
                 uint16_t type,
                 const void* data,
                 uint64_t count);
bool RemoveItem(Parser& parser, int32_t ifd, uint16_t tag);
uint32_t AppendEmptyDirectory(Parser& parser);
int32_t FindRawDirectory(const Parser& parser);
bool ReadExifPixelSize(Parser& parser, uint32_t* width, uint32_t* height);

// Identifies the camera and rewrites the directories; never fails. Afterwards the current
// directory is 0.
void SetupCameraRaw(Parser& parser, CameraFields* fields);

// The private-data parsers; false when the data do not parse or lie outside the file.
bool ParsePhaseOne(Parser& parser, PhaseOneRecord* record);
bool ParseFujiHeader(Parser& parser, int32_t model, FujiRecord* record);
bool ReadSonyPrivate(Parser& parser, int32_t model, SonyRecord* record);

}  // namespace glib::Libtiff
