// The flat functions of the PDF library: thread state, reading and rendering, writing a new
// file or memory block from page images, and appending page images to an existing file.
// Only PDFInit lets an exception escape (85 "TLS error"); every other function reports a
// failure through its result, an error number and, where it has one, a message buffer of at
// least 520 bytes (null allowed).
#pragma once

#include <cstdint>

#include "imaging/base/Progress.h"
#include "pdf/core/geometry/Rect.h"
#include "pdf/core/writer/RawFile.h"

struct HDC__;

namespace glib {
struct CoreBitmap;
class ImageDataExchange;
}  // namespace glib

namespace pdf {

class TPDFDoc;
class TRawFile;

// Thread state.
int PDFInit();
void PDFTerminate();
void PDFFreeStaticDocument();

// Reading and rendering. `progress` (or null) is the caller's record: its reserved word holds
// the callback and its user_data the callback's user value. Unless only the page count is
// read, the document then reports through them: "Page n/N is being loaded..." (total 10,
// start and end calls) around each PDFLoadPage, and the drawing of each page. The first
// page's size is its crop box (media box when empty) in points. With `thumbnail` set, a page
// whose Thumb entry names an image is loaded, measured and drawn as that image at its own
// pixel size; other pages as themselves.
TPDFDoc* PDFOpenDocument(const void* source,
                         uint64_t size,
                         int reserved,
                         int* page_count,
                         unsigned* err,
                         char* msg,
                         glib::ProgressInfo* progress,
                         int from_memory,
                         int count_only,
                         float* first_width,
                         float* first_height,
                         const char* password,
                         int password_length);
int PDFLoadPage(TPDFDoc* doc, int page, int* err, char* msg, int thumbnail, int window_mode);
int PDFUnloadPage(TPDFDoc* doc, int page, int* err, char* msg);
int PDFGetPageBoxes(TPDFDoc* doc, int page, int media_box[4], int crop_box[4], int thumbnail);
// The same boxes in points as the document holds them, not truncated.
int PDFGetExactPageBoxes(TPDFDoc* doc,
                         int page,
                         float media_box[4],
                         float crop_box[4],
                         int thumbnail);
// Draws the loaded page; returns -2 once the page could be selected, and *result is the
// drawing's result (Document.h): kRenderOk "RCOK"; kRenderPageErrors "PERR" when failing
// operators were skipped and the rest drawn, or damaged data drawn as far as they go;
// kRenderOverBudget "PWRB" when the page needed
// more work than pdf::PageWorkBudget() allows; kRenderNoMemory "OMEM"; kRenderError "IERR".
int PDFRenderPage(TPDFDoc* doc,
                  int page,
                  HDC__* dc,
                  int thumbnail,
                  const void* reserved,
                  void** bits,
                  int* bits_size,
                  int size[2],
                  glib::ImageDataExchange* target,
                  float x_resolution,
                  float y_resolution,
                  int* result);
int PDFCloseDocument(TPDFDoc* doc);

// Writing a new file (options.name non-null) or into a caller buffer (options.name null).
TRawFile* PDFCreateWriter(const SWriterOptions& options, int* err);
// The page's bitmap is borrowed: its pixels are read while the document is saved, so it must
// stay unchanged until the document built from the writer has been saved.
int PDFWriterAddPage(TRawFile* writer,
                     int* err,
                     const glib::CoreBitmap* image,
                     int x,
                     int y,
                     float x_resolution,
                     float y_resolution);
// As PDFWriterAddPage, with a page box of `width` x `height` points (the paper the image's
// pixels were rounded from) in place of the one the pixels give.
int PDFWriterAddSizedPage(TRawFile* writer,
                          int* err,
                          const glib::CoreBitmap* image,
                          int x,
                          int y,
                          float x_resolution,
                          float y_resolution,
                          float width,
                          float height);
uint64_t PDFWriterPrepare(TRawFile* writer);
void PDFWriterSetOutputBuffer(TRawFile* writer, char* buffer, unsigned size);
TPDFDoc* PDFWriterBuildDocument(TRawFile* writer, int* err);
// Bytes written; 0 with the error for a failure, and 0 without one for a null document:
// callers check the build's result.
uint64_t PDFSaveDocument(TPDFDoc* doc, int* err, char* msg);
void PDFFreeWriter(TRawFile* writer);

// Appending to an existing file.
TPDFDoc* PDFOpenDocumentForUpdate(const void* name,
                                  int wide,
                                  int* err,
                                  char* msg,
                                  pQuerySegment query,
                                  void* query_context,
                                  glib::ProgressCallback progress,
                                  void* progress_user,
                                  int* next_object_number,
                                  int* pages_object_number,
                                  int* pages_generation,
                                  int pdf_a,
                                  int encrypt,
                                  int no_print,
                                  const char* password,
                                  int password_length);
TRawFile* PDFCreateUpdateWriter(const SWriterOptions& options, int* err);
TPDFDoc* PDFWriterBuildUpdateDocument(TPDFDoc* source,
                                      TRawFile* writer,
                                      int next_object_number,
                                      int pages_object_number,
                                      int pages_generation,
                                      int* err);
int PDFSaveIncrementalUpdate(TPDFDoc* source, TPDFDoc* update, int* err, char* msg);

}  // namespace pdf
