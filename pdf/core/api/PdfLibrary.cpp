// The flat functions: exception conversion and the call orders of saving and appending.
#include "pdf/core/api/PdfLibrary.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pdf/core/document/Document.h"
#include "pdf/core/document/Thumbnail.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/ThreadContext.h"

namespace pdf {
namespace {

// The caller's buffer must hold 512 bytes: at most 511 characters are copied and the terminator
// follows them. A 600-character text is cut to 511 and msg[511] becomes the 0. A null text gives
// an empty string, and a null msg skips the copy.
void CopyMessage(char* msg, const char* text) {
  if (msg == nullptr)
    return;
  size_t n = text != nullptr ? std::strlen(text) : 0;
  if (n > 511)
    n = 511;
  // With n at 0 the text may be null, which memcpy must not be given even for zero bytes.
  if (n != 0)
    std::memcpy(msg, text, n);
  msg[n] = 0;
}

// Runs body; a TException sets *err (marked for file-creation failures when `mark`) and the
// message, any other exception -1 and an empty message. Returns whether body succeeded.
template <typename Err, typename Body>
bool Guard(Err* err, char* msg, bool mark, Body body) {
  // The try blocks are nested so that the outer one also catches what the inner handler itself
  // throws, for example while the message is being fetched. Callers of the flat functions
  // therefore see a result code instead of an exception from the body.
  try {
    try {
      body();
      return true;
    } catch (const TException& e) {
      uint32_t code = static_cast<uint32_t>(e.code());
      // The mark fills the top four bits and leaves the lower 28 alone: a code of 5 would be
      // reported as 0xF0000005, which reads as a negative number where Err is int. Only the two
      // functions that open a document ask for it.
      if (mark && e.code() == kMixLibError && e.subcode() == kLibCreateFileError)
        code |= 0xF0000000u;
      if (err != nullptr)
        *err = static_cast<Err>(code);
      CopyMessage(msg, e.GetMessage());
      return false;
    }
  } catch (...) {
    // Where Err is unsigned, this -1 arrives as 0xFFFFFFFF.
    if (err != nullptr)
      *err = static_cast<Err>(-1);
    CopyMessage(msg, "");
    return false;
  }
}

// A box coordinate truncated towards zero, held within the int range.
int TruncateBox(float value) {
  // The comparison is negated so that NaN, which fails every ordering test, enters this branch too
  // and becomes 0. Anything at or below -2147483520 becomes INT32_MIN.
  if (!(value > -2147483520.0f))
    return value != value ? 0 : INT32_MIN;
  // 2147483520 is 2^31 - 128, the largest float below 2^31. Any float above it is at least 2^31,
  // and converting that to int would be undefined, so it is clamped first. In between the cast
  // just drops the fraction: 595.9 gives 595 and -7.9 gives -7.
  if (value > 2147483520.0f)
    return INT32_MAX;
  return static_cast<int>(value);
}

// PDF/A-1 forbids encryption and LZW: refused before anything is written.
void CheckPdfA(int pdf_a, int encrypt, int no_print, SFilterDesc** filters, int count) {
  if (pdf_a == 0)
    return;
  if (encrypt != 0)
    RaisePDFError(139, "PDF/A with encryption");
  if (no_print != 0)
    RaisePDFError(139, "PDF/A with print protection");
  // A null filter array and null entries are passed over; a single LZW entry is enough to refuse
  // the whole job.
  for (int i = 0; i < count; ++i)
    if (filters != nullptr && filters[i] != nullptr && filters[i]->kind == kFilterLZW)
      RaisePDFError(139, "PDF/A with LZWDecode");
}

// Shared by both writer creators; update is handed on to CreateOutput. The caller owns the
// returned writer and gives it back through PDFFreeWriter. A null result is the sign of failure,
// since err is filled from a TException only.
TRawFile* CreateWriter(bool update, const SWriterOptions& o, int* err) {
  TRawFile* writer = nullptr;
  try {
    try {
      // The options are checked before the writer is allocated, so a refusal leaves writer null
      // and there is nothing to clean up.
      CheckPdfA(o.pdf_a, o.encrypt, o.no_print, o.filters, o.filter_count);
      writer = new TRawFile(o);
      writer->CreateOutput(update, o.progress, o.progress_user);
      return writer;
    } catch (const TException& e) {
      // The writer is non-null here only if CreateOutput threw. The output document has to be
      // deleted through the writer's pointer, so it goes before the writer does.
      if (writer != nullptr) {
        delete writer->output;
        delete writer;
      }
      if (err != nullptr)
        *err = e.code();
      return nullptr;
    }
  } catch (...) {
    if (writer != nullptr) {
      delete writer->output;
      delete writer;
    }
    return nullptr;
  }
}

}  // namespace

int PDFInit() {
  GeneralInit();
  return 1;
}

void PDFTerminate() {
  GeneralTerminate();
}

void PDFFreeStaticDocument() {
  ThreadContext* context = CurrentContext();
  // The document is deleted before GeneralTerminate runs, and the pointer is cleared so that a
  // second call on the same context does not delete it again.
  if (context != nullptr && context->static_document != nullptr) {
    delete static_cast<TPDFDoc*>(context->static_document);
    context->static_document = nullptr;
  }
  GeneralTerminate();
}

// Returns a document that the caller closes with PDFCloseDocument, or null with err and msg
// filled. The lambda stores the document in the outer variable as soon as it is open, so that a
// later failure, such as in reading the first page, can still free it.
TPDFDoc* PDFOpenDocument(const void* source,
                         uint64_t size,
                         int,
                         int* page_count,
                         unsigned* err,
                         char* msg,
                         glib::ProgressInfo* progress,
                         int from_memory,
                         int count_only,
                         float* first_width,
                         float* first_height,
                         const char* password,
                         int password_length) {
  if (err != nullptr)
    *err = 0;
  TPDFDoc* doc = nullptr;
  const bool ok = Guard(err, msg, true, [&] {
    doc = TPDFDoc::OpenForReading(source, size, from_memory != 0, count_only != 0, password,
                                  password_length);
    // The caller's record brings its callback in the reserved word and its user data; the
    // document reports loading and drawing through them.
    if (progress != nullptr && progress->reserved != 0 && count_only == 0)
      doc->SetProgress(reinterpret_cast<glib::ProgressCallback>(progress->reserved),
                       progress->user_data);
    if (page_count != nullptr)
      *page_count = doc->page_count();
    // The two size pointers are inputs as well as outputs: a caller that does not want the size
    // passes a negative number in either one, and the first page is then not looked up.
    if (first_width != nullptr && first_height != nullptr && *first_width >= 0 &&
        *first_height >= 0) {
      // The first page's crop box, or its media box when the crop box is empty; unturned.
      const SPageTreeNode* first = doc->PageNode(0);
      SPDFRect box;
      // A blank page is reported as 10 by 10 and its attributes are not consulted.
      if (first != nullptr && first->IsBlank()) {
        box.SetOrdered(0, 0, 10, 10);
      } else if (first != nullptr) {
        const SPageAttributes& a = first->attributes;
        box = a.has_crop_box && !a.crop_box.IsZero() ? a.crop_box : a.media_box;
      }
      // The box's extent in points: the distance between its ordered corners.
      *first_width = box.x2 > box.x1 ? box.x2 - box.x1 : box.x1 - box.x2;
      *first_height = box.y2 > box.y1 ? box.y2 - box.y1 : box.y1 - box.y2;
    }
  });
  if (!ok) {
    // If opening itself threw, doc is still null and the delete does nothing.
    delete doc;
    return nullptr;
  }
  return doc;
}

int PDFLoadPage(TPDFDoc* doc, int page, int* err, char* msg, int thumbnail, int) {
  if (doc == nullptr)
    return 0;
  if (err != nullptr)
    *err = 0;
  // "Page n/N is being loaded..." before the page is read, and the end call after it.
  const glib::ProgressCallback callback = doc->progress_callback();
  glib::ProgressInfo info(10, doc->progress_user(), "", nullptr);
  if (callback != nullptr) {
    // The longest caption has 47 characters: two int values of up to 11 each, plus 25 of fixed
    // text. It fits with its terminator.
    char caption[96];
    std::snprintf(caption, sizeof(caption), "Page %i/%i is being loaded...", page,
                  doc->page_count());
    info.caption = caption;
    info.current = glib::kProgressStart;
    (void)callback(&info);
  }
  // A page with a thumbnail of its own shows that image in the thumbnail list: its content is
  // not read, but its Thumb entry must name an image. Other pages load as themselves. The
  // window handles are never filled on this system.
  const bool ok = Guard(err, msg, false, [&] {
    if (thumbnail != 0 && HasPageThumbnail(doc, page)) {
      // The two sizes are not used; only whether the call throws matters to the result.
      int32_t width = 0, height = 0;
      GetPageThumbnailSize(doc, page, &width, &height);
    } else {
      doc->LoadPage(page);
    }
  });
  // This sits outside the guarded body, so a page that fails to load still gets its end call and
  // the callback's start and end stay paired.
  if (callback != nullptr) {
    info.current = glib::kProgressEnd;
    (void)callback(&info);
  }
  return ok ? 1 : 0;
}

// A null doc returns 0 and leaves err as it was; a failed unload also returns 0 but fills err and
// msg.
int PDFUnloadPage(TPDFDoc* doc, int page, int* err, char* msg) {
  if (doc == nullptr)
    return 0;
  if (err != nullptr)
    *err = 0;
  return Guard(err, msg, false, [&] { doc->UnloadPage(page); }) ? 1 : 0;
}

// Returns 0 on success, otherwise a nonzero error code, with -1 for a null document or an unknown
// exception. Both arrays must have room for four floats, in the order x1, y1, x2, y2.
int PDFGetExactPageBoxes(TPDFDoc* doc,
                         int page,
                         float media_box[4],
                         float crop_box[4],
                         int thumbnail) {
  if (doc == nullptr)
    return -1;
  // A thumbnail image is measured in its own pixels; pages without one show as themselves.
  int err = 0;
  const bool ok = Guard(&err, nullptr, false, [&] {
    SPDFRect media, crop;
    if (thumbnail != 0 && HasPageThumbnail(doc, page)) {
      int32_t width = 0, height = 0;
      GetPageThumbnailSize(doc, page, &width, &height);
      media.SetOrderedExact(0, 0, float(width), float(height));
      crop = media;
    } else {
      doc->GetPageBoxes(page, &media, &crop);
    }
    // The arrays are filled only after every call that can fail, so an error leaves the caller's
    // values untouched.
    const float m[4] = {media.x1, media.y1, media.x2, media.y2};
    const float c[4] = {crop.x1, crop.y1, crop.x2, crop.y2};
    std::copy(m, m + 4, media_box);
    std::copy(c, c + 4, crop_box);
  });
  // Error 0 (a signature error) still fails.
  return ok ? 0 : (err == 0 ? -1 : err);
}

// Works on local float boxes and converts them only when the result is 0, so on an error the int
// arrays keep their contents.
int PDFGetPageBoxes(TPDFDoc* doc, int page, int media_box[4], int crop_box[4], int thumbnail) {
  float media[4] = {}, crop[4] = {};
  const int result = PDFGetExactPageBoxes(doc, page, media, crop, thumbnail);
  if (result == 0) {
    for (int i = 0; i < 4; ++i) {
      media_box[i] = TruncateBox(media[i]);
      crop_box[i] = TruncateBox(crop[i]);
    }
  }
  return result;
}

// The return value is never 0. It is -2 when drawing ran to its end, and *result then holds the
// outcome; any other path returns -1 or the error code and leaves *result at the "IERR" set on
// entry.
int PDFRenderPage(TPDFDoc* doc,
                  int page,
                  HDC__* dc,
                  int thumbnail,
                  const void*,
                  void** bits,
                  int* bits_size,
                  int* size,
                  glib::ImageDataExchange* target,
                  float x_resolution,
                  float y_resolution,
                  int* result) {
  if (result != nullptr)
    *result = 0x49455252;  // "IERR"
  if (doc == nullptr)
    return -1;
  // A page's own thumbnail is drawn at its pixel size whatever the resolution; pages without
  // one are drawn as themselves.
  int err = 0;
  uint32_t rendered = 0x49455252;
  const bool ok = Guard(&err, nullptr, false, [&] {
    if (thumbnail != 0 && HasPageThumbnail(doc, page)) {
      // The target and both resolutions are not used on this path.
      DrawPageThumbnail(doc, page, dc, bits, bits_size, size);
      rendered = 0x52434F4B;  // "RCOK"
    } else {
      rendered =
          doc->RenderPage(page, dc, bits, bits_size, size, target, x_resolution, y_resolution);
    }
  });
  if (!ok)
    return err == 0 ? -1 : err;
  if (result != nullptr)
    *result = static_cast<int>(rendered);
  return -2;
}

// Any non-null document gives 1, and the pointer must not be used afterwards.
int PDFCloseDocument(TPDFDoc* doc) {
  if (doc == nullptr)
    return 0;
  try {
    delete doc;
  } catch (...) {
  }
  return 1;
}

TRawFile* PDFCreateWriter(const SWriterOptions& options, int* err) {
  return CreateWriter(false, options, err);
}

// The resulting writer is meant for PDFWriterBuildUpdateDocument, as the plain one is for
// PDFWriterBuildDocument.
TRawFile* PDFCreateUpdateWriter(const SWriterOptions& options, int* err) {
  return CreateWriter(true, options, err);
}

int PDFWriterAddPage(TRawFile* writer,
                     int* err,
                     const glib::CoreBitmap* image,
                     int x,
                     int y,
                     float x_resolution,
                     float y_resolution) {
  // Zero for both width and height means that no size is given, so SetSize is not called.
  return PDFWriterAddSizedPage(writer, err, image, x, y, x_resolution, y_resolution, 0, 0);
}

int PDFWriterAddSizedPage(TRawFile* writer,
                          int* err,
                          const glib::CoreBitmap* image,
                          int x,
                          int y,
                          float x_resolution,
                          float y_resolution,
                          float width,
                          float height) {
  if (writer == nullptr || image == nullptr)
    return 0;
  SRawPage* page = nullptr;
  try {
    try {
      page = new SRawPage(image, writer, static_cast<float>(x), static_cast<float>(y), x_resolution,
                          y_resolution);
      // One nonzero value is enough: 200 and 0 calls SetSize(200, 0).
      if (width != 0 || height != 0)
        page->SetSize(width, height);
      // After a successful AddPage this function no longer frees the page. If AddPage throws, the
      // handlers below delete it, so AddPage must not keep the pointer when it fails.
      writer->AddPage(page);
      return 1;
    } catch (const TException& e) {
      delete page;
      if (err != nullptr)
        *err = e.code();
      return 0;
    }
  } catch (...) {
    delete page;
    return 0;
  }
}

uint64_t PDFWriterPrepare(TRawFile* writer) {
  if (writer == nullptr)
    return 0;
  uint64_t estimate = 0;
  // Err is spelled out because it cannot be deduced from nullptr. A failure is not reported
  // separately: the function then returns 0.
  Guard<int>(nullptr, nullptr, false, [&] {
    writer->estimate = 0;
    estimate = writer->EstimateSize();
  });
  return estimate;
}

void PDFWriterSetOutputBuffer(TRawFile* writer, char* buffer, unsigned size) {
  if (writer != nullptr)
    writer->SetOutputBuffer(buffer, size);
}

// Turns the collected pages into the writer's output document and hands it over. A writer can do
// this once, because its output pointer is null after a success. After a failure the document
// stays with the writer and is freed by PDFFreeWriter.
TPDFDoc* PDFWriterBuildDocument(TRawFile* writer, int* err) {
  if (writer == nullptr)
    return nullptr;
  TPDFDoc* doc = writer->output;
  if (!Guard(err, nullptr, false, [&] {
        writer->EstimateSize();
        doc->BuildFromRawFile(writer);
      }))
    return nullptr;
  // The document belongs to the caller from here on.
  writer->output = nullptr;
  return doc;
}

// A result of 0 stands for failure; err and msg then tell the reason, except for a null doc, which
// leaves err at 0.
uint64_t PDFSaveDocument(TPDFDoc* doc, int* err, char* msg) {
  if (err != nullptr)
    *err = 0;
  if (doc == nullptr)
    return 0;
  uint64_t size = 0;
  if (!Guard(err, msg, false, [&] { size = static_cast<uint64_t>(doc->WriteWholeFile()); }))
    return 0;
  return size;
}

// This may follow a successful build: output is null by then, so the caller's document is not
// touched.
void PDFFreeWriter(TRawFile* writer) {
  if (writer == nullptr)
    return;
  // An output document that no build handed out goes with the writer.
  delete writer->output;
  delete writer;
}

// Opens the file that is to be appended to. The three numbers it returns are the ones
// PDFWriterBuildUpdateDocument takes along with this document as its source.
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
                                  int password_length) {
  (void)query;
  (void)query_context;
  if (err != nullptr)
    *err = 0;
  TPDFDoc* doc = nullptr;
  const bool ok = Guard(err, msg, true, [&] {
    // The numbers are collected in locals and copied out only once the open has succeeded; a
    // failed open leaves the caller's variables unchanged.
    int32_t next = 0, pages = 0, generation = 0;
    doc = TPDFDoc::OpenForUpdate(name, wide, pdf_a != 0, encrypt != 0, no_print != 0, password,
                                 password_length, &next, &pages, &generation);
    doc->SetProgress(progress, progress_user);
    if (next_object_number != nullptr)
      *next_object_number = next;
    if (pages_object_number != nullptr)
      *pages_object_number = pages;
    if (pages_generation != nullptr)
      *pages_generation = generation;
  });
  if (!ok) {
    delete doc;
    return nullptr;
  }
  return doc;
}

// Builds the appended part from the writer's pages as a second document, separate from source.
// PDFSaveIncrementalUpdate then takes both, so source has to stay open until that call is done.
TPDFDoc* PDFWriterBuildUpdateDocument(TPDFDoc* source,
                                      TRawFile* writer,
                                      int next_object_number,
                                      int pages_object_number,
                                      int pages_generation,
                                      int* err) {
  if (writer == nullptr || source == nullptr)
    return nullptr;
  TPDFDoc* doc = writer->output;
  if (!Guard(err, nullptr, false, [&] {
        writer->EstimateSize();
        doc->BuildUpdateFromRawFile(source, writer, next_object_number, pages_object_number,
                                    pages_generation);
      }))
    return nullptr;
  // Ownership passes to the caller here; otherwise PDFFreeWriter would delete the document a
  // second time.
  writer->output = nullptr;
  return doc;
}

int PDFSaveIncrementalUpdate(TPDFDoc* source, TPDFDoc* update, int* err, char* msg) {
  if (err != nullptr)
    *err = 0;
  if (source == nullptr || update == nullptr)
    return 0;
  // The source document does the writing and the update is its argument. Neither is deleted by
  // this function.
  return Guard(err, msg, false, [&] { source->WriteUpdate(update); }) ? 1 : 0;
}

}  // namespace pdf
