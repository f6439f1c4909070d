// The parts of the Nikon raw codec (Compression 34713) that need no coding tables: telling
// compressed from packed data, and unpacking the packed 12-bit rows into four-channel pixels.
#pragma once

#include <cstdint>

namespace glib::Libtiff {

// True when the strip data are Huffman-coded. Only the D100 (0xD100) writes packed data under
// this compression; its packed rows hold a filler byte every 16 bytes, which is always 0, so a
// non-zero byte at 15, 31, ..., 255 of the first strip means coded data.
bool NikonDataCompressed(int32_t model,
                         uint32_t compression,
                         const uint8_t* first_strip,
                         uint64_t size);

// Bytes of one packed row: 15 bytes for every 10 pixels plus a filler byte, then 10 bytes
// skipped at the row's end.
uint64_t NikonPackedRowBytes(int width);

// Unpacks `rows` packed rows (from raw row `first_row` of the image) into pixels of four
// 16-bit channels, of which the channel of the CFA colour is set; the words are written in the
// file's byte order (`big_endian`), as any 16-bit sample leaves a strip. Reads stay inside
// `size` bytes and writes inside `out_size` bytes. Returns the rows whose data were complete.
int UnpackNikonPacked(const uint8_t* data,
                      uint64_t size,
                      int width,
                      int rows,
                      int first_row,
                      uint32_t filters,
                      bool big_endian,
                      uint8_t* out,
                      uint64_t out_size);

}  // namespace glib::Libtiff
