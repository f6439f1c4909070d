// Pictures, image lists and timers.
#pragma once

#include <vector>

#include "platform/vcl/Controls.h"

namespace vcl {

// A 32-bit top-down bitmap of the given size filled with `color`; the caller deletes it.
HBITMAP CreatePictureBitmap(int width, int height, COLORREF color);

// Pictures of one size, drawn by index.
class TImageList : public TComponent {
 public:
  TImageList(TComponent* owner, int width, int height);
  ~TImageList() override;
  int Width() const { return width_; }
  int Height() const { return height_; }
  int Count() const { return static_cast<int>(images_.size()); }
  // Adds a copy of the bitmap's top-left Width × Height pixels; the index.
  int Add(HBITMAP bitmap);
  // Draws picture `index` at (x, y); false for an index out of range.
  bool Draw(HDC dc, int x, int y, int index) const;

 private:
  int width_, height_;
  std::vector<HBITMAP> images_;
};

// A picture control: its picture is drawn at the top left, centred, or stretched.
class TImage : public TControl {
 public:
  TImage(TComponent* owner, TWinControl* parent);
  ~TImage() override;
  bool Center = false;
  bool Stretch = false;
  // Takes ownership of the bitmap (null clears the picture).
  void SetPicture(HBITMAP bitmap);
  HBITMAP Picture() const { return picture_; }
  // A device context over the picture, made the control's size when it has none; what is
  // drawn shows at the next repaint.
  HDC Canvas();

 protected:
  void Paint(HDC dc, const RECT& client) override;

 private:
  HBITMAP picture_ = nullptr;
  HDC canvas_ = nullptr;
  HGDIOBJ canvas_old_ = nullptr;
  void ReleaseCanvas();
};

// OnTimer every Interval milliseconds while Enabled, from the thread's message loop.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  UINT Interval() const { return interval_; }
  void SetInterval(UINT ms);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  TNotifyEvent OnTimer;

 private:
  void Update();
  static void Fire(HWND, UINT, UINT_PTR id, DWORD);
  UINT interval_ = 1000;
  bool enabled_ = true;
  UINT_PTR id_ = 0;
};

}  // namespace vcl
