/*
 * Draws the processor's pictures with GDI calls instead of loading them, and builds the splash
 * form around one of them. Each drawing selects its bitmap into a memory DC, paints, and selects
 * the old objects back before anything is deleted. The splash form ties the hourglass cursor to
 * its own lifetime.
 */
#include "hotfolder/processor/forms/Splash.h"

#include "platform/gdi/UserDraw.h"

namespace sg {

namespace {

void Fill(HDC dc, int left, int top, int right, int bottom, COLORREF color) {
  RECT r{left, top, right, bottom};
  HBRUSH brush = CreateSolidBrush(color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

}  // namespace

HBITMAP CreateProductPicture(int width, int height) {
  HBITMAP picture = vcl::CreatePictureBitmap(width, height, RGB(24, 58, 112));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, picture);
  // Water in bands below, the gate's posts and boards above.
  const int water = height * 2 / 3;
  // The last band may run past the bottom edge, where GDI clips it: at height 156 the bands start
  // at 104 and the ninth covers 152 to 158.
  for (int y = water, band = 0; y < height; y += 6, ++band)
    Fill(dc, 0, y, width, y + 6, band % 2 ? RGB(40, 110, 170) : RGB(60, 140, 200));
  const int post = std::max(4, width / 12);
  // For width 104 the posts are 8 wide and stand at 13, 47 and 81.
  for (int x = width / 8; x + post < width; x += width / 3)
    Fill(dc, x, height / 6, x + post, water + 4, RGB(200, 200, 210));
  // Drawn after the posts, so the boards cross in front of them.
  for (int y = height / 4; y < water - 4; y += 10)
    Fill(dc, width / 8, y, width - width / 8, y + 5, RGB(150, 110, 60));
  SelectObject(dc, old);
  DeleteDC(dc);
  return picture;
}

void AddStatusPictures(vcl::TImageList& list) {
  // The position in this table is the picture's index in the list, so a colour inserted in the
  // middle would shift the ones after it.
  static const COLORREF kColors[] = {RGB(128, 128, 128), RGB(0, 170, 0),   RGB(0, 96, 0),
                                     RGB(230, 200, 0),   RGB(240, 120, 0), RGB(210, 0, 0)};
  for (COLORREF color : kColors) {
    HBITMAP picture =
        vcl::CreatePictureBitmap(list.Width(), list.Height(), vcl::ColorToRGB(vcl::clBtnFace));
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old_bitmap = SelectObject(dc, picture);
    HBRUSH brush = CreateSolidBrush(color);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    HPEN pen = CreatePen(0, 1, RGB(0, 0, 0));
    HGDIOBJ old_pen = SelectObject(dc, pen);
    Ellipse(dc, 0, 0, list.Width(), list.Height());
    SelectObject(dc, old_pen);
    SelectObject(dc, old_brush);
    SelectObject(dc, old_bitmap);
    DeleteObject(pen);
    DeleteObject(brush);
    DeleteDC(dc);
    list.Add(picture);
    // The bitmap goes right after Add, so the list must not depend on this handle.
    DeleteObject(picture);
  }
}

Tform_Splash::Tform_Splash(vcl::TComponent* owner)
    : vcl::TForm(owner, u"Tform_Splash", vcl::TFormBorderStyle::bsNone) {
  SetName(u"form_Splash");
  Position = vcl::TPosition::poScreenCenter;
  SetClientSize(165, 210);
  auto* image = new vcl::TImage(this, this);
  image->SetName(u"Image1");
  image->SetAlign(vcl::TAlign::alClient);
  image->Center = true;
  image->SetPicture(CreateProductPicture(145, 190));
  // Read before the hourglass is set, or the destructor would restore the hourglass.
  saved_cursor_ = vcl::Screen().Cursor();
  vcl::Screen().SetCursor(vcl::crHourGlass);
}

Tform_Splash::~Tform_Splash() {
  vcl::Screen().SetCursor(saved_cursor_);
}

}  // namespace sg
