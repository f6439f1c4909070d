// The page interpreter: runs the content operators over the graphics state and draws through
// the GDI output device. One per read document, made by the registered factory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/core/content/Interpreter.h"
#include "pdf/render/content/GraphicsState.h"

namespace pdf {

class SDictObj;
class SPDFObject;
class TObjectVector;
class TOutputDev;
struct SCharProc;
class TPage;
class TPageResources;
class TXForm;
class TXImage;

// Limits of one page: saved states (q) and nested XObject paints (Do).
inline constexpr size_t kMaxSavedStates = 1024;
inline constexpr size_t kMaxXObjectNesting = 16;

class TContentInterpreter : public TInterpreter {
 public:
  explicit TContentInterpreter(TPDFDoc* document);
  ~TContentInterpreter() override;
  TContentInterpreter(const TContentInterpreter&) = delete;
  TContentInterpreter& operator=(const TContentInterpreter&) = delete;

  void SetOutDev(HDC__* dc,
                 const SPDFRect& media_box,
                 const SPDFRect& crop_box,
                 int32_t rotate,
                 void** bits,
                 int* bits_size,
                 int size[2],
                 glib::ImageDataExchange* target) override;
  void ResetOutputDev() override;
  void ResetGraphicsState() override;
  void CallHandler(const SOperator* entry, TInstruction* instruction) override;
  void FreeLists() override;
  int32_t RenderingIntent() const override { return state_->intent; }

  // Copies the numeric operands into the buffer (81 for more than 15); others leave their
  // slot as it was.
  void FReadNumArgs(const TInstruction* instruction);
  float arg(int i) const { return args_[i]; }

  // q and Q.
  void Save();
  void Restore();
  // Whether Save and Restore would succeed (q and Q refuse without raising otherwise).
  bool CanSave() const { return saved_.size() < kMaxSavedStates; }
  bool CanRestore() const { return saved_.size() > base_depth_; }
  // Do: an image, a form (run inside q/Q, clipped to its BBox) or nothing.
  void PaintXObject(const char* name, size_t length);
  // A Type 3 glyph procedure under the glyph's matrix, inside a save of its own, with the
  // font's resources (null: those of the content being run). False when the procedure's
  // recursion guard refused it (it is already being drawn).
  bool RunCharProc(SCharProc* procedure, const SMatrix& matrix, TPageResources* resources);
  // EI: the inline image that BI delivered.
  void DrawInlineImage();
  void SetInlineDict(SDictObj* dict);
  // The resources of the content being run (the page's, or a form's).
  TPageResources* resources() const;
  TPage* page() const { return pages_.empty() ? nullptr : pages_.back(); }

  TPDFDoc* document() const { return document_; }
  TOutputDev* output() const { return output_; }
  TGraphicsState* state() const { return state_; }
  size_t saved_count() const { return saved_.size(); }
  // W and W* mark the path to clip by; the next painting operator (n too) clips by the path
  // it ends, whether the W came before or after the path was built.
  void MarkClip(bool even_odd) { pending_clip_ = even_odd ? 2 : 1; }
  // The marked clip, if any, by the current path; the mark is spent.
  void ApplyPendingClip();

 private:
  struct SRun {
    TPage* page;
    TPageResources* resources;
  };
  // Notes the page damage of an image drawn from damaged data (its own or a mask's); `where`
  // names it in the message.
  void NoteImageDamage(const TXImage& image, const std::string& where);
  // `name` names the form in the content that paints it, for the messages.
  void RunForm(TXForm* form, const char* name, size_t length);
  // Runs a content inside q/Q: `prepare` sets the state up after the save, `run` runs it
  // (the page's own Run when not given).
  template <typename Prepare>
  void RunInside(TPage* page, TPageResources* resources, Prepare prepare);
  template <typename Prepare, typename Run>
  void RunInside(TPage* page, TPageResources* resources, Prepare prepare, Run run);

  TOutputDev* output_ = nullptr;
  TGraphicsState* state_ = nullptr;
  std::vector<TGraphicsState*> saved_;
  float args_[15] = {};
  TPDFDoc* document_;
  SDictObj* inline_dict_ = nullptr;
  std::vector<TPage*> pages_;
  std::vector<TPageResources*> resources_;
  std::vector<const TXForm*> painting_;
  // Q may not pop states saved outside the form being run.
  size_t base_depth_ = 0;
  int pending_clip_ = 0;  // 0 none, 1 nonzero winding, 2 even-odd
};

// Registers the factory and binds the operator handlers.
void BindContentInterpreter();

}  // namespace pdf
