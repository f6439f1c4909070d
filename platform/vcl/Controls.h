// The component core of the hot-folder programs' forms: components with an owner and a name,
// and controls that are USER windows. Every control owns one window with an id of its own and
// carries its component Name as the window property kNameProp, by which the scripted user
// finds it. Events are plain function objects.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/user/User.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"

namespace vcl {

class TComponent;
class TControl;
class TWinControl;

using TNotifyEvent = std::function<void(TObject* sender)>;
using TColor = COLORREF;

// System colours as VCL names them: a value with the high bit set names a system colour.
inline constexpr TColor clBtnFace = 0x80000000 | COLOR_BTNFACE;
inline constexpr TColor clWindow = 0x80000000 | COLOR_WINDOW;
inline constexpr TColor clWindowText = 0x80000000 | COLOR_WINDOWTEXT;
inline constexpr TColor clBtnShadow = 0x80000000 | COLOR_BTNSHADOW;
inline constexpr TColor clBlack = 0x000000, clWhite = 0xFFFFFF, clRed = 0x0000FF,
                        clGreen = 0x008000, clNavy = 0x800000, clMaroon = 0x000080,
                        clGray = 0x808080, clBlue = 0xFF0000;
// The RGB value of a colour, resolving system colours.
COLORREF ColorToRGB(TColor color);

// The window property that holds a control's component Name (a NUL-terminated UTF-16 text
// owned by the component).
inline constexpr char16_t kNameProp[] = u"VclComponentName";

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const String& Name() const { return name_; }
  virtual void SetName(const String& name);
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }
  // The owned component of that name (ignoring case), or null.
  TComponent* FindComponent(std::u16string_view name) const;
  int Tag = 0;

 protected:
  // Frees the owned components, the last created first.
  void DestroyComponents();

 private:
  TComponent* owner_;
  String name_;
  std::vector<TComponent*> components_;
  bool destroying_ = false;
};

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4 };

struct TFont {
  String Name = u"DejaVu Sans";
  int Height = -11;  // pixels; negative: character height, as LOGFONT has it
  TColor Color = clWindowText;
  unsigned Style = 0;
  // A font handle for these values; the caller deletes it.
  HFONT Create() const;
};

// A control: one USER window, created at construction inside the parent's window (top level
// without a parent).
class TControl : public TComponent {
 public:
  TControl(TComponent* owner, TWinControl* parent);
  ~TControl() override;

  HWND Handle() const { return handle_; }
  TWinControl* Parent() const { return parent_; }
  int Id() const { return id_; }
  void SetName(const String& name) override;

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetBounds(int left, int top, int width, int height);
  void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
  void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
  void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
  void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);

  String Caption() const;
  void SetCaption(const String& text);
  bool Visible() const;
  void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const;
  void SetEnabled(bool enabled);
  TFont& Font() { return font_; }
  TColor Color = clBtnFace;
  String Hint;
  // Repaints the control at once (the headless surface is drawn immediately).
  void Repaint();
  void Invalidate() { Repaint(); }

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;

  // The control whose window this is, or null.
  static TControl* FromHandle(HWND window);

 protected:
  // Creates the window; called by the constructors of the concrete controls.
  void CreateHandle(const char16_t* class_name, DWORD style, DWORD ex_style);
  // The control's own message handling; the default passes to the window class.
  virtual LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Inherited(UINT message, WPARAM wparam, LPARAM lparam);
  // Painting of the controls that draw themselves, on the window's surface.
  virtual void Paint(HDC dc, const RECT& client);
  // A command the window sent to its parent (BN_CLICKED, EN_CHANGE, ...).
  virtual void CommandNotify(WORD code);
  virtual void Click();
  void FillBackground(HDC dc, const RECT& rect, TColor color);
  void DrawCaption(HDC dc, RECT rect, UINT format, const String& text);

 private:
  friend LRESULT VclWindowProc(HWND, UINT, WPARAM, LPARAM);
  friend class TWinControl;
  HWND handle_ = nullptr;
  WNDPROC inherited_ = nullptr;
  TWinControl* parent_;
  int id_;
  TAlign align_ = TAlign::alNone;
  TFont font_;
};

// A control that holds controls: aligned children follow its size.
class TWinControl : public TControl {
 public:
  using TControl::TControl;
  ~TWinControl() override;
  // Lays out the aligned children: top and bottom first, then left and right, then client.
  void Realign();

 protected:
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  friend class TControl;
  std::vector<TControl*> children_;
};

// The window class the self-drawn controls and forms share; registered once per name.
const char16_t* VclWindowClass(const char16_t* name);

}  // namespace vcl
