#include "pdf/render/content/ContentInterpreter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/content/Instruction.h"
#include "pdf/core/content/OperatorTable.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/images/XImage.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/resources/XForm.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/render/content/OutputDev.h"
#include "pdf/render/fonts/Type3Font.h"
#include "pdf/render/text/TextDrawer.h"

namespace pdf {

TContentInterpreter::TContentInterpreter(TPDFDoc* document)
    : output_(new TOutputDev(document, document->render_flags())),
      state_(new TGraphicsState(document, 0, SMatrix())),
      document_(document) {
  saved_.reserve(10);
  output_->text_drawer()->SetInterpreter(this);
}

TContentInterpreter::~TContentInterpreter() {
  FreeLists();
}

void TContentInterpreter::FreeLists() {
  for (TGraphicsState* s : saved_) {
    if (s->saved_clip != nullptr)
      DeleteObject(static_cast<HRGN>(s->saved_clip));
    delete s;
  }
  saved_.clear();
  ReleaseObject(reinterpret_cast<SPDFObject**>(&inline_dict_));
  delete state_;
  state_ = nullptr;
  delete output_;
  output_ = nullptr;
}

void TContentInterpreter::SetOutDev(HDC__* dc,
                                    const SPDFRect& media_box,
                                    const SPDFRect& crop_box,
                                    int32_t rotate,
                                    void** bits,
                                    int* bits_size,
                                    int size[2],
                                    glib::ImageDataExchange*) {
  // The page being drawn is the document's current page; its resources serve the operators.
  pages_.clear();
  resources_.clear();
  painting_.clear();
  base_depth_ = 0;
  TPage* page = document_->LoadedPage(document_->current_page() + 1);
  pages_.push_back(page);
  resources_.push_back(page != nullptr ? page->resources() : nullptr);
  const int32_t rotation = ((rotate % 360) + 360) % 360;
  output_->SetupPage(dc, media_box, crop_box, rotation, document_->x_resolution(),
                     document_->y_resolution(), bits, bits_size, size);
}

void TContentInterpreter::ResetOutputDev() {
  for (TGraphicsState* s : saved_) {
    if (s->saved_clip != nullptr)
      DeleteObject(static_cast<HRGN>(s->saved_clip));
    delete s;
  }
  saved_.clear();
  output_->Reset(state_);
}

void TContentInterpreter::ResetGraphicsState() {
  state_->Reset();
  pending_clip_ = 0;
}

TPageResources* TContentInterpreter::resources() const {
  return resources_.empty() ? nullptr : resources_.back();
}

void TContentInterpreter::CallHandler(const SOperator* entry, TInstruction* instruction) {
  const OperatorHandler handler = GetOperatorHandler(OperatorIndex(entry));
  if (handler != nullptr)
    handler(this, instruction);
}

void TContentInterpreter::FReadNumArgs(const TInstruction* instruction) {
  const uint32_t n = instruction->operands.size();
  if (n > 15)
    RaisePDFError(81, "TInterpreter::FReadNumArgs");
  for (uint32_t i = 0; i < n; ++i) {
    const SPDFObject* o = instruction->operands[i];
    if (o->type == kObjInt || o->type == kObjInt64 || o->type == kObjReal)
      args_[i] = GetRealObj(o);
  }
}

void TContentInterpreter::Save() {
  if (saved_.size() >= kMaxSavedStates)
    RaisePDFError(32, "TInterpreter::q");
  auto copy =
      std::make_unique<TGraphicsState>(document_, output_->rotation(), output_->page_matrix());
  copy->Assign(*state_);
  copy->pending_tj = state_->pending_tj;
  HRGN clip = CreateRectRgn(0, 0, 1, 1);
  if (clip != nullptr && GetClipRgn(output_->dc(), clip) != 1) {
    DeleteObject(clip);
    clip = nullptr;
  }
  copy->saved_clip = clip;
  saved_.push_back(copy.release());
  state_->font_kind = FontKindOfType(state_->font_type);
}

void TContentInterpreter::Restore() {
  if (saved_.size() <= base_depth_)
    RaisePDFError(32, "TInterpreter::Q");
  TGraphicsState* top = saved_.back();
  saved_.pop_back();
  state_->Assign(*top);
  SelectClipRgn(output_->dc(), static_cast<HRGN>(top->saved_clip));
  if (top->saved_clip != nullptr)
    DeleteObject(static_cast<HRGN>(top->saved_clip));
  delete top;
  state_->font_kind = FontKindOfType(state_->font_type);
}

template <typename Prepare>
void TContentInterpreter::RunInside(TPage* page, TPageResources* resources, Prepare prepare) {
  RunInside(page, resources, prepare, [&] { page->Run(this); });
}

template <typename Prepare, typename Run>
void TContentInterpreter::RunInside(TPage* page,
                                    TPageResources* resources,
                                    Prepare prepare,
                                    Run run) {
  // Entering a form or a glyph procedure is work of its own, even when its content is empty:
  // saving and restoring the state and the clip costs as much as many operators.
  CountWork(kContentEntryWork);
  pages_.push_back(page);
  resources_.push_back(resources);
  const size_t depth = saved_.size();
  const size_t base = base_depth_;
  auto unwind = [&] {
    // States the content saved and left unrestored go with it.
    base_depth_ = 0;
    while (saved_.size() > depth)
      Restore();
    base_depth_ = base;
    pages_.pop_back();
    resources_.pop_back();
  };
  Save();
  base_depth_ = saved_.size();
  try {
    prepare();
    run();
  } catch (...) {
    unwind();
    throw;
  }
  unwind();
}

namespace {

// An XObject left unpainted for its depth, named as the content names it: the operator fails,
// so that the page reports what it left out.
[[noreturn]] void RaiseTooDeep(const char* kind, const char* name, size_t length) {
  const std::string text =
      std::string(kind) + " XObject /" + std::string(name, std::min<size_t>(length, 127)) +
      " nests too deep (more than " + std::to_string(kMaxXObjectNesting) + " forms)";
  throw TPDFDocExc(18, text.c_str());
}

// A name that no XObject of the resources has.
[[noreturn]] void RaiseUnknownXObject(const char* name, size_t length) {
  RaisePDFErrorText(57, ("/" + std::string(name, std::min<size_t>(length, 127))).c_str(),
                    std::min<size_t>(length, 127) + 1);
}

}  // namespace

void TContentInterpreter::RunForm(TXForm* form, const char* name, size_t length) {
  // A form that paints itself would never end: the inner paint is left out, as every reader
  // leaves it out.
  if (form->empty() || form->page() == nullptr ||
      std::find(painting_.begin(), painting_.end(), form) != painting_.end())
    return;
  if (painting_.size() >= kMaxXObjectNesting)
    RaiseTooDeep("form", name, length);
  painting_.push_back(form);
  try {
    RunInside(form->page(), form->resources(), [&] {
      // The form's clip: its BBox under its Matrix; the content applies the Matrix itself.
      const SMatrix keep = state_->ctm;
      SMatrix m;
      std::memcpy(m.m, form->matrix(), sizeof(m.m));
      state_->Concat(m);
      const SPDFRect& box = form->bbox();
      if (!box.IsZero())
        output_->ClipRect(box.x1, box.y1, box.x2, box.y2);
      state_->ctm = keep;
    });
  } catch (...) {
    painting_.pop_back();
    throw;
  }
  painting_.pop_back();
}

bool TContentInterpreter::RunCharProc(SCharProc* procedure,
                                      const SMatrix& matrix,
                                      TPageResources* glyph_resources) {
  if (procedure->page == nullptr || painting_.size() >= kMaxXObjectNesting)
    return true;
  painting_.push_back(nullptr);
  bool ran = true;
  try {
    RunInside(
        procedure->page, glyph_resources != nullptr ? glyph_resources : resources(),
        [&] {
          state_->ctm = matrix;
          state_->path.Clear();
        },
        [&] { ran = procedure->Draw(this); });
  } catch (...) {
    painting_.pop_back();
    throw;
  }
  painting_.pop_back();
  return ran;
}

void TContentInterpreter::PaintXObject(const char* name, size_t length) {
  TPageResources* res = resources();
  if (res == nullptr)
    RaiseUnknownXObject(name, length);
  if (TXImage* image = res->FindImage(name, length)) {
    if (painting_.size() >= kMaxXObjectNesting)
      RaiseTooDeep("image", name, length);
    output_->FDrawImage(image);
    NoteImageDamage(*image, "image '" + std::string(name, length) + "'");
    return;
  }
  if (TXForm* form = res->FindForm(name, length)) {
    RunForm(form, name, length);
    return;
  }
  // PostScript XObjects draw nothing; an image that could not be read fails the operator
  // with the reason, any other name as unknown.
  if (res->FindPSObject(name, length))
    return;
  res->RaiseImageFailure(name, length);
  RaiseUnknownXObject(name, length);
}

void TContentInterpreter::NoteImageDamage(const TXImage& image, const std::string& where) {
  const TXImage* parts[] = {&image, image.soft_mask(), image.stencil_mask()};
  for (const TXImage* part : parts) {
    if (part != nullptr && part->damage() != nullptr) {
      NotePageDamage(part == &image ? where : where + "'s mask", part->damage());
      return;
    }
  }
}

void TContentInterpreter::SetInlineDict(SDictObj* dict) {
  ReleaseObject(reinterpret_cast<SPDFObject**>(&inline_dict_));
  if (dict != nullptr)
    dict->AddRef();
  inline_dict_ = dict;
}

void TContentInterpreter::DrawInlineImage() {
  TPage* p = page();
  if (inline_dict_ == nullptr || p == nullptr || p->inline_data() == nullptr)
    return;
  TPageResources* res = resources();
  auto* image = new SInlineImage(document_);
  try {
    image->ReadDictionary(inline_dict_, res != nullptr ? res->color_spaces() : nullptr);
    const SStringObj* data = p->inline_data();
    image->SetRawData(nullptr, data->data, data->length);
    output_->FDrawImage(image);
    NoteImageDamage(*image, "inline image");
  } catch (...) {
    delete image;
    throw;
  }
  delete image;
}

// ---- operator handlers ----

namespace {

TContentInterpreter& I(void* self) {
  return *static_cast<TContentInterpreter*>(self);
}
TInstruction& Ops(void* operands) {
  return *static_cast<TInstruction*>(operands);
}
TGraphicsState& GS(void* self) {
  return *I(self).state();
}
void Num(void* self, void* ops) {
  I(self).FReadNumArgs(&Ops(ops));
}
float A(void* self, int i) {
  return I(self).arg(i);
}
int32_t IntArg(void* self, int i) {
  return SaturateInt(double(A(self, i)));
}

// A name or string operand's bytes (25 for anything else).
const uint8_t* TextOperand(void* ops, uint32_t index, uint32_t* length) {
  TInstruction& in = Ops(ops);
  if (index >= in.operands.size())
    RaisePDFError(25, "TInterpreter");
  const SPDFObject* o = in.operands[index];
  if (o->type != kObjName && o->type != kObjKeyword && o->type != kObjString &&
      o->type != kObjHexString)
    RaisePDFError(25, "TInterpreter");
  const auto* s = static_cast<const SStringObj*>(o);
  *length = s->length;
  return s->data;
}

}  // namespace

void TContentInterpreter::ApplyPendingClip() {
  if (pending_clip_ == 0)
    return;
  const bool even_odd = pending_clip_ == 2;
  pending_clip_ = 0;
  const size_t subpaths = state_->path.subpaths().size();
  CountWork(kClipWork + kPaintedSubPathWork * (subpaths > 1 ? subpaths - 1 : 0));
  SetPolyFillMode(output_->dc(), even_odd ? ALTERNATE : WINDING);
  output_->StrokePath();
}

namespace {

void PaintPath(void* self, int how, bool even_odd, bool close) {
  TGraphicsState& gs = GS(self);
  if (close)
    gs.path.ClosePath();
  // Pattern colours are not drawn: the other half of the operator is painted, then the
  // operator fails so that the page reports what it left out.
  const int wanted = how;
  if (gs.stroke_pattern)
    how &= ~1;
  if (gs.fill_pattern)
    how &= ~2;
  if (how != 0) {
    TOutputDev* out = I(self).output();
    gs.path.FinishCurrent();
    const size_t subpaths = gs.path.subpaths().size();
    I(self).CountWork(kPaintedSubPathWork * (subpaths > 1 ? subpaths - 1 : 0));
    if (out->FDrawPath(how == 2))
      out->Paint(how, even_odd);
  }
  I(self).ApplyPendingClip();
  gs.path.Clear();
  if (how != wanted)
    RaisePDFError(41, "TInterpreter::PaintPath (pattern colour)");
}

// Text drawn in a pattern colour is left out by the text drawer (it only advances); the
// operator then fails so that the page reports it.
void CheckTextPattern(void* self) {
  const TGraphicsState& gs = GS(self);
  const int mode = gs.text.render_mode;
  const bool stroke_text = mode == 1 || mode == 5;
  const bool patterned = stroke_text ? gs.stroke_pattern : gs.fill_pattern;
  if (patterned && mode != 3 && mode != 7)
    RaisePDFError(41, "TInterpreter::ShowText (pattern colour)");
}

void ShowString(void* self, const SPDFObject* o) {
  if (o->type != kObjString && o->type != kObjHexString)
    RaisePDFError(25, "TInterpreter::Tj");
  const auto* s = static_cast<const SStringObj*>(o);
  I(self).CountWork(kShownByteWork * s->length);
  float extent[2] = {};
  TOutputDev* out = I(self).output();
  out->PaintText([&] {
    out->text_drawer()->ShowText(s->data, s->length, s->from_hex || o->type == kObjHexString,
                                 extent);
  });
  CheckTextPattern(self);
}

void NextLine(void* self) {
  TGraphicsState& gs = GS(self);
  gs.MoveTextLine(0, -gs.text.leading);
}

void SetColourComponents(void* self, void* ops, bool stroke) {
  TInstruction& in = Ops(ops);
  const uint32_t n = in.operands.size();
  if (n > 15)
    RaisePDFError(81, "TInterpreter::FReadNumArgs");
  float v[15] = {};
  int count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const SPDFObject* o = in.operands[i];
    if (o->type == kObjInt || o->type == kObjInt64 || o->type == kObjReal)
      v[count++] = GetRealObj(o);
  }
  TGraphicsState& gs = GS(self);
  if (stroke)
    gs.stroke.SetFromSpace(gs.stroke_space, v, count, gs.intent);
  else
    gs.fill.SetFromSpace(gs.fill_space, v, count, gs.intent);
}

void SetColourSpace(void* self, void* ops, bool stroke) {
  uint32_t length = 0;
  const uint8_t* text = TextOperand(ops, 0, &length);
  const std::string_view name(reinterpret_cast<const char*>(text), length);
  const TColorSpace* space = nullptr;
  if (name == "DeviceGray" || name == "G")
    space = DeviceColorSpace(kCsDeviceGray);
  else if (name == "DeviceRGB" || name == "RGB")
    space = DeviceColorSpace(kCsDeviceRGB);
  else if (name == "DeviceCMYK" || name == "CMYK")
    space = DeviceColorSpace(kCsDeviceCMYK);
  else if (name != "Pattern") {
    TPageResources* res = I(self).resources();
    space = res != nullptr ? res->color_spaces()->Find(name.data(), name.size()) : nullptr;
    if (space == nullptr)
      RaisePDFError(64, "TInterpreter::SetColorSpaceByName");
  }
  if (space == nullptr || space->family() == kCsPattern) {
    // Patterns are not drawn: what they would paint stays unpainted; the colour stays.
    (stroke ? GS(self).stroke_pattern : GS(self).fill_pattern) = true;
    return;
  }
  if (stroke)
    GS(self).SetStrokeColorSpace(space);
  else
    GS(self).SetFillColorSpace(space);
}

void ShowTextItems(void* self, void* ops) {
  TInstruction& in = Ops(ops);
  if (in.operands.size() == 0)
    return;
  const SPDFObject* o = in.operands[0];
  if (o->type != kObjArray)
    RaisePDFError(25, "TInterpreter::TJ");
  // Each item costs a step, each byte shown its glyph's work, charged before any is drawn.
  uint64_t work = 0;
  for (const SPDFObject* item : static_cast<const SArrayObj*>(o)->items)
    if (item != nullptr)
      work += 1 + (item->type == kObjString || item->type == kObjHexString
                       ? kShownByteWork * static_cast<const SStringObj*>(item)->length
                       : 0);
  I(self).CountWork(work);
  TGraphicsState& gs = GS(self);
  TTextDrawer* drawer = I(self).output()->text_drawer();
  I(self).output()->PaintText([&] {
    for (const SPDFObject* item : static_cast<const SArrayObj*>(o)->items) {
      if (item == nullptr)
        continue;
      if (item->type == kObjInt || item->type == kObjInt64 || item->type == kObjReal) {
        gs.pending_tj -= GetRealObj(item) / 1000.0f;
      } else if (item->type == kObjString || item->type == kObjHexString) {
        const auto* s = static_cast<const SStringObj*>(item);
        float extent[2] = {};
        // The extent (the offset included) has advanced the text matrix.
        drawer->ShowText(s->data, s->length, s->from_hex || item->type == kObjHexString, extent);
        gs.pending_tj = 0;
      }
    }
  });
  // A trailing offset still moves the text position: down or up in vertical writing.
  if (gs.pending_tj != 0) {
    const float offset = gs.pending_tj * gs.text.font_size;
    if (drawer != nullptr && drawer->VerticalWriting())
      gs.AdvanceTextMatrix(0, offset);
    else
      gs.AdvanceTextMatrix(offset, 0);
  }
  gs.pending_tj = 0;
  CheckTextPattern(self);
}

void SetMatrix(SMatrix* m, void* self) {
  for (int i = 0; i < 6; ++i)
    m->m[i] = A(self, i);
}

// Operators in table order.
void OpDoubleQuote(void* s, void* o) {
  Num(s, o);
  GS(s).text.word_spacing = A(s, 0);
  GS(s).text.char_spacing = A(s, 1);
  NextLine(s);
  if (Ops(o).operands.size() >= 3)
    ShowString(s, Ops(o).operands[2]);
}
void OpQuote(void* s, void* o) {
  NextLine(s);
  ShowString(s, Ops(o).operands[0]);
}
void OpB(void* s, void*) {
  PaintPath(s, 3, false, false);
}
void OpF(void* s, void*) {
  PaintPath(s, 2, false, false);
}
void OpG(void* s, void* o) {
  Num(s, o);
  GS(s).stroke_pattern = false;
  GS(s).stroke_space = DeviceColorSpace(kCsDeviceGray);
  GS(s).stroke.SetGray(A(s, 0));
}
void OpJ(void* s, void* o) {
  Num(s, o);
  GS(s).SetLineCap(IntArg(s, 0));
}
void OpK(void* s, void* o) {
  Num(s, o);
  GS(s).stroke_pattern = false;
  GS(s).stroke_space = DeviceColorSpace(kCsDeviceCMYK);
  const float v[4] = {A(s, 0), A(s, 1), A(s, 2), A(s, 3)};
  GS(s).stroke.SetFromSpace(GS(s).stroke_space, v, 4, GS(s).intent);
}
void OpM(void* s, void* o) {
  Num(s, o);
  GS(s).SetMiterLimit(A(s, 0));
}
void OpQ(void* s, void*) {
  if (!I(s).CanRestore()) {
    I(s).NoteOperatorRefused(32, "TInterpreter::Q", "operator 'Q'");
    return;
  }
  I(s).Restore();
}
void OpS(void* s, void*) {
  PaintPath(s, 1, false, false);
}
void OpW(void* s, void*) {
  I(s).MarkClip(false);
}
void OpWStar(void* s, void*) {
  I(s).MarkClip(true);
}
void Opb(void* s, void*) {
  PaintPath(s, 3, false, true);
}
void Opc(void* s, void* o) {
  Num(s, o);
  GS(s).path.CurveTo(A(s, 0), A(s, 1), A(s, 2), A(s, 3), A(s, 4), A(s, 5));
}
void Opd(void* s, void* o) {
  Num(s, o);
  TInstruction& in = Ops(o);
  if (in.operands[0]->type != kObjArray)
    RaisePDFError(25, "TGraphicsState::TreatDashPattern");
  SDashRec& dash = GS(s).dash;
  dash.Free();
  auto* array = static_cast<SArrayObj*>(in.operands[0]);
  array->AddRef();
  dash.items = array;
  dash.phase = A(s, 1);
  dash.Recompute();
}
void Opf(void* s, void*) {
  PaintPath(s, 2, false, false);
}
void Opg(void* s, void* o) {
  Num(s, o);
  GS(s).fill_pattern = false;
  GS(s).fill_space = DeviceColorSpace(kCsDeviceGray);
  GS(s).fill.SetGray(A(s, 0));
}
void Oph(void* s, void*) {
  GS(s).path.ClosePath();
}
void Opi(void* s, void* o) {
  Num(s, o);
  GS(s).flatness = A(s, 0);
}
void Opj(void* s, void* o) {
  Num(s, o);
  GS(s).SetLineJoin(IntArg(s, 0));
}
void Opk(void* s, void* o) {
  Num(s, o);
  GS(s).fill_pattern = false;
  GS(s).fill_space = DeviceColorSpace(kCsDeviceCMYK);
  const float v[4] = {A(s, 0), A(s, 1), A(s, 2), A(s, 3)};
  GS(s).fill.SetFromSpace(GS(s).fill_space, v, 4, GS(s).intent);
}
void Opl(void* s, void* o) {
  Num(s, o);
  GS(s).path.LineTo(A(s, 0), A(s, 1));
}
void Opm(void* s, void* o) {
  Num(s, o);
  I(s).CountWork(kSubPathWork);
  GS(s).path.MoveTo(A(s, 0), A(s, 1));
}
void Opn(void* s, void*) {
  I(s).ApplyPendingClip();
  GS(s).path.Clear();
}
void Opq(void* s, void*) {
  if (!I(s).CanSave()) {
    I(s).NoteOperatorRefused(32, "TInterpreter::q", "operator 'q'");
    return;
  }
  I(s).Save();
}
void Ops_(void* s, void*) {
  PaintPath(s, 1, false, true);
}
void Opv(void* s, void* o) {
  Num(s, o);
  GS(s).path.CurveToV(A(s, 0), A(s, 1), A(s, 2), A(s, 3));
}
void Opw(void* s, void* o) {
  Num(s, o);
  GS(s).SetLineWidth(A(s, 0));
}
void Opy(void* s, void* o) {
  Num(s, o);
  GS(s).path.CurveToY(A(s, 0), A(s, 1), A(s, 2), A(s, 3));
}
void OpBStar(void* s, void*) {
  PaintPath(s, 3, true, false);
}
void OpTStar(void* s, void*) {
  NextLine(s);
}
void OpbStar(void* s, void*) {
  PaintPath(s, 3, true, true);
}
void OpfStar(void* s, void*) {
  PaintPath(s, 2, true, false);
}
void Opd0(void* s, void* o) {
  Num(s, o);
}
void Opd1(void* s, void* o) {
  Num(s, o);
  for (int i = 0; i < 4; ++i)
    I(s).output()->glyph_box[i] = A(s, 2 + i);
}
void OpSC(void* s, void* o) {
  SetColourComponents(s, o, true);
}
void OpNone(void*, void*) {}
void Opsh(void*, void*) {
  // Shadings are not drawn: the operator fails so that the page reports it.
  RaisePDFError(41, "TInterpreter::sh");
}
void OpTD(void* s, void* o) {
  Num(s, o);
  GS(s).text.leading = -A(s, 1);
  GS(s).MoveTextLine(A(s, 0), A(s, 1));
}
void OpRG(void* s, void* o) {
  Num(s, o);
  GS(s).stroke_pattern = false;
  GS(s).stroke_space = DeviceColorSpace(kCsDeviceRGB);
  GS(s).stroke.SetRGB(A(s, 0), A(s, 1), A(s, 2));
}
void OpBI(void* s, void* o) {
  TInstruction& in = Ops(o);
  SDictObj* dict = nullptr;
  if (in.operands.size() == 1 && in.operands[0]->type == kObjDict)
    dict = static_cast<SDictObj*>(in.operands[0]);
  I(s).SetInlineDict(dict);
}
void OpEI(void* s, void*) {
  I(s).DrawInlineImage();
}
void OpTJ(void* s, void* o) {
  ShowTextItems(s, o);
}
void OpTL(void* s, void* o) {
  Num(s, o);
  GS(s).text.leading = A(s, 0);
}
void OpCS(void* s, void* o) {
  SetColourSpace(s, o, true);
}
void OpBT(void* s, void*) {
  GS(s).SetTextMatrix(SMatrix());
}
void OpTc(void* s, void* o) {
  Num(s, o);
  GS(s).text.char_spacing = A(s, 0);
}
void Opsc(void* s, void* o) {
  SetColourComponents(s, o, false);
}
void OpTd(void* s, void* o) {
  Num(s, o);
  GS(s).MoveTextLine(A(s, 0), A(s, 1));
}
void Opre(void* s, void* o) {
  Num(s, o);
  I(s).CountWork(kSubPathWork);
  GS(s).path.Rectangle(A(s, 0), A(s, 1), A(s, 2), A(s, 3));
}
void OpTf(void* s, void* o) {
  Num(s, o);
  uint32_t length = 0;
  const uint8_t* name = TextOperand(o, 0, &length);
  I(s).output()->text_drawer()->SelectFont(I(s).resources(), reinterpret_cast<const char*>(name),
                                           length, A(s, 1));
}
void Oprg(void* s, void* o) {
  Num(s, o);
  GS(s).fill_pattern = false;
  GS(s).fill_space = DeviceColorSpace(kCsDeviceRGB);
  GS(s).fill.SetRGB(A(s, 0), A(s, 1), A(s, 2));
}
void Opri(void* s, void* o) {
  uint32_t length = 0;
  const uint8_t* name = TextOperand(o, 0, &length);
  int32_t intent = 2;  // unknown intents are relative colorimetric
  if (length > 0) {
    switch (name[0]) {
      case 'P':
        intent = 1;
        break;
      case 'S':
        intent = 3;
        break;
      case 'A':
        intent = 4;
        break;
      default:
        break;
    }
  }
  GS(s).intent = intent;
}
void OpTj(void* s, void* o) {
  ShowString(s, Ops(o).operands[0]);
}
void OpTm(void* s, void* o) {
  Num(s, o);
  SMatrix m;
  SetMatrix(&m, s);
  GS(s).SetTextMatrix(m);
}
void Opcm(void* s, void* o) {
  Num(s, o);
  SMatrix m;
  SetMatrix(&m, s);
  GS(s).Concat(m);
}
void OpDo(void* s, void* o) {
  uint32_t length = 0;
  const uint8_t* name = TextOperand(o, 0, &length);
  I(s).PaintXObject(reinterpret_cast<const char*>(name), length);
}
void OpTr(void* s, void* o) {
  Num(s, o);
  GS(s).text.render_mode = IntArg(s, 0);
}
void OpTs(void* s, void* o) {
  Num(s, o);
  GS(s).text.rise = A(s, 0);
}
void Opcs(void* s, void* o) {
  SetColourSpace(s, o, false);
}
void OpTw(void* s, void* o) {
  Num(s, o);
  GS(s).text.word_spacing = A(s, 0);
}
void OpTz(void* s, void* o) {
  Num(s, o);
  GS(s).text.scaling = A(s, 0);
}
void Opgs(void* s, void* o) {
  // A parameter dictionary sets the line attributes, the dash and the constant alphas.
  uint32_t length = 0;
  const uint8_t* name = TextOperand(o, 0, &length);
  TPageResources* res = I(s).resources();
  if (res == nullptr || name == nullptr)
    return;
  if (const SExtGState* preset = res->FindExtGState(reinterpret_cast<const char*>(name), length))
    GS(s).Apply(*preset);
}

constexpr OperatorHandler kHandlers[kOperatorCount] = {
    OpDoubleQuote, OpQuote, OpB,     OpF,    OpG,    OpJ,  OpK,    OpM,    OpQ,     OpS,
    OpW,           Opb,     Opc,     Opd,    Opf,    Opg,  Oph,    Opi,    Opj,     Opk,
    Opl,           Opm,     Opn,     Opq,    Ops_,   Opv,  Opw,    Opy,    OpBStar, OpTStar,
    OpWStar,       OpbStar, OpfStar, Opd0,   Opd1,   OpSC, OpNone, OpTD,   OpRG,    OpBI,
    OpEI,          OpTJ,    OpTL,    OpNone, OpNone, OpCS, OpBT,   OpNone, OpNone,  OpNone,
    OpTc,          Opsc,    OpTd,    Opre,   OpTf,   Oprg, Opsh,   Opri,   OpTj,    OpTm,
    Opcm,          OpDo,    OpTr,    OpTs,   Opcs,   Opgs, OpTw,   OpTz,   OpNone,  OpNone,
    OpNone,        OpSC,    Opsc,
};

TInterpreter* MakeInterpreter(TPDFDoc* document) {
  return new TContentInterpreter(document);
}

}  // namespace

void BindContentInterpreter() {
  BindOperatorHandlers(kHandlers);
  RegisterInterpreterFactory(MakeInterpreter);
}

}  // namespace pdf
