// The DCTDecode filter's JPEG decoder: the imaging library's JPEG loader over the stream's
// bytes, 8 bits per sample, rows as the loader lays them out.
#pragma once

#include "pdf/core/filters/Filters.h"

namespace pdf {

SDctDecoder JpegLoaderDctDecoder();

}  // namespace pdf
