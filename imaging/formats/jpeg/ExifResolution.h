// The JPEG saver's Exif block carries the page's density: the block is rebuilt as a TIFF
// structure with XResolution and YResolution set and the unit inches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace glib::formats {

// Rebuilds the block (thumbnail kept) with the two densities; false when the block is not a
// TIFF structure or cannot be rebuilt, in which case the caller writes it unchanged.
bool RewriteExifResolution(const uint8_t* block,
                           size_t size,
                           uint16_t x_density,
                           uint16_t y_density,
                           std::vector<uint8_t>* out);

}  // namespace glib::formats
