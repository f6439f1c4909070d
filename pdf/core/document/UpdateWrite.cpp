// Building an update (new pages, information dictionary, PDF/A part) and writing it into the
// source file in place. The bytes from the first one overwritten to the old end are saved in
// a private temporary file first, so a failure half-way restores the file exactly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pdf/core/document/Document.h"
#include "pdf/core/document/Names.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/security/Security.h"
#include "pdf/core/writer/RawFile.h"

namespace pdf {
namespace {

// Strings, names and keyword names compared with a text.
bool TextEquals(SPDFObject* value, const char* text) {
  // The range test relies on the enumerators from kObjHexString to kObjKeyword being consecutive,
  // since every type in between is cast to SStringObj.
  if (value == nullptr || value->type < kObjHexString || value->type > kObjKeyword)
    return false;
  const auto* s = static_cast<SStringObj*>(value);
  // Length is compared first, so memcmp stays inside both texts and a mere prefix does not match.
  return s->length == std::strlen(text) && std::memcmp(s->data, text, s->length) == 0;
}

// Copies [from, from + count) of one descriptor to another position of another.
bool CopyRange(int in, int64_t from, int out, int64_t to, int64_t count) {
  // Data moves in pieces of at most 1 MiB: 2,500,000 bytes take two full pieces of 1,048,576 and a
  // last one of 402,848. A count of zero copies nothing and succeeds.
  static constexpr size_t kChunk = 0x100000;
  char* buffer = static_cast<char*>(PDFAlloc(kChunk));
  bool ok = true;
  while (ok && count > 0) {
    const size_t n = count < int64_t(kChunk) ? size_t(count) : kChunk;
    const ssize_t r = ::pread(in, buffer, n, from);
    // End of file counts as failure too, because the caller asked for exactly count bytes. A false
    // result can leave part of the range already copied.
    if (r <= 0) {
      ok = false;
      break;
    }
    // pwrite may accept fewer bytes than offered, so the rest is offered again until the piece is
    // out. Both calls take explicit positions and leave the descriptors' own file offsets alone.
    for (ssize_t done = 0; done < r;) {
      const ssize_t w = ::pwrite(out, buffer + done, size_t(r - done), to + done);
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    from += r;
    to += r;
    count -= r;
  }
  PDFFree(buffer);
  return ok;
}

// The private copy of a file's tail.
struct TailCopy {
  std::string path;
  // -1 and an empty path mean that nothing is held, and the destructor then skips that half of the
  // cleanup.
  int fd = -1;
  ~TailCopy() {
    if (fd >= 0)
      ::close(fd);
    if (!path.empty())
      ::unlink(path.c_str());
  }
};

// Writing makes the writer the owner of what it wrote; the source's objects go back to the
// source's parser, which outlives them (the update document and its writer may not).
void Reown(SPDFObject* object, TParser* owner, int depth) {
  // Null items are allowed. The depth limit ends the descent where references lead back to an
  // object already being visited.
  if (object == nullptr || depth > 256)
    return;
  object->owner = owner;
  if (object->type == kObjArray) {
    for (SPDFObject* item : static_cast<SArrayObj*>(object)->items)
      Reown(item, owner, depth + 1);
  } else if (object->type == kObjDict || object->type == kObjStream) {
    auto* dict = static_cast<SDictObj*>(object);
    // Dictionaries and streams hold a second pointer to the parser, in writer, which has to change
    // along with owner.
    dict->writer = owner;
    for (SDictEntry* e : dict->entries)
      Reown(e->value, owner, depth + 1);
  } else if (object->type == kObjRef) {
    // The walk goes through references into their targets, so objects reached only indirectly
    // change owner as well.
    Reown(static_cast<SIndirectObj*>(object)->target, owner, depth + 1);
  }
}

}  // namespace

// Hands the objects that the source keeps across an update back to in_. Members that were not
// loaded are null, and Reown passes over them. WriteUpdate runs this through a guard object, on
// success and on failure.
void TPDFDoc::ReownSource() {
  for (SPDFObject* o :
       {static_cast<SPDFObject*>(src_catalog_), static_cast<SPDFObject*>(src_pages_),
        static_cast<SPDFObject*>(src_kids_), static_cast<SPDFObject*>(src_intents_),
        static_cast<SPDFObject*>(src_metadata_)})
    Reown(o, in_, 0);
}

// Tells whether the source already lists an output intent equal to the one this colour kind would
// need, so that PrepareUpdatePDFA does not append a duplicate. A kind other than 0, 1 or 2 has no
// identifier and yields false, as does a source without intents.
bool TPDFDoc::HasPDFAOutputIntent(int colour_kind) {
  const char* identifier = colour_kind == 0   ? "CUSTOM"
                           : colour_kind == 1 ? "Adobe RGB \\(1998\\)"
                           : colour_kind == 2 ? "CMYK"
                                              : nullptr;
  const char* info = colour_kind == 0 ? "Gray" : colour_kind == 1 ? "sRGB IEC 61966-2.1" : "CMYK";
  if (identifier == nullptr || src_intents_ == nullptr)
    return false;
  for (SPDFObject* item : src_intents_->items) {
    SPDFObject* intent = item;
    bool loaded = false;
    if (item != nullptr && item->type == kObjRef) {
      SPDFObject* target = static_cast<SIndirectObj*>(item)->target;
      // An intent given by reference is loaded here and must be released after the comparison. A
      // direct one belongs to the array and is only borrowed, which is what loaded keeps apart.
      intent = LoadAt(target->number, target->generation);
      loaded = true;
    }
    bool match = false;
    if (intent != nullptr && intent->type == kObjDict) {
      auto* d = static_cast<SDictObj*>(intent);
      SPDFObject* id = FindByKey(d, "OutputConditionIdentifier");
      // All four entries must agree. For kind 1 the identifier may be spelled with or without
      // backslashes before its parentheses.
      match = TextEquals(FindByKey(d, "S"), "GTS_PDFA1") &&
              TextEquals(FindByKey(d, "OutputCondition"), "CUSTOM") &&
              (TextEquals(id, identifier) ||
               (colour_kind == 1 && TextEquals(id, "Adobe RGB (1998)"))) &&
              TextEquals(FindByKey(d, "Info"), info);
    }
    if (loaded)
      ReleaseObject(intent);
    if (match)
      return true;
  }
  return false;
}

// Builds a replacement catalog for the update: the source's entries are shared, while
// OutputIntents and Metadata are made anew. It runs only when PDF/A is requested and the source
// has both objects. Otherwise catalog_ and rewrite_catalog_ stay as they were, and the source's
// catalog remains the root.
void TPDFDoc::PrepareUpdatePDFA(TRawFile* raw, TPDFDoc* source) {
  if (!raw->pdf_a)
    return;
  if (source->src_intents_ == nullptr || source->src_metadata_ == nullptr) {
    // A source without the PDF/A objects turns PDF/A off for this update.
    raw->pdf_a = false;
    return;
  }
  auto* catalog = new SDictObj(-1, -1, out_);
  catalog_ = catalog;
  for (SDictEntry* e : source->src_catalog_->entries) {
    const bool intents = e->key_length == 13 && std::memcmp(e->key, "OutputIntents", 13) == 0;
    const bool metadata = e->key_length == 8 && std::memcmp(e->key, "Metadata", 8) == 0;
    if (intents || metadata)
      continue;
    // The value now sits in two dictionaries, so it needs one more reference. Without it,
    // releasing the new catalog would take the value away from the source's catalog.
    if (e->value != nullptr)
      e->value->AddRef();
    catalog->AddEntry(e->key, e->key_length, e->keyword_id, e->value);
  }
  auto* intents = new SArrayObj(-1, -1, out_);
  PutEntry(catalog, "OutputIntents", intents);
  for (SPDFObject* item : source->src_intents_->items) {
    if (item != nullptr)
      item->AddRef();
    intents->Append(item);
  }
  // The test reads the source's own array, not the copy just filled. The two hold the same items
  // at this point.
  if (!source->HasPDFAOutputIntent(raw->intent_colour))
    intents->Append(CreateOutputIntent(raw));
  // ModifyDate: the quoted value replaced whole; the stream is rewritten under a new number.
  std::string packet(reinterpret_cast<const char*>(source->src_metadata_->data),
                     source->src_metadata_->data_length);
  metadata_changed_ = ReplaceModifyDate(&packet, FormatXMPDate(info_.modification));
  if (metadata_changed_) {
    auto* s = new SStreamObj(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(),
                             NextObjectNumber(), 0, out_, true, true);
    PutEntry(catalog, "Metadata", s);
    PutEntry(s, "Type", MakeName("Metadata", out_));
    PutEntry(s, "Subtype", MakeName("XML", out_));
    PutEntry(s, "Length", nullptr);
    EncryptStream(s);
  } else {
    // With no date replaced, the new catalog simply points at the source's existing metadata
    // stream, and nothing is written for it.
    PutEntry(catalog, "Metadata", new SIndirectObj(source->src_metadata_number_, 0, out_));
  }
  catalog->number = NextObjectNumber();
  catalog->generation = 0;
  // WriteUpdateBody looks at this flag to write the catalog and to name its new number as Root in
  // the trailer.
  rewrite_catalog_ = true;
}

// Prepares the update as a document of its own whose numbering continues the source's. Nothing
// reaches the file here; WriteUpdate does that later, with this document as its argument.
void TPDFDoc::BuildUpdateFromRawFile(TPDFDoc* source,
                                     TRawFile* raw,
                                     int32_t next_object_number,
                                     int32_t pages_object_number,
                                     int32_t pages_generation) {
  ClearPages();
  // New numbers must start exactly where the source's table ends. A source with 120 entries uses 0
  // to 119, so only 120 is accepted. A lower start would collide with existing objects and a
  // higher one would leave numbers without an object.
  if (next_object_number < 1 || static_cast<uint32_t>(next_object_number) != source->entry_count_)
    RaisePDFErrorNum(13, next_object_number);
  // Numbers below the first new one belong to the source.
  entry_count_ = 0;
  GrowEntries(static_cast<uint32_t>(next_object_number));
  for (int32_t i = 0; i < next_object_number; ++i)
    entries_[i] = XRefEntry();
  entry_count_ = static_cast<uint32_t>(next_object_number);
  next_number_ = next_object_number;
  first_new_ = next_object_number;
  pages_number_ = pages_object_number;
  pages_generation_ = pages_generation;
  info_.now = source->info_.now;

  // The file ID comes before the encryption dictionary, because the standard PDF key derivation up
  // to revision 4 mixes the ID into the key.
  CreateFileID(raw->name, raw->name_length, source);
  if (raw->encrypt || raw->no_print)
    CreateEncryptDict(raw);
  // The parser gets the encryptor before pages, information dictionary and catalog are created
  // with it.
  out_->encryptor = encryptor_;
  // Each page receives its own reference object for the parent, which is the page-tree root
  // already present in the source and known here only by number.
  for (int i = 0; i < raw->page_count; ++i)
    CreatePage(raw, i, new SIndirectObj(pages_object_number, pages_generation, out_));
  info_dict_ = CreateInfoDict(true, NextObjectNumber(), source->info_);
  PrepareUpdatePDFA(raw, source);
  AttachRowSource(raw);
}

// Runs on the source document but writes through the update's parser. The order matters: first the
// source's table is corrected for bytes that vanish or move, then objects are written and
// recorded, and last comes the cross-reference section that lists them. On a throw the table stays
// changed; WriteUpdate restores only the file.
void TPDFDoc::WriteUpdateBody(TPDFDoc* update, int64_t position, int temp_fd) {
  TParser* out = update->out_;
  out->SetLSeek64(position, SEEK_SET);
  // Objects at or after the newest cross-reference section (a cross-reference stream is one)
  // are overwritten: their entries become free.
  for (uint32_t i = 1; i < entry_count_; ++i) {
    XRefEntry& e = entries_[i];
    if (e.present && e.in_use && !e.compressed && e.offset >= highest_xref_offset_) {
      // A freed number gets a higher generation, for example 0 becomes 1, stopping at 65535, the
      // largest a table line can show. Compressed entries are left out because they are located by
      // container and index, not by an offset.
      e.in_use = 0;
      e.offset = 0;
      e.generation = e.generation < 65535 ? e.generation + 1 : 65535;
    }
  }
  if (!root_is_last_) {
    // The objects after the page-tree root move back over it; their entries follow.
    const int64_t moved = highest_xref_offset_ - (root_offset_ + root_size_);
    if (moved > 0) {
      out->Tell();
      if (!CopyRange(temp_fd, root_size_, out->OutputDescriptor(), position, moved))
        RaisePDFError(105, "TPDFDoc::CopyLargeFile");
      // CopyRange writes at explicit positions, so the parser has to be moved past the copied
      // bytes, or the first new object would overwrite them.
      out->SetLSeek64(position + moved, SEEK_SET);
    }
    // In the same example an object at 52,000 is now at 51,700. The comparison is strict, so the
    // root's own entry is not shifted; the root is written again further down.
    for (uint32_t i = 1; i < entry_count_; ++i)
      if (entries_[i].present && entries_[i].in_use && !entries_[i].compressed &&
          entries_[i].offset > root_offset_)
        entries_[i].offset -= root_size_;
  }
  // The update's objects take their numbers in the source's table.
  const uint32_t total = update->entry_count_;
  GrowEntries(total);
  for (uint32_t i = entry_count_; i < total; ++i) {
    entries_[i] = XRefEntry();
    entries_[i].present = 1;
    entries_[i].in_use = 1;
    entries_[i].writable = 1;
  }
  entry_count_ = total > entry_count_ ? total : entry_count_;
  // Clearing written for the whole table starts a fresh pass. The page-tree root is then made
  // writable because it is written again under its old number.
  for (uint32_t i = 0; i < entry_count_; ++i)
    entries_[i].written = 0;
  entries_[pages_number_].writable = 1;
  // From here on, objects written through the update's parser are entered in the source's table,
  // which is the one the cross-reference section is made from.
  out->output_table = this;
  out->encryptor = update->encryptor_;

  for (int i = 0; i < update->out_page_count_; ++i)
    update->out_pages_[i]->Write(true, out);
  out->WritePending();

  // The page-tree root again under its own number: its entries with Kids and Count renewed.
  auto* root = new SDictObj(pages_number_, pages_generation_, out);
  try {
    for (SDictEntry* e : src_pages_->entries) {
      const bool kids = e->key_length == 4 && std::memcmp(e->key, "Kids", 4) == 0;
      const bool count = e->key_length == 5 && std::memcmp(e->key, "Count", 5) == 0;
      if (kids || count)
        continue;
      if (e->value != nullptr)
        e->value->AddRef();
      root->AddEntry(e->key, e->key_length, e->keyword_id, e->value);
    }
    auto* kids = new SArrayObj(-1, -1, out);
    PutEntry(root, "Kids", kids);
    for (SPDFObject* item : src_kids_->items) {
      if (item != nullptr)
        item->AddRef();
      kids->Append(item);
    }
    for (int i = 0; i < update->out_page_count_; ++i) {
      update->out_pages_[i]->AddRef();
      kids->Append(update->out_pages_[i]);
    }
    // Count is the number of pages, not of Kids. Two subtrees holding 10 pages plus 3 new pages
    // give 5 Kids and a Count of 13.
    PutEntry(root, "Count", MakeInt(src_count_ + update->out_page_count_, out));
    root->Write(true, out);
  } catch (...) {
    ReleaseObject(root);
    throw;
  }
  ReleaseObject(root);

  int32_t root_number = root_number_, root_generation = root_generation_;
  if (update->rewrite_catalog_ && update->catalog_ != nullptr) {
    update->catalog_->Write(true, out);
    root_number = update->catalog_->number;
    root_generation = 0;
  }
  update->info_dict_->Write(true, out);
  out->WritePending();

  // Objects in object streams can only be listed by a cross-reference stream, which takes the
  // next number.
  const bool as_stream = HasCompressedEntries();
  int32_t stream_number = -1;
  if (as_stream) {
    // The stream lists itself, so its entry is added before Size is taken. With 140 entries it
    // becomes object 140 and Size is 141.
    GrowEntries(entry_count_ + 1);
    stream_number = static_cast<int32_t>(entry_count_);
    entries_[entry_count_++] = XRefEntry();
  }
  auto* trailer = new SDictObj(-1, -1, out);
  try {
    PutEntry(trailer, "Size", MakeInt(static_cast<int32_t>(entry_count_), out));
    PutEntry(trailer, "Root", new SIndirectObj(root_number, root_generation, out));
    if (encrypt_number_ >= 0)
      PutEntry(trailer, "Encrypt", new SIndirectObj(encrypt_number_, encrypt_generation_, out));
    PutEntry(trailer, "Info", new SIndirectObj(-1, -1, out, update->info_dict_));
    // The trailer releases its values when it is released, so the update's ID array needs a
    // reference of its own to survive.
    update->id_array_->AddRef();
    PutEntry(trailer, "ID", update->id_array_);
    // The cross-reference methods write through out_, which is the source's own parser. It is
    // swapped for the update's during these calls and put back on both the normal and the failing
    // path.
    TParser* saved = out_;
    out_ = out;
    try {
      int64_t xref = 0;
      if (as_stream) {
        WriteXRefStream(trailer, stream_number, &xref);
        // A cross-reference stream carries the trailer's entries in its own dictionary, so no
        // trailer keyword is written, only the closing lines.
        out->WriteText("startxref\r\n");
        out->WriteInt64(xref);
        out->WriteText("\r\n%%EOF\r\n");
      } else {
        WriteXRefTable(&xref, nullptr);
        WriteTrailerAndEnd(trailer, xref);
      }
    } catch (...) {
      out_ = saved;
      throw;
    }
    out_ = saved;
  } catch (...) {
    ReleaseObject(trailer);
    throw;
  }
  ReleaseObject(trailer);
}

// Replaces everything from the old page-tree root to the end of the source file with the tail
// built by WriteUpdateBody. It needs a source opened from a path with its page tree loaded, and an
// update already built.
void TPDFDoc::WriteUpdate(TPDFDoc* update) {
  if (path_ == nullptr || src_pages_ == nullptr || update->info_dict_ == nullptr)
    RaisePDFError(34, "TPDFDoc::WriteUpdate");
  const int64_t position = root_offset_;
  TParser* out = update->out_;
  out->OpenOutputFile(path_, true);
  const int fd = out->OutputDescriptor();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    out->CloseOutputFile();
    RaisePDFError(104, "TParser::SetLSeek64");
  }
  const int64_t old_end = st.st_size;
  TailCopy tail;
  {
    const char* dir = std::getenv("TMPDIR");
    tail.path = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/tslpdf-XXXXXX";
    std::string buffer = tail.path;
    // mkstemp fills in the six X characters in place, hence the separate writable buffer. If it
    // fails, path is emptied so that TailCopy does not try to remove the bare template.
    tail.fd = ::mkstemp(buffer.data());
    tail.path = tail.fd >= 0 ? buffer : std::string();
    // The whole tail must be saved before the first byte is overwritten. A failure up to here
    // needs no restoring.
    if (tail.fd < 0 || ::fchmod(tail.fd, 0600) != 0 ||
        !CopyRange(fd, position, tail.fd, 0, old_end - position)) {
      out->CloseOutputFile();
      RaisePDFError(94, "TPDFDoc::WriteUpdate");
    }
  }
  // Whatever happens, the source's objects leave the update's writer behind.
  struct Reowner {
    TPDFDoc* source;
    // A destructor covers the normal return as well as the rethrow below.
    ~Reowner() { source->ReownSource(); }
  } reowner{this};
  try {
    WriteUpdateBody(update, position, tail.fd);
    const int64_t end = out->Tell();
    // Nothing of the old end may follow the new end-of-file line.
    if (::ftruncate(fd, end) != 0)
      RaisePDFError(106, "TParser::Write");
    out->FinishOutputFile();
  } catch (...) {
    // Put the saved bytes back and the old length, then report the failure.
    const int restore = ::open(path_, O_WRONLY | O_CLOEXEC);
    out->CloseOutputFile();
    if (restore >= 0) {
      CopyRange(tail.fd, 0, restore, position, old_end - position);
      // Cuts off whatever the failed update had added beyond the old end.
      if (::ftruncate(restore, old_end) != 0) {
      }
      ::fsync(restore);
      ::close(restore);
    }
    throw;
  }
}

}  // namespace pdf
