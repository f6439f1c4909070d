// The document's entries, construction, progress and release.
#include "pdf/core/document/Document.h"

#include <cstring>

#include "pdf/core/document/Names.h"
#include "pdf/core/fonts/FontTypes.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/security/Security.h"
#include "pdf/core/writer/RawFile.h"

namespace pdf {

// Sets up and tears down the document a writer builds or a source is read into, and keeps its
// table of cross-reference entries. CreateOutput registers the new document as its parser's output
// table, which is how offsets reach RegisterOffset. That call accepts only numbers the table
// already covers, so NextObjectNumber has to reserve an object's entry before its offset is
// registered. On destruction the objects go first and the parsers they may reach go later.
SUpdateLimits& DefaultUpdateLimits() {
  static SUpdateLimits limits;
  return limits;
}

TPDFDoc::TPDFDoc() {
  MakeNowDate(ReadClock(), &info_.now);
  font_types_ = NewFontTypeList();
}

TPDFDoc::~TPDFDoc() {
  delete font_types_;
  ClearPages();
  ReleaseLoadedPages();
  ReleaseObject(reinterpret_cast<SPDFObject**>(&pages_root_));
  ReleaseObject(reinterpret_cast<SPDFObject**>(&read_catalog_));
  for (SPDFObject** o :
       {reinterpret_cast<SPDFObject**>(&catalog_), reinterpret_cast<SPDFObject**>(&pages_),
        reinterpret_cast<SPDFObject**>(&info_dict_), reinterpret_cast<SPDFObject**>(&encrypt_dict_),
        reinterpret_cast<SPDFObject**>(&id_array_), reinterpret_cast<SPDFObject**>(&trailer_),
        reinterpret_cast<SPDFObject**>(&metadata_), reinterpret_cast<SPDFObject**>(&src_catalog_),
        reinterpret_cast<SPDFObject**>(&src_pages_), reinterpret_cast<SPDFObject**>(&src_kids_),
        reinterpret_cast<SPDFObject**>(&src_intents_),
        reinterpret_cast<SPDFObject**>(&src_metadata_)})
    ReleaseObject(o);
  // Released while the parser their last release reaches is still there.
  object_streams_.Clear();
  // Entries may still cache objects, functions and colour spaces, so they are cleared while the
  // parsers and the array itself still exist.
  for (uint32_t i = 0; i < entry_count_; ++i)
    ClearEntryCache(&entries_[i]);
  delete encryptor_;
  delete decryptor_;
  // The document deletes the ciphers itself, so each parser's pointer is cleared before that
  // parser is deleted and cannot lead it to a freed one.
  if (in_ != nullptr)
    in_->decryptor = nullptr;
  delete in_;
  if (out_ != nullptr)
    out_->encryptor = nullptr;
  delete out_;
  delete progress_;
  PDFFree(entries_);
  PDFFree(path_);
  PDFFree(src_id1_);
  PDFFree(loading_);
  info_.Free();
}

void TPDFDoc::ClearPages() {
  for (int i = 0; i < out_page_count_; ++i)
    ReleaseObject(out_pages_[i]);
  PDFFree(out_pages_);
  out_pages_ = nullptr;
  out_page_count_ = 0;
}

void TPDFDoc::SetProgress(glib::ProgressCallback callback, void* user) {
  progress_callback_ = callback;
  progress_user_ = user;
  delete progress_;
  progress_ = nullptr;
  if (callback != nullptr)
    progress_ = new glib::ProgressCounter(callback, user, 0, 1, "Loading...");
}

void TPDFDoc::GrowEntries(uint32_t count) {
  if (count <= entry_capacity_)
    return;
  uint32_t fresh = entry_capacity_ == 0 ? 64 : entry_capacity_;
  // Doubles from 64 or the present capacity: a count of 65 on a table of 64 gives 128. Above
  // 0x3FFFFFFF it takes the count itself, so the doubling cannot wrap round 32 bits.
  while (fresh < count)
    fresh = fresh > 0x7FFFFFFFu / 2 ? count : fresh * 2;
  auto* grown = static_cast<XRefEntry*>(PDFAlloc(sizeof(XRefEntry) * size_t(fresh)));
  for (uint32_t i = 0; i < fresh; ++i)
    new (&grown[i]) XRefEntry();
  if (entry_count_ != 0)
    std::memcpy(static_cast<void*>(grown), entries_, sizeof(XRefEntry) * entry_count_);
  PDFFree(entries_);
  entries_ = grown;
  entry_capacity_ = fresh;
}

XRefEntry* TPDFDoc::AddEntry() {
  GrowEntries(entry_count_ + 1);
  XRefEntry* e = &entries_[entry_count_++];
  *e = XRefEntry();
  e->present = 1;
  e->in_use = 1;
  e->writable = 1;
  return e;
}

// With 3 entries and a next number of 5, entries 3, 4 and 5 are added and 5 is returned. A number
// the table already covers adds nothing.
int32_t TPDFDoc::NextObjectNumber() {
  // Numbers are given in order: the entry of number n is the n-th.
  while (entry_count_ <= static_cast<uint32_t>(next_number_))
    AddEntry();
  return next_number_++;
}

bool TPDFDoc::RegisterOffset(SPDFObject* object, int64_t offset) {
  // Reference stubs of objects that stay where they are in a source file never move.
  if (object->type == kObjNull || object->number < 0 ||
      static_cast<uint32_t>(object->number) >= entry_count_)
    return false;
  XRefEntry& e = entries_[object->number];
  // The first offset registered wins: once written is set, a second call returns false and leaves
  // the entry alone.
  if (!e.writable || e.written)
    return false;
  e.written = 1;
  e.offset = offset;
  e.generation = object->generation;
  e.in_use = 1;
  e.present = 1;
  e.compressed = 0;
  e.container = e.index = 0;
  return true;
}

TPDFDoc* TPDFDoc::CreateOutput(TRawFile* raw) {
  auto* doc = new TPDFDoc();
  try {
    doc->out_ = new TParser();
    doc->out_->output_table = doc;
    doc->pdf_a_ = raw->pdf_a;
    if (raw->name != nullptr)
      doc->path_ = TargetPath(raw->name, raw->name_length, raw->wide != 0);
    doc->to_file_ = raw->name != nullptr;
  } catch (...) {
    // Members not yet set are still null, so the destructor can release a half-built document.
    delete doc;
    throw;
  }
  return doc;
}

}  // namespace pdf
