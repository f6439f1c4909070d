/*
 * Draws pictures through GDI memory contexts and runs thread timers that call back into
 * components. Image lists keep copies of the bitmaps they are given, while an image control owns
 * the very bitmap it is handed and may keep a context open over it between calls. Timers share one
 * locked map from system timer id to component, because the system callback receives only the id.
 */
#include "platform/vcl/ExtCtrls.h"

#include <map>
#include <mutex>

#include "platform/kernel/Message.h"
#include "platform/vcl/Forms.h"

namespace vcl {

namespace {

BITMAP SizeOf(HBITMAP bitmap) {
  BITMAP info{};
  GetObjectW(bitmap, sizeof info, &info);
  return info;
}

std::mutex& TimerLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::map<UINT_PTR, TTimer*>& Timers() {
  static auto* timers = new std::map<UINT_PTR, TTimer*>;
  return *timers;
}

}  // namespace

HBITMAP CreatePictureBitmap(int width, int height, COLORREF color) {
  HBITMAP bitmap = CreateBitmap(std::max(1, width), std::max(1, height), 1, 32, nullptr);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT all{0, 0, width, height};
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  // The bitmap is deselected before it is returned, since GDI lets a bitmap be selected into only
  // one context at a time.
  SelectObject(dc, old);
  DeleteDC(dc);
  return bitmap;
}

// TImageList.

TImageList::TImageList(TComponent* owner, int width, int height)
    : TComponent(owner), width_(width), height_(height) {}

TImageList::~TImageList() {
  for (HBITMAP image : images_)
    DeleteObject(image);
}

// The caller keeps its own bitmap, which must not be selected into another context during the
// call.
int TImageList::Add(HBITMAP bitmap) {
  HBITMAP copy = CreatePictureBitmap(width_, height_, RGB(0, 0, 0));
  HDC src = CreateCompatibleDC(nullptr);
  HDC dst = CreateCompatibleDC(nullptr);
  HGDIOBJ old_src = SelectObject(src, bitmap);
  HGDIOBJ old_dst = SelectObject(dst, copy);
  BitBlt(dst, 0, 0, width_, height_, src, 0, 0, SRCCOPY);
  SelectObject(src, old_src);
  SelectObject(dst, old_dst);
  DeleteDC(src);
  DeleteDC(dst);
  images_.push_back(copy);
  return Count() - 1;
}

bool TImageList::Draw(HDC dc, int x, int y, int index) const {
  if (index < 0 || index >= Count())
    return false;
  HDC src = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(src, images_[static_cast<size_t>(index)]);
  BitBlt(dc, x, y, width_, height_, src, 0, 0, SRCCOPY);
  SelectObject(src, old);
  DeleteDC(src);
  return true;
}

// TImage.

TImage::TImage(TComponent* owner, TWinControl* parent) : TControl(owner, parent) {
  CreateHandle(VclWindowClass(u"TImage"), WS_VISIBLE, 0);
}

TImage::~TImage() {
  ReleaseCanvas();
  if (picture_)
    DeleteObject(picture_);
}

// Puts the original bitmap back before deleting the context, because GDI does not delete a bitmap
// that is still selected. It therefore has to run before picture_ is deleted or replaced.
void TImage::ReleaseCanvas() {
  if (canvas_) {
    SelectObject(canvas_, canvas_old_);
    DeleteDC(canvas_);
    canvas_ = nullptr;
  }
}

void TImage::SetPicture(HBITMAP bitmap) {
  ReleaseCanvas();
  // Setting the bitmap already held keeps it alive.
  if (picture_ && picture_ != bitmap)
    DeleteObject(picture_);
  picture_ = bitmap;
  Repaint();
}

// The context belongs to the control: callers must not delete it, and it is valid only until the
// next SetPicture or the control's destruction.
HDC TImage::Canvas() {
  if (!picture_)
    picture_ = CreatePictureBitmap(Width(), Height(), ColorToRGB(Color));
  if (!canvas_) {
    canvas_ = CreateCompatibleDC(nullptr);
    canvas_old_ = SelectObject(canvas_, picture_);
  }
  return canvas_;
}

void TImage::Paint(HDC dc, const RECT& client) {
  if (!picture_)
    return;
  BITMAP size = SizeOf(picture_);
  // An open canvas already has the picture selected, so it serves as the source; otherwise a
  // temporary context is made and removed below.
  HDC src = canvas_ ? canvas_ : CreateCompatibleDC(nullptr);
  HGDIOBJ old = canvas_ ? nullptr : SelectObject(src, picture_);
  if (Stretch) {
    StretchBlt(dc, 0, 0, client.right, client.bottom, src, 0, 0, size.bmWidth, size.bmHeight,
               SRCCOPY);
  } else {
    // The offset goes negative for a larger picture: a client 100 wide and a picture 160 wide give
    // -30, which crops both sides equally.
    int x = Center ? (client.right - size.bmWidth) / 2 : 0;
    int y = Center ? (client.bottom - size.bmHeight) / 2 : 0;
    BitBlt(dc, x, y, size.bmWidth, size.bmHeight, src, 0, 0, SRCCOPY);
  }
  if (!canvas_) {
    SelectObject(src, old);
    DeleteDC(src);
  }
}

// TTimer.

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  Update();
}

TTimer::~TTimer() {
  enabled_ = false;
  Update();
}

void TTimer::SetInterval(UINT ms) {
  interval_ = ms;
  Update();
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Update();
}

// Restarts from scratch on every change, so setting the interval also begins a new period. An
// interval of 0 leaves the timer stopped.
void TTimer::Update() {
  std::lock_guard<std::mutex> guard(TimerLock());
  if (id_) {
    KillTimer(nullptr, id_);
    Timers().erase(id_);
    id_ = 0;
  }
  if (enabled_ && interval_ > 0) {
    id_ = SetTimer(nullptr, 0, interval_, &TTimer::Fire);
    if (id_)
      Timers()[id_] = this;
  }
}

void TTimer::Fire(HWND, UINT, UINT_PTR id, DWORD) {
  TTimer* timer = nullptr;
  {
    std::lock_guard<std::mutex> guard(TimerLock());
    auto it = Timers().find(id);
    if (it != Timers().end())
      timer = it->second;
  }
  // The lock is released by now because the handler may call SetInterval or SetEnabled, which take
  // the same non-recursive mutex. An id no longer in the map, from a tick queued before KillTimer,
  // finds no timer and is ignored.
  if (timer && timer->enabled_ && timer->OnTimer) {
    try {
      timer->OnTimer(timer);
    } catch (const Exception& error) {
      Application().HandleException(timer, error);
    }
  }
}

}  // namespace vcl
