#include "driver/ui/PreviewPanel.h"

#include <algorithm>
#include <cstdio>

#include "driver/shared/Forms.h"
#include "driver/shared/Localizer.h"
#include "driver/shared/StringTable.h"
#include "driver/ui/Icons.h"
#include "driver/ui/SettingsTexts.h"
#include "platform/gdi/UserDraw.h"

namespace ui {

namespace {

constexpr UINT kNcHitTest = 0x0084;
constexpr LRESULT kHitClient = 1;

std::u16string Number(long value) {
  char buffer[24];
  std::snprintf(buffer, sizeof(buffer), "%ld", value);
  return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

std::u16string Formatted(uint32_t number, const char16_t* insert) {
  char16_t* text = nullptr;
  const win::FormatArg args[] = {win::FormatArg(insert)};
  FormatText(&text, number, args, 1, ResolveText);
  std::u16string out = text ? text : u"";
  LocalText::Free(text);
  return out;
}

}  // namespace

PreviewPanel::PreviewPanel(SettingsModel* model) : model_(model) {
  model_->AddListener(this, OnModelChange, 0x1FFFF);
  font_ = CreateFontW(-9, -4, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, u"Arial");
  hot_font_ = CreateFontW(-9, -4, 0, 0, 400, 0, 1, 0, 0, 0, 0, 0, 0, u"Arial");
}

PreviewPanel::~PreviewPanel() {
  if (font_)
    DeleteObject(font_);
  if (hot_font_)
    DeleteObject(hot_font_);
}

void PreviewPanel::OnModelChange(void* context, DWORD) {
  auto* self = static_cast<PreviewPanel*>(context);
  if (self->window_)
    InvalidateRect(self->window_, nullptr, TRUE);
}

bool PreviewPanel::Attach(HWND place) {
  if (!AttachToWindow(place))
    return false;
  SetWindowTextW(place, u"");
  RECT client{};
  GetClientRect(place, &client);
  picture_ = client;
  InflateRect(&picture_, -2, -2);
  text_ = picture_;
  text_.left += 3;
  text_.right -= 3;
  text_.top = picture_.top + (picture_.right - picture_.left) + 65;
  hot_ = 6;
  InvalidateRect(place, nullptr, TRUE);
  return true;
}

int PreviewPanel::BaseImage(int colour_class, bool grey, bool dither) {
  static const int kTable[4][4] = {{0, 1, 0, 1}, {4, 5, 2, 3}, {7, 8, 6, 6}, {9, 9, 9, 9}};
  if (colour_class < 0 || colour_class > 3)
    colour_class = 3;
  return kTable[colour_class][(grey ? 2 : 0) + (dither ? 1 : 0)];
}

std::u16string PreviewPanel::LineText(int line) const {
  const DriverProfile& profile = model_->profile;
  switch (line) {
    case 0: {
      const PaperSettings& paper = profile.paper;
      FormDatabase::Form form = FormDatabase::Instance().FindById(paper.form_id);
      std::u16string name = form ? form->name : u"Custom";
      int decimals = 0, divisor = 1;
      std::u16string size;
      if (UnitDisplay(paper.unit, &decimals, &divisor)) {
        static const uint32_t kUnitText[3] = {90, 89, 91};
        size = u" (" + FormatLength(paper.x.Get(paper.unit), decimals, divisor) + u"x" +
               FormatLength(paper.y.Get(paper.unit), decimals, divisor) + u" " +
               TextOf(kUnitText[paper.unit]) + u")";
      }
      std::u16string dpi = paper.x.dpi == paper.y.dpi
                               ? Number(static_cast<long>(paper.x.dpi))
                               : Number(static_cast<long>(paper.x.dpi)) + u"x" +
                                     Number(static_cast<long>(paper.y.dpi));
      return name + size + u", " + dpi + u" dpi";
    }
    case 1: {
      const FormatHeader* header = ChosenFormat(profile.image);
      if (!header)
        return {};
      const int colour = ColourClass(header->bpp);
      const bool grey = (header->flags & kFormatGrey) != 0;
      static const uint32_t kColour[4][2] = {{100, 100}, {102, 101}, {104, 103}, {105, 105}};
      std::u16string out = TextOf(92 + profile.image.format);
      if (colour >= 0)
        out += u", " + TextOf(kColour[colour][grey ? 1 : 0]);
      const int composition = header->composition & 3;
      out += u", " + TextOf(composition == 2 ? 111 : composition == 3 ? 112 : 110);
      return out;
    }
    case 2: {
      std::u16string out;
      if (profile.adjust.crop_mode != 0)
        out = TextOf(113);
      if (profile.adjust.zoom & 1)
        out += (out.empty() ? u"" : u", ") + TextOf(114);
      return out;
    }
    case 3:
      return profile.watermark.mode == 1   ? TextOf(115)
             : profile.watermark.mode == 2 ? TextOf(116)
                                           : std::u16string();
    case 4:
      return profile.output.prompt ? std::u16string() : model_->expanded_file_name();
    case 5:
      if (profile.post_print.mode == 1)
        return Formatted(118, model_->expanded_folder());
      if ((profile.post_print.mode == 2 || profile.post_print.mode == 3) &&
          model_->post_print_preview)
        return Formatted(117, model_->post_print_preview);
      return {};
    default:
      return {};
  }
}

void PreviewPanel::PaintPage(HDC dc) {
  const PaperSettings& paper = model_->profile.paper;
  const bool portrait = paper.orientation != 0;
  // The page pictures per orientation (10 base images, then the crop and watermark overlays)
  // and the sheets drawn behind them for multi-page and appending output.
  const uint32_t strip = portrait ? 3 : 6;
  const int width = portrait ? 110 : 134;
  const int height = portrait ? 140 : 110;
  const int area = picture_.right - picture_.left;
  const int left = picture_.left + (area - width) / 2;
  const int top = picture_.top + (area - height + 55) / 2;
  const FormatHeader* header = ChosenFormat(model_->profile.image);
  const int composition = header ? (header->composition & 3) : 0;
  if (composition >= 2) {
    const uint32_t behind = portrait ? (composition == 2 ? 5 : 7) : (composition == 2 ? 8 : 9);
    DrawIcon(IconDescriptor(behind, static_cast<uint32_t>(width), 0), dc, left, top, false);
  }
  const int base = header ? BaseImage(ColourClass(header->bpp), header->flags & kFormatGrey,
                                      header->flags & kFormatDither)
                          : 9;
  DrawIcon(IconDescriptor(strip, static_cast<uint32_t>(width), static_cast<uint32_t>(base)), dc,
           left, top, false);
  if (model_->profile.watermark.mode != 0)
    DrawIcon(IconDescriptor(strip, static_cast<uint32_t>(width), 11), dc, left, top, false);
  if (model_->profile.adjust.crop_mode != 0)
    DrawIcon(IconDescriptor(strip, static_cast<uint32_t>(width), 10), dc, left, top, false);
}

void PreviewPanel::Paint(HDC dc) {
  RECT client{};
  GetClientRect(window_, &client);
  RECT edge = client;
  DrawEdge(dc, &edge, EDGE_ETCHED, BF_RECT);
  FillRect(dc, &picture_, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  shown_.fill(false);
  if (model_->active_page() == kPageAdvanced || model_->active_page() == kPageAbout) {
    // The product picture, centred.
    DrawIcon(IconDescriptor(4, 122, 0), dc, (client.right - 122) / 2, (client.bottom - 150) / 2,
             false);
    return;
  }
  PaintPage(dc);
  SetBkMode(dc, TRANSPARENT);
  int y = text_.top;
  for (int line = 0; line < 6; ++line) {
    std::u16string text = LineText(line);
    if (text.empty())
      continue;
    if (text.size() > 127)
      text.resize(127);
    const bool hot = line == hot_;
    HGDIOBJ old = SelectObject(dc, hot ? hot_font_ : font_);
    RECT measure{text_.left, y, text_.right, y};
    DrawTextW(dc, text.c_str(), -1, &measure,
              DT_CALCRECT | DT_WORDBREAK | DT_PATH_ELLIPSIS | DT_NOPREFIX);
    measure.right = std::min(measure.right, text_.right);
    measure.bottom = std::min(measure.bottom, text_.bottom);
    lines_[static_cast<size_t>(line)] = measure;
    shown_[static_cast<size_t>(line)] = true;
    SetTextColor(dc, hot ? RGB(0, 0, 255) : RGB(0, 0, 0));
    DrawTextW(dc, text.c_str(), -1, &measure, DT_WORDBREAK | DT_PATH_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, old);
    y = measure.bottom + 5;
  }
}

bool PreviewPanel::HandleMessage(HWND window,
                                 UINT message,
                                 WPARAM,
                                 LPARAM lparam,
                                 LRESULT* result) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      if (dc)
        Paint(dc);
      EndPaint(window, &paint);
      *result = 0;
      return true;
    }
    case WM_ERASEBKGND:
      *result = 1;
      return true;
    case kNcHitTest:
      *result = kHitClient;
      return true;
    case WM_MOUSEMOVE: {
      POINT point{static_cast<SHORT>(LOWORD(static_cast<DWORD>(lparam))),
                  static_cast<SHORT>(HIWORD(static_cast<DWORD>(lparam)))};
      int hot = 6;
      for (int line = 0; line < 6 && hot == 6; ++line) {
        if (shown_[static_cast<size_t>(line)] &&
            PtInRect(&lines_[static_cast<size_t>(line)], point))
          hot = line;
      }
      if (hot != hot_) {
        hot_ = hot;
        InvalidateRect(window, &text_, TRUE);
      }
      *result = 0;
      return true;
    }
    case WM_LBUTTONDOWN:
      if (hot_ < 6)
        model_->SetActivePage(static_cast<uint8_t>(hot_));
      *result = 0;
      return true;
    default:
      return false;
  }
}

}  // namespace ui
