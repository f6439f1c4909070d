// What both font loaders (simple fonts and CID fonts) hand the font-program builders, and how
// they register the bytes a builder made.
#pragma once

#include <cstdint>
#include <vector>

#include "pdf/render/fontfile/BuilderData.h"
#include "pdf/render/fonts/Font.h"

namespace pdf {

// The descriptor's metrics and bounding box, as the builders' header tables take them.
void CopyDescriptorMetrics(const TFontDescriptor& d, SBuilderData* b);

// Registers built font bytes as a private font; the handle, or null when there are none.
void* RegisterBuiltFont(const std::vector<uint8_t>& bytes);

}  // namespace pdf
