#include "pdf/core/content/Page.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "pdf/core/content/Interpreter.h"
#include "pdf/core/content/ProgressHolder.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

bool IsWhite(uint8_t c) {
  return c == 0 || c == 32 || (c >= 9 && c <= 13);
}

}  // namespace

TPage::TPage(TPDFDoc* document, SPageTreeNode* node, int32_t index)
    : document_(document), node_(node), index_(index) {
  node_->AddRef();
  if (node_->IsBlank()) {
    media_box_.SetOrdered(0, 0, 10, 10);
    crop_box_ = media_box_;
    return;
  }
  const SPageAttributes& a = node_->attributes;
  if (a.has_media_box)
    media_box_ = a.media_box;
  if (a.has_crop_box && !a.crop_box.IsZero()) {
    crop_box_ = a.crop_box;
    if (a.has_media_box)
      crop_box_.ClipTo(media_box_);
  } else {
    crop_box_ = media_box_;
  }
}

TPage::~TPage() {
  delete resources_;
  delete parser_;
  ReleaseData();
  ReleaseObject(reinterpret_cast<SPDFObject**>(&inline_dict_));
  ReleaseObject(reinterpret_cast<SPDFObject**>(&inline_data_));
  ReleaseObject(node_);
}

void TPage::SetResources(TPageResources* resources) {
  delete resources_;
  resources_ = resources;
}

const SFontEntry* TPage::FindFont(const char* name, size_t length) const {
  return resources_ != nullptr ? resources_->FindFont(name, length) : nullptr;
}

void TPage::SetContents(SPDFObject* contents) {
  if (contents == nullptr)
    return;
  const SStreamObj* single = nullptr;
  const SArrayObj* array = nullptr;
  if (contents->type == kObjStream)
    single = static_cast<const SStreamObj*>(contents);
  else if (contents->type == kObjArray)
    array = static_cast<const SArrayObj*>(contents);
  else
    RaisePDFError(25, "stream expected");
  const uint32_t count = single != nullptr ? 1 : array->Count();
  uint64_t total = 0, stored = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const SPDFObject* item = single != nullptr ? single : array->Item(i);
    if (item->type != kObjStream)
      RaisePDFError(25, "stream expected");
    const auto* stream = static_cast<const SStreamObj*>(item);
    total += stream->data_length + 1;
    stored += uint64_t(std::max(stream->length, 0));
  }
  if (total > DefaultParseLimits().decoded_bytes)
    RaisePDFErrorNum(75, 0);
  delete parser_;
  parser_ = nullptr;
  ReleaseData();
  stored_ = stored;
  if (single != nullptr) {
    // One stream is read where it was decoded: a content of a hundred megabytes is not
    // copied.
    contents->AddRef();
    data_stream_ = contents;
    data_ = single->data;
    size_ = single->data_length;
    Rewind();
    return;
  }
  auto* joined = static_cast<uint8_t*>(PDFAlloc(total + 1));
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const auto* s = static_cast<const SStreamObj*>(single != nullptr ? single : array->Item(i));
    if (s->data_length != 0)
      std::memcpy(joined + at, s->data, s->data_length);
    at += s->data_length;
    joined[at++] = '\n';
  }
  joined[at] = 0;
  data_ = joined;
  size_ = at;
  Rewind();
}

void TPage::ReleaseData() {
  if (data_stream_ != nullptr)
    ReleaseObject(&data_stream_);
  else
    PDFFree(data_);
  data_ = nullptr;
  size_ = 0;
}

void TPage::Rewind() {
  delete parser_;
  parser_ = nullptr;
  pending_id_ = false;
  dropped_operands_ = 0;
  if (data_ == nullptr)
    return;
  parser_ = new TParser(data_, size_);
  // Content: numbers never combine into references.
  parser_->flags |= kParseNumbersOnly;
  parser_->limits.nesting = kMaxContentNesting;
}

uint64_t TPage::position() const {
  return parser_ != nullptr ? parser_->Offset() : 0;
}

bool TPage::IsOperator(const SPDFObject* object) const {
  if (object->type != kObjName && object->type != kObjKeyword)
    return false;
  const auto* s = static_cast<const SStringObj*>(object);
  return s->bare && !(s->length == 4 && std::memcmp(s->data, "null", 4) == 0);
}

bool TPage::ReadInstruction(TInstruction* instruction) {
  instruction->FreeArgs();
  instruction->entry = nullptr;
  if (parser_ == nullptr)
    return false;
  if (pending_id_) {
    pending_id_ = false;
    ReadInlineData();
    instruction->entry = FindOperator("ID", 2);
    return true;
  }
  for (;;) {
    SPDFObject* object = nullptr;
    try {
      object = parser_->NextObject(-1, -1, -1);
    } catch (const TLibException& e) {
      // The end of the data inside or after the last object ends the content.
      if (e.code() == kMixLibError &&
          (e.subcode() == kLibEndOfFile || e.subcode() == kLibOutOfFileMax))
        return false;
      throw;
    }
    if (object->type == kObjEnd) {
      ReleaseObject(object);
      return false;
    }
    if (object->type == kObjNull && object->owner == nullptr) {
      // A stray byte or a closer without its opener.
      ReleaseObject(object);
      continue;
    }
    if (!IsOperator(object)) {
      if (object->type == kObjKeyword || object->type == kObjName)
        static_cast<SStringObj*>(object)->bare = false;
      // Only the last operands can belong to the operator that follows.
      if (instruction->operands.size() >= kMaxContentOperands) {
        instruction->operands.DropFirst();
        ++dropped_operands_;
      }
      instruction->operands.Push(object);
      continue;
    }
    const auto* word = static_cast<const SStringObj*>(object);
    const SOperator* entry =
        FindOperator(reinterpret_cast<const char*>(word->data), static_cast<int>(word->length));
    ReleaseObject(object);
    if (entry == nullptr) {
      // Unknown (legal inside BX/EX): skipped with its operands.
      instruction->FreeArgs();
      continue;
    }
    instruction->entry = entry;
    if (std::strcmp(entry->text, "BI") == 0) {
      instruction->FreeArgs();
      ReadInlineDictionary(instruction);
      return true;
    }
    if (std::strcmp(entry->text, "ID") == 0) {
      if (instruction->operands.size() != 0)
        return false;
      ReadInlineData();
      return true;
    }
    if (entry->count == 1 && entry->kinds[0] == kOperandAny)
      return true;
    return instruction->operands.size() == static_cast<uint32_t>(entry->count);
  }
}

void TPage::ReadInlineDictionary(TInstruction* instruction) {
  ReleaseObject(reinterpret_cast<SPDFObject**>(&inline_dict_));
  ReleaseObject(reinterpret_cast<SPDFObject**>(&inline_data_));
  auto* dict = new SDictObj(-1, -1, parser_);
  inline_dict_ = dict;
  for (;;) {
    SPDFObject* key = parser_->NextObject(-1, -1, -1);
    if (key->type == kObjEnd) {
      ReleaseObject(key);
      RaisePDFError(77, "TPage::FTreatBIargs");
    }
    if (IsOperator(key)) {
      const auto* word = static_cast<const SStringObj*>(key);
      const bool id = word->length == 2 && std::memcmp(word->data, "ID", 2) == 0;
      ReleaseObject(key);
      if (!id)
        RaisePDFError(77, "TPage::FTreatBIargs");
      pending_id_ = true;
      break;
    }
    if (key->type != kObjName && key->type != kObjKeyword) {
      ReleaseObject(key);
      RaisePDFError(77, "TPage::FTreatBIargs");
    }
    SPDFObject* value = nullptr;
    try {
      value = parser_->NextObject(-1, -1, -1);
    } catch (...) {
      ReleaseObject(key);
      throw;
    }
    if (value->type == kObjEnd || IsOperator(value)) {
      ReleaseObject(key);
      ReleaseObject(value);
      RaisePDFError(77, "TPage::FTreatBIargs");
    }
    if (value->type == kObjKeyword || value->type == kObjName)
      static_cast<SStringObj*>(value)->bare = false;
    const auto* k = static_cast<const SStringObj*>(key);
    dict->AddEntry(reinterpret_cast<const char*>(k->data), k->length,
                   KeywordIdOf(k->data, k->length), value);
    ReleaseObject(key);
  }
  dict->AddRef();
  instruction->operands.Push(dict);
}

void TPage::ReadInlineData() {
  // One white-space byte after ID, then the data up to the white space before an "EI" that
  // white space or the end follows.
  const uint8_t* data = parser_->Data();
  const uint64_t size = parser_->DataSize();
  uint64_t start = parser_->Offset();
  if (start < size && IsWhite(data[start]))
    ++start;
  uint64_t end = start;
  bool found = false;
  for (uint64_t p = start; p + 2 <= size; ++p) {
    if (data[p] == 'E' && data[p + 1] == 'I' && (p == start || IsWhite(data[p - 1])) &&
        (p + 2 == size || IsWhite(data[p + 2]))) {
      end = p > start ? p - 1 : p;
      parser_->SeekTo(p);
      found = true;
      break;
    }
  }
  if (!found)
    RaisePDFError(36, "(EI)");
  ReleaseObject(reinterpret_cast<SPDFObject**>(&inline_data_));
  inline_data_ = new SStringObj(kObjString, data + start, end - start, -1, -1, parser_);
}

void TPage::Run(TInterpreter* interpreter) {
  ProgressHolder progress;
  if (index_ >= 0) {
    char caption[96];
    std::snprintf(caption, sizeof(caption), "Page %i/%i is being prepared to view...", index_ + 1,
                  document_->page_count());
    progress.Create(document_->progress_callback(), document_->progress_user(),
                    static_cast<int32_t>(size_ > 0x7FFFFFFF ? 0x7FFFFFFF : size_), 1, caption);
  }
  Rewind();
  TInstruction instruction;
  uint64_t charged_operands = 0;
  for (;;) {
    const uint64_t before = position();
    bool more = false;
    try {
      more = ReadInstruction(&instruction);
    } catch (const TException& e) {
      // The end of the data inside or after the last object ends the content.
      if (e.code() == kMixLibError &&
          (e.subcode() == kLibEndOfFile || e.subcode() == kLibOutOfFileMax))
        break;
      if (EndsThePage(e))
        throw;
      // An instruction that cannot be read is skipped when the reading moved past it; the
      // recovery is charged by the bytes passed over.
      interpreter->NotePageError(e, "instruction at byte " + std::to_string(before));
      if (position() <= before)
        break;
      interpreter->CountWork(kSyntaxErrorWork + kSyntaxByteWork * (position() - before));
      continue;
    }
    if (!more)
      break;
    // Operands dropped for want of an operator were read all the same.
    interpreter->CountWork(1 + dropped_operands_ - charged_operands);
    charged_operands = dropped_operands_;
    try {
      interpreter->CallHandler(instruction.entry, &instruction);
    } catch (const TException& e) {
      // A failing operator is skipped: the rest of the content is still drawn, and the
      // caller learns from the interpreter's error count that the page is not whole.
      if (EndsThePage(e))
        throw;
      interpreter->NotePageError(
          e, "operator '" +
                 std::string(instruction.entry->text, strnlen(instruction.entry->text, 4)) + "'");
    }
    if (!progress.Step(static_cast<uint32_t>(position())))
      break;
  }
  if (dropped_operands_ != 0)
    interpreter->NotePageDamage(
        "content",
        (std::to_string(dropped_operands_) + " operands without an operator dropped").c_str());
}

void TPage::Display(TInterpreter* interpreter,
                    HDC__* dc,
                    void** bits,
                    int* bits_size,
                    int size[2],
                    glib::ImageDataExchange* target) {
  if (dc == nullptr)
    RaisePDFError(39, "Page::Display");
  if (interpreter == nullptr)
    RaisePDFError(41, "Page::Display");
  SPDFRect crop = crop_box_;
  crop.ClipTo(media_box_);
  interpreter->SetOutDev(dc, media_box_, crop, node_->attributes.rotate, bits, bits_size, size,
                         target);
  Run(interpreter);
}

}  // namespace pdf
