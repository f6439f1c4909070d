// Page thumbnails of a read document: the small image a page may carry in its Thumb entry,
// read and drawn on its own without loading the page's content.
#pragma once

#include <cstdint>

struct HDC__;

namespace pdf {

class TPDFDoc;

// Whether page `page` (from 1) has a Thumb entry; false for a page outside the document and
// for a page that could not be read.
bool HasPageThumbnail(const TPDFDoc* doc, int32_t page);

// The thumbnail's size in pixels (its Width and Height). Errors: 33 for a page outside the
// document, 25 "TTrailer::FLoadPageThumb" when Thumb names no image stream, and the image
// reader's own errors for a bad size.
void GetPageThumbnailSize(TPDFDoc* doc, int32_t page, int32_t* width, int32_t* height);

// Draws the thumbnail into a new 24-bit top-down bitmap selected into `dc`: its pixels (rows
// padded to 4 bytes, blue first), their byte count and the size go to the outputs. Errors as
// for GetPageThumbnailSize, 39 without a device context, 128 when the bitmap cannot be made.
void DrawPageThumbnail(TPDFDoc* doc,
                       int32_t page,
                       HDC__* dc,
                       void** bits,
                       int* bits_size,
                       int size[2]);

}  // namespace pdf
