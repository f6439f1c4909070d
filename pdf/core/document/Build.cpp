// Output document assembly: catalog, page tree, pages with their image and content streams,
// information dictionary, file identifier, encryption and the PDF/A objects.
#include <cstdio>
#include <cstring>
#include <string>

#include "imaging/spool/CoreBitmap.h"
#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/content/Instruction.h"
#include "pdf/core/content/OperatorTable.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/document/Names.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/security/Security.h"
#include "pdf/core/writer/RawFile.h"

namespace pdf {
namespace {

constexpr const char* kProducer = "Norvane PDF producer";

// Releases an object when a build step throws before it was handed to its holder.
struct Holder {
  SPDFObject* object;
  explicit Holder(SPDFObject* o) : object(o) {}
  ~Holder() { Drop(object); }
  SPDFObject* Release() {
    SPDFObject* o = object;
    object = nullptr;
    return o;
  }
};

void PutText(SDictObj* dict, const char* key, const SInfoText& text) {
  if (text.data == nullptr)
    return;
  SPDFObject* value;
  if (text.IsUtf16()) {
    const size_t n = text.length > 2048 ? 2048 : text.length;
    value = MakeHexString(text.data, n, dict->owner);
  } else {
    value = MakeString(text.data, text.length, dict->owner);
  }
  PutEntry(dict, key, value);
}

// One content line: the operands, each followed by a blank, then the operator and CR LF.
void AppendInstruction(std::string* out, const char* op, SPDFObject* const* operands, int count) {
  TInstruction instruction;
  instruction.entry = FindOperator(op, static_cast<int>(std::strlen(op)));
  if (instruction.entry == nullptr || !AcceptsOperandCount(*instruction.entry, count))
    RaisePDFError(110, "TPage::BuildContent");
  for (int i = 0; i < count; ++i) {
    operands[i]->AddRef();
    instruction.operands.Push(operands[i]);
  }
  char buffer[256];
  const size_t n = instruction.Format(buffer, sizeof(buffer));
  if (n == 0)
    RaisePDFError(98, "TInstruction::Format");
  out->append(buffer, n);
}

bool QueryRow(void* context, const uint8_t** data, size_t* size) {
  auto* raw = static_cast<TRawFile*>(context);
  char* bytes = nullptr;
  unsigned length = 0;
  if (raw->query == nullptr || !raw->query(0, &bytes, &length, raw->query_context))
    return false;
  *data = reinterpret_cast<const uint8_t*>(bytes);
  *size = length;
  return true;
}

}  // namespace

bool TPDFDoc::StepProgress(void* context, int32_t current, int32_t total) {
  (void)total;
  auto* doc = static_cast<TPDFDoc*>(context);
  return doc->progress_ == nullptr || doc->progress_->Step(static_cast<uint32_t>(current));
}

void TPDFDoc::AttachRowSource(TRawFile* raw) {
  out_->segment_query = raw->query != nullptr ? &QueryRow : nullptr;
  out_->segment_context = raw;
  out_->progress = &StepProgress;
  out_->progress_context = this;
}

SDictObj* TPDFDoc::NewDict() {
  return new SDictObj(NextObjectNumber(), 0, out_);
}

void TPDFDoc::CreateFileID(const uint8_t* name, uint32_t name_length, const TPDFDoc* source) {
  MakeFileID(ReadClock(), name, name_length, id2_);
  std::memcpy(id1_, id2_, 16);
  Drop(id_array_);
  id_array_ = new SArrayObj(-1, -1, out_);
  if (source != nullptr && source->src_id1_ != nullptr) {
    // The first identifier stays the file's own; the encryptor keys with it.
    std::memset(id1_, 0, 16);
    std::memcpy(id1_, source->src_id1_,
                source->src_id1_length_ < 16 ? source->src_id1_length_ : 16);
    id_array_->Append(MakeHexString(source->src_id1_, source->src_id1_length_, out_));
  } else {
    id_array_->Append(MakeHexString(id1_, 16, out_));
  }
  id_array_->Append(MakeHexString(id2_, 16, out_));
  has_id_ = true;
}

void TPDFDoc::CreateEncryptDict(TRawFile* raw) {
  const int32_t p = raw->no_print ? -8 : -4;
  const uint8_t* id = id1_;
  size_t id_length = 16;
  delete encryptor_;
  encryptor_ = nullptr;
  encryptor_ = new TStdEncryptor(p, id, id_length, raw->password,
                                 raw->password_length > 0 ? size_t(raw->password_length) : 0);
  Drop(encrypt_dict_);
  encrypt_dict_ = new SDictObj(-1, -1, out_);
  PutEntry(encrypt_dict_, "Length", MakeInt(40, out_));
  PutEntry(encrypt_dict_, "Filter", MakeName("Standard", out_));
  PutEntry(encrypt_dict_, "V", MakeInt(1, out_));
  PutEntry(encrypt_dict_, "R", MakeInt(2, out_));
  // O and U are written as they are: the Encrypt dictionary is never encrypted.
  auto* o = new SStringObj(kObjString, encryptor_->O(), 32, -1, -1, out_);
  o->raw_output = true;
  PutEntry(encrypt_dict_, "O", o);
  auto* u = new SStringObj(kObjString, encryptor_->U(), 32, -1, -1, out_);
  u->raw_output = true;
  PutEntry(encrypt_dict_, "U", u);
  PutEntry(encrypt_dict_, "P", MakeInt(p, out_));
}

SDictObj* TPDFDoc::CreateInfoDict(bool update, int32_t number, const SDocInfo& from) {
  info_.producer.Assign(reinterpret_cast<const uint8_t*>(kProducer), std::strlen(kProducer));
  auto* dict = new SDictObj(number, 0, out_);
  Holder hold(dict);
  PutText(dict, "Title", from.title);
  PutText(dict, "Author", from.author);
  PutText(dict, "Subject", from.subject);
  PutText(dict, "Keywords", from.keywords);
  PutText(dict, "Creator", from.creator);
  PutText(dict, "Producer", info_.producer);
  if (!update) {
    const std::string date = FormatPDFDate(info_.now);
    PutEntry(dict, "CreationDate", MakeString(date.data(), date.size(), out_));
    info_.has_creation = true;
    info_.creation = info_.now;
  } else {
    info_.creation = from.has_creation ? from.creation : from.now;
    info_.has_creation = true;
    const std::string created = FormatPDFDate(info_.creation);
    PutEntry(dict, "CreationDate", MakeString(created.data(), created.size(), out_));
    const std::string modified = FormatPDFDate(info_.now);
    PutEntry(dict, "ModDate", MakeString(modified.data(), modified.size(), out_));
    info_.has_modification = true;
    info_.modification = info_.now;
  }
  return static_cast<SDictObj*>(hold.Release());
}

SStreamObj* TPDFDoc::CreateMetadata(const SPdfDate& create, const SPdfDate& modify) {
  const std::string packet = MakeXmpPacket(kProducer, FormatXMPDate(create), FormatXMPDate(modify));
  auto* s = new SStreamObj(reinterpret_cast<const uint8_t*>(packet.data()), packet.size(),
                           NextObjectNumber(), 0, out_, true, true);
  Holder hold(s);
  PutEntry(s, "Type", MakeName("Metadata", out_));
  PutEntry(s, "Subtype", MakeName("XML", out_));
  PutEntry(s, "Length", nullptr);
  EncryptStream(s);
  return static_cast<SStreamObj*>(hold.Release());
}

SDictObj* TPDFDoc::CreateOutputIntent(TRawFile* raw) {
  SDictObj* intent = NewDict();
  Holder hold(intent);
  PutEntry(intent, "Type", MakeName("OutputIntent", out_));
  PutEntry(intent, "S", MakeName("GTS_PDFA1", out_));
  PutEntry(intent, "OutputCondition", MakeString("CUSTOM", 6, out_));
  const char* identifier = nullptr;
  const char* info = nullptr;
  switch (raw->intent_colour) {
    case 0:
      identifier = "CUSTOM";
      info = "Gray";
      break;
    case 1:
      identifier = "Adobe RGB \\(1998\\)";
      info = "sRGB IEC 61966-2.1";
      break;
    case 2:
      identifier = "CMYK";
      info = "CMYK";
      break;
    default:
      break;
  }
  if (identifier != nullptr) {
    // The backslashes are part of the stored text, as the writer has always put them.
    auto* id = new SStringObj(kObjString, identifier, std::strlen(identifier), -1, -1, out_);
    PutEntry(intent, "OutputConditionIdentifier", id);
    PutEntry(intent, "Info", MakeString(info, std::strlen(info), out_));
  }
  auto* profile =
      new SStreamObj(static_cast<const uint8_t*>(raw->intent_profile), raw->intent_profile_size,
                     NextObjectNumber(), 0, out_, false, false);
  PutEntry(intent, "DestOutputProfile", profile);
  PutEntry(profile, "N", MakeInt(raw->intent_components, out_));
  PutEntry(profile, "Length", nullptr);
  EncryptStream(profile);
  return static_cast<SDictObj*>(hold.Release());
}

void TPDFDoc::EncryptStream(SStreamObj* stream) {
  if (encryptor_ == nullptr || stream->data_length == 0)
    return;
  auto* data = static_cast<uint8_t*>(PDFAlloc(stream->data_length + 16));
  try {
    encryptor_->EncryptBytes(stream->number, stream->generation, stream->data, stream->data_length,
                             data);
  } catch (...) {
    PDFFree(data);
    throw;
  }
  const size_t n = stream->data_length;
  if (stream->owns_data)
    PDFFree(stream->data);
  stream->data = data;
  stream->data_length = n;
  stream->owns_data = true;
}

SStreamObj* TPDFDoc::CreateImageStream(TRawFile* raw, int index) {
  SRawPage* page = raw->pages[index];
  SRawImage* image = page->image;
  const glib::CoreBitmap& bitmap = *image->bitmap;
  const int32_t number = NextObjectNumber();
  SStreamObj* s;
  if (raw->query == nullptr) {
    // The rows are converted while the stream is written, a band at a time, so a document of
    // many pages never holds all of them converted; the page bitmaps stay until it is saved.
    const size_t row_bytes = ImageRowBytes(bitmap, image->dest_format);
    if (row_bytes == 0)
      RaisePDFError(79, "TPage::FCreateImageStream");
    s = new SStreamObj(nullptr, 0, number, 0, out_, false, false);
    s->data_length = row_bytes * static_cast<size_t>(bitmap.height);
    s->row_bytes = row_bytes;
    s->row_count = bitmap.height;
    s->row_context = image;
    s->row_filler = [](const void* context, int32_t first, int32_t count, uint8_t* out) {
      const auto* source = static_cast<const SRawImage*>(context);
      return ConvertImageBand(*source->bitmap, source->dest_format, first, count, out);
    };
    s->direct_rows = ImageRowsInPlace(bitmap, image->dest_format);
  } else {
    s = new SStreamObj(nullptr, 0, number, 0, out_, false, false);
  }
  Holder hold(s);
  const bool ccitt = raw->filter_list != nullptr && raw->filter_list->HasCcitt();
  int32_t bits = 8;
  bool invert = false;
  TColorSpace* space =
      ColorSpaceForImageFormat(image->dest_format, bitmap.palette, ccitt, &bits, &invert);
  SPDFObject* space_object = nullptr;
  try {
    space_object = space->ToPDFObject(out_);
  } catch (...) {
    delete space;
    throw;
  }
  const int32_t colours = space->family() == kCsDeviceRGB ? 3 : 1;
  delete space;
  Holder hold_space(space_object);
  // The palette string of an Indexed space is encrypted with the image's numbers.
  if (space_object != nullptr && space_object->type == kObjArray)
    for (SPDFObject* item : static_cast<SArrayObj*>(space_object)->items)
      if (item != nullptr && item->type == kObjString) {
        item->parent_number = number;
        item->parent_generation = 0;
      }
  s->width = image->width;
  s->height = image->height;
  s->bits_per_component = bits;
  s->colour_count = colours;
  s->pixel_format = image->dest_format;
  PutEntry(s, "Type", MakeName("XObject", out_));
  PutEntry(s, "Subtype", MakeName("Image", out_));
  PutEntry(s, "Width", MakeInt(image->width, out_));
  PutEntry(s, "Height", MakeInt(image->height, out_));
  PutEntry(s, "BitsPerComponent", MakeInt(bits, out_));
  if (invert) {
    auto* decode = new SArrayObj(-1, -1, out_);
    decode->Append(MakeInt(1, out_));
    decode->Append(MakeInt(0, out_));
    PutEntry(s, "Decode", decode);
  }
  // The stream codes through its own copy of the writer's filter records.
  TFilterList* list = raw->filter_list;
  uint32_t named = 0;
  bool has_parms = false;
  for (uint32_t i = 0; list != nullptr && i < list->Count(); ++i) {
    SFilterRecord* f = list->At(i);
    SFilterRecord* copy = s->filters->Append(f->id);
    copy->k = f->k;
    if (f->parms != nullptr) {
      f->parms->AddRef();
      copy->parms = f->parms;
    }
    if (f->id != kKwStandard) {
      ++named;
      has_parms = has_parms || f->parms != nullptr;
    }
  }
  s->filters->UpdateCcittFlag();
  auto* names = new SArrayObj(-1, -1, out_);
  auto* parms = new SArrayObj(-1, -1, out_);
  for (uint32_t i = 0; list != nullptr && i < list->Count(); ++i) {
    SFilterRecord* f = list->At(i);
    if (f->id == kKwStandard)
      continue;
    names->Append(MakeName(kKeywordTable[f->id].text, out_));
    if (f->parms != nullptr) {
      f->parms->AddRef();
      parms->Append(f->parms);
    } else {
      parms->Append(nullptr);
    }
  }
  if (named == 1) {
    PutEntry(s, "Filter", names->items[0]);
    names->items[0]->AddRef();
    ReleaseObject(names);
    if (has_parms) {
      parms->items[0]->AddRef();
      PutEntry(s, "DecodeParms", parms->items[0]);
    }
    ReleaseObject(parms);
  } else {
    PutEntry(s, "Filter", names);
    if (has_parms)
      PutEntry(s, "DecodeParms", parms);
    else
      ReleaseObject(parms);
  }
  PutEntry(s, "ColorSpace", hold_space.Release());
  PutEntry(s, "Length", nullptr);
  return static_cast<SStreamObj*>(hold.Release());
}

SStreamObj* TPDFDoc::CreateContentStream(TRawFile* raw, int index) {
  SRawPage* page = raw->pages[index];
  std::string text;
  AppendInstruction(&text, "q", nullptr, 0);
  AppendInstruction(&text, "q", nullptr, 0);
  {
    // The image fills the page box from the origin: translation 0 0. An image of its own
    // size hangs from the box's top: translated by the box height less its height.
    const bool own_size = page->image_width > 0 && page->image_height > 0;
    SPDFObject* ops[6] = {
        MakeReal(own_size ? page->image_width : page->media_box.width, out_),
        MakeInt(0, out_),
        MakeInt(0, out_),
        MakeReal(own_size ? page->image_height : page->media_box.height, out_),
        MakeInt(0, out_),
        own_size ? MakeReal(page->media_box.height - page->image_height, out_) : MakeInt(0, out_)};
    try {
      AppendInstruction(&text, "cm", ops, 6);
    } catch (...) {
      for (SPDFObject* o : ops)
        ReleaseObject(o);
      throw;
    }
    for (SPDFObject* o : ops)
      ReleaseObject(o);
  }
  {
    SPDFObject* name = MakeName("Im0", out_);
    try {
      AppendInstruction(&text, "Do", &name, 1);
    } catch (...) {
      ReleaseObject(name);
      throw;
    }
    ReleaseObject(name);
  }
  AppendInstruction(&text, "Q", nullptr, 0);
  AppendInstruction(&text, "Q", nullptr, 0);
  auto* s = new SStreamObj(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                           NextObjectNumber(), 0, out_, true, true);
  Holder hold(s);
  PutEntry(s, "Length", nullptr);
  EncryptStream(s);
  return static_cast<SStreamObj*>(hold.Release());
}

void TPDFDoc::CreatePage(TRawFile* raw, int index, SPDFObject* parent_ref) {
  SRawPage* page = raw->pages[index];
  SDictObj* dict = NewDict();
  Holder hold(dict);
  PutEntry(dict, "Type", MakeName("Page", out_));
  PutEntry(dict, "MediaBox", page->media_box.ToArray(out_));
  PutEntry(dict, "Parent", parent_ref);
  auto* resources = new SDictObj(-1, -1, out_);
  PutEntry(dict, "Resources", resources);
  auto* xobjects = new SDictObj(-1, -1, out_);
  PutEntry(resources, "XObject", xobjects);
  PutEntry(xobjects, "Im0", CreateImageStream(raw, index));
  PutEntry(dict, "Contents", CreateContentStream(raw, index));
  // NOLINTNEXTLINE(bugprone-sizeof-expression): the list holds pointers to the pages.
  auto** grown = static_cast<SDictObj**>(PDFAlloc(sizeof(SDictObj*) * size_t(out_page_count_ + 1)));
  if (out_page_count_ != 0)
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the list holds pointers to the pages.
    std::memcpy(grown, out_pages_, sizeof(SDictObj*) * size_t(out_page_count_));
  PDFFree(out_pages_);
  out_pages_ = grown;
  out_pages_[out_page_count_++] = static_cast<SDictObj*>(hold.Release());
}

void TPDFDoc::BuildFromRawFile(TRawFile* raw) {
  ClearPages();
  CreateFileID(raw->name, raw->name_length, nullptr);
  if (raw->encrypt || raw->no_print)
    CreateEncryptDict(raw);
  out_->encryptor = encryptor_;
  // Entry 0 is free; objects 1 and 2 are the information dictionary and the catalog.
  entry_count_ = 0;
  next_number_ = 0;
  NextObjectNumber();
  entries_[0].in_use = 0;
  entries_[0].generation = 65535;
  entries_[0].writable = 0;
  NextObjectNumber();
  NextObjectNumber();
  Drop(info_dict_);
  info_dict_ = CreateInfoDict(false, 1, info_);
  Drop(catalog_);
  catalog_ = new SDictObj(2, 0, out_);
  PutEntry(catalog_, "Type", MakeName("Catalog", out_));
  Drop(pages_);
  pages_ = NewDict();
  pages_->AddRef();
  PutEntry(catalog_, "Pages", pages_);
  if (raw->pdf_a) {
    auto* intents = new SArrayObj(-1, -1, out_);
    PutEntry(catalog_, "OutputIntents", intents);
    intents->Append(CreateOutputIntent(raw));
    Drop(metadata_);
    metadata_ = CreateMetadata(info_.creation, info_.creation);
    metadata_->AddRef();
    PutEntry(catalog_, "Metadata", metadata_);
  }
  PutEntry(pages_, "Type", MakeName("Pages", out_));
  auto* kids = new SArrayObj(-1, -1, out_);
  PutEntry(pages_, "Kids", kids);
  PutEntry(pages_, "Count", MakeInt(raw->page_count, out_));
  for (int i = 0; i < raw->page_count; ++i) {
    CreatePage(raw, i, new SIndirectObj(-1, -1, out_, pages_));
    out_pages_[out_page_count_ - 1]->AddRef();
    kids->Append(out_pages_[out_page_count_ - 1]);
  }
  if (encrypt_dict_ != nullptr) {
    encrypt_dict_->number = NextObjectNumber();
    encrypt_dict_->generation = 0;
  }
  Drop(trailer_);
  trailer_ = new SDictObj(-1, -1, out_);
  PutEntry(trailer_, "Size", MakeInt(static_cast<int32_t>(entry_count_), out_));
  PutEntry(trailer_, "Root", new SIndirectObj(-1, -1, out_, catalog_));
  if (encrypt_dict_ != nullptr)
    PutEntry(trailer_, "Encrypt", new SIndirectObj(-1, -1, out_, encrypt_dict_));
  PutEntry(trailer_, "Info", new SIndirectObj(-1, -1, out_, info_dict_));
  id_array_->AddRef();
  PutEntry(trailer_, "ID", id_array_);
  AttachRowSource(raw);
}

}  // namespace pdf
