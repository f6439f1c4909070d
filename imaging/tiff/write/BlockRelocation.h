// Relocation of a directory block: classic TIFF directories whose offsets count from an 8-byte
// header that is not part of the block (the first directory at offset 0 of the block, offset
// 8 of the imagined file), moved to a file position.
#pragma once

#include <cstddef>
#include <cstdint>

namespace glib::Libtiff {

// Adds position - 8 to every offset of the block: out-of-line value offsets, the pointers of
// SubIFDs (330), Exif (34665), GPS (34853) and Interoperability (40965) with the directories
// they reach, and the next-directory links. Values are read and written in the given byte
// order; structures that leave the block are not followed.
void RelocateBlock(uint8_t* block, size_t size, uint64_t position, bool big_endian);

}  // namespace glib::Libtiff
