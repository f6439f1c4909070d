// Formatted text, 3-D edges, frame controls and system colours, drawn with this library's
// GDI calls so that they work on every kind of DC (and are recorded on metafile DCs).
#include "platform/gdi/UserDraw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gdi/GdiObjects.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

namespace {

constexpr std::array<COLORREF, 31> kSysColors = {
    RGB(200, 200, 200), RGB(0, 0, 0),       RGB(153, 180, 209), RGB(191, 205, 219),
    RGB(240, 240, 240), RGB(255, 255, 255), RGB(100, 100, 100), RGB(0, 0, 0),
    RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(180, 180, 180), RGB(244, 247, 252),
    RGB(171, 171, 171), RGB(0, 120, 215),   RGB(255, 255, 255), RGB(240, 240, 240),
    RGB(160, 160, 160), RGB(109, 109, 109), RGB(0, 0, 0),       RGB(0, 0, 0),
    RGB(255, 255, 255), RGB(105, 105, 105), RGB(227, 227, 227), RGB(0, 0, 0),
    RGB(255, 255, 225), RGB(180, 180, 180), RGB(0, 102, 204),   RGB(185, 209, 234),
    RGB(215, 228, 242), RGB(51, 153, 255),  RGB(240, 240, 240)};

int TextWidth(HDC dc, const std::u16string& s) {
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, s.data(), static_cast<int>(s.size()), &size);
  return size.cx;
}

// Shortens `line` to `width` with "..." at its end.
std::u16string EndEllipsis(HDC dc, std::u16string line, int width) {
  while (!line.empty() && TextWidth(dc, line + u"...") > width)
    line.pop_back();
  return line + u"...";
}

// Shortens a path to `width` by replacing the folders before its last component with "...".
std::u16string PathEllipsis(HDC dc, const std::u16string& line, int width) {
  const size_t slash = line.find_last_of(u"\\/");
  if (slash == std::u16string::npos)
    return EndEllipsis(dc, line, width);
  const std::u16string tail = line.substr(slash);
  std::u16string head = line.substr(0, slash);
  const auto shortened = [&] {
    std::u16string out = head;
    out += u"...";
    out += tail;
    return out;
  };
  while (!head.empty() && TextWidth(dc, shortened()) > width)
    head.pop_back();
  const std::u16string out = shortened();
  return TextWidth(dc, out) > width ? EndEllipsis(dc, out, width) : out;
}

// Splits the text into lines: at line breaks (unless single-line) and, with word breaks,
// before words that would cross the right edge.
std::vector<std::u16string> Lines(HDC dc, const std::u16string& text, UINT format, int width) {
  std::vector<std::u16string> paragraphs;
  if (format & DT_SINGLELINE) {
    std::u16string s = text;
    for (char16_t& c : s)
      if (c == u'\r' || c == u'\n')
        c = u' ';
    paragraphs.push_back(s);
  } else {
    std::u16string cur;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'\r' || text[i] == u'\n') {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
          ++i;
        paragraphs.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(text[i]);
      }
    }
    paragraphs.push_back(cur);
  }
  if (!(format & DT_WORDBREAK) || (format & DT_SINGLELINE))
    return paragraphs;
  std::vector<std::u16string> lines;
  for (const std::u16string& p : paragraphs) {
    std::u16string line;
    size_t i = 0;
    while (i < p.size()) {
      // The next word with the spaces before it.
      size_t j = i;
      while (j < p.size() && p[j] == u' ')
        ++j;
      while (j < p.size() && p[j] != u' ')
        ++j;
      const std::u16string word = p.substr(i, j - i);
      if (!line.empty() && TextWidth(dc, line + word) > width) {
        lines.push_back(line);
        size_t k = 0;
        while (k < word.size() && word[k] == u' ')
          ++k;
        line = word.substr(k);
      } else {
        line += word;
      }
      i = j;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

int DrawTextW(HDC dc, LPCWSTR text, int count, RECT* rect, UINT format) {
  if (!gdi::LookupDc(dc) || !rect || (!text && count)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string raw =
      count < 0 ? std::u16string(text) : std::u16string(text, static_cast<size_t>(count));
  // Mnemonic prefixes: "&&" is an ampersand, a single one marks the next letter.
  std::u16string s;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (!(format & DT_NOPREFIX) && raw[i] == u'&') {
      if (i + 1 < raw.size() && raw[i + 1] == u'&')
        ++i;
      else
        continue;
    }
    s.push_back(raw[i]);
  }
  TEXTMETRICW tm;
  if (!GetTextMetricsW(dc, &tm))
    return 0;
  const int line_height = tm.tmHeight;
  const int width = rect->right - rect->left;
  std::vector<std::u16string> lines = Lines(dc, s, format, width);
  const bool path = format & DT_PATH_ELLIPSIS;
  const bool end = format & (DT_END_ELLIPSIS | DT_WORD_ELLIPSIS);
  for (std::u16string& line : lines)
    if ((path || end) && TextWidth(dc, line) > width)
      line = path ? PathEllipsis(dc, line, width) : EndEllipsis(dc, line, width);
  if ((format & DT_MODIFYSTRING) && (path || end) && lines.size() == 1 && count != 0 && text) {
    // The caller's buffer has room for the ellipsis (four characters more).
    const size_t room = raw.size() + 4;
    std::u16string out = lines[0].substr(0, room);
    std::memcpy(const_cast<WCHAR*>(text), out.c_str(), (out.size() + 1) * sizeof(WCHAR));
  }
  int widest = 0;
  for (const std::u16string& line : lines)
    widest = std::max(widest, TextWidth(dc, line));
  const int total = line_height * static_cast<int>(lines.size());
  if (format & DT_CALCRECT) {
    if (!(format & DT_WORDBREAK) || widest > width)
      rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }
  int y = rect->top;
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER)
      y = rect->top + (rect->bottom - rect->top - total) / 2;
    else if (format & DT_BOTTOM)
      y = rect->bottom - total;
  }
  const UINT align = SetTextAlign(dc, TA_TOP | TA_LEFT);
  for (const std::u16string& line : lines) {
    const int w = TextWidth(dc, line);
    int x = rect->left;
    if (format & DT_CENTER)
      x = rect->left + (width - w) / 2;
    else if (format & DT_RIGHT)
      x = rect->right - w;
    ExtTextOutW(dc, x, y, (format & DT_NOCLIP) ? 0 : ETO_CLIPPED, rect, line.data(),
                static_cast<UINT>(line.size()), nullptr);
    y += line_height;
  }
  SetTextAlign(dc, align);
  return y - rect->top;
}

int DrawTextA(HDC dc, LPCSTR text, int count, RECT* rect, UINT format) {
  if (!text && count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string narrow =
      count < 0 ? std::string(text) : std::string(text, static_cast<size_t>(count));
  std::u16string wide = win::Utf8ToUtf16(narrow);
  wide.resize(wide.size() + 5, u'\0');
  const int r = DrawTextW(dc, wide.data(), static_cast<int>(wide.size() - 5), rect, format);
  if (format & DT_MODIFYSTRING) {
    const std::string back = win::Utf16ToUtf8(wide.c_str());
    std::memcpy(const_cast<char*>(text), back.c_str(),
                std::min(back.size(), narrow.size() + 4) + 1);
  }
  return r;
}

DWORD GetSysColor(int index) {
  if (index < 0 || index >= static_cast<int>(kSysColors.size()))
    return 0;
  return kSysColors[static_cast<size_t>(index)];
}

HBRUSH GetSysColorBrush(int index) {
  if (index < 0 || index >= static_cast<int>(kSysColors.size()))
    return nullptr;
  static std::mutex mutex;
  static std::array<HBRUSH, kSysColors.size()> brushes{};
  std::lock_guard<std::mutex> lock(mutex);
  HBRUSH& b = brushes[static_cast<size_t>(index)];
  if (!b) {
    b = CreateSolidBrush(kSysColors[static_cast<size_t>(index)]);
    if (auto brush = gdi::LookupAs<gdi::Brush>(b, gdi::Kind::kBrush))
      brush->stock = true;
  }
  return b;
}

namespace {

// One-pixel lines along the sides of `r` named by `flags`: top and left in `tl`, bottom and
// right in `br`.
void Sides(HDC dc, const RECT& r, UINT flags, COLORREF tl, COLORREF br) {
  auto fill = [&](LONG l, LONG t, LONG rr, LONG b, COLORREF c) {
    if (l >= rr || t >= b)
      return;
    const RECT box{l, t, rr, b};
    HBRUSH brush = CreateSolidBrush(c);
    FillRect(dc, &box, brush);
    DeleteObject(brush);
  };
  if (flags & BF_TOP)
    fill(r.left, r.top, r.right, r.top + 1, tl);
  if (flags & BF_LEFT)
    fill(r.left, r.top, r.left + 1, r.bottom, tl);
  if (flags & BF_BOTTOM)
    fill(r.left, r.bottom - 1, r.right, r.bottom, br);
  if (flags & BF_RIGHT)
    fill(r.right - 1, r.top, r.right, r.bottom, br);
}

}  // namespace

BOOL DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags) {
  if (!gdi::LookupDc(dc) || !rect)
    return FALSE;
  RECT r = *rect;
  COLORREF outer_tl, outer_br, inner_tl, inner_br;
  if (flags & BF_MONO) {
    outer_tl = outer_br = inner_tl = inner_br = GetSysColor(COLOR_WINDOWFRAME);
  } else if (flags & BF_FLAT) {
    outer_tl = outer_br = GetSysColor(COLOR_3DSHADOW);
    inner_tl = inner_br = GetSysColor(COLOR_3DFACE);
  } else {
    outer_tl = GetSysColor((edge & BDR_SUNKENOUTER) ? COLOR_3DSHADOW : COLOR_3DLIGHT);
    outer_br = GetSysColor((edge & BDR_SUNKENOUTER) ? COLOR_3DHILIGHT : COLOR_3DDKSHADOW);
    inner_tl = GetSysColor((edge & BDR_SUNKENINNER) ? COLOR_3DDKSHADOW : COLOR_3DHILIGHT);
    inner_br = GetSysColor((edge & BDR_SUNKENINNER) ? COLOR_3DLIGHT : COLOR_3DSHADOW);
  }
  auto deflate = [&]() {
    if (flags & BF_LEFT)
      ++r.left;
    if (flags & BF_TOP)
      ++r.top;
    if (flags & BF_RIGHT)
      --r.right;
    if (flags & BF_BOTTOM)
      --r.bottom;
  };
  if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) {
    Sides(dc, r, flags, outer_tl, outer_br);
    deflate();
  }
  if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
    Sides(dc, r, flags, inner_tl, inner_br);
    deflate();
  }
  if ((flags & BF_MIDDLE) && r.left < r.right && r.top < r.bottom)
    FillRect(dc, &r, GetSysColorBrush((flags & BF_MONO) ? COLOR_WINDOW : COLOR_3DFACE));
  if (flags & BF_ADJUST)
    *rect = r;
  return TRUE;
}

BOOL DrawFrameControl(HDC dc, RECT* rect, UINT type, UINT state) {
  if (!gdi::LookupDc(dc) || !rect)
    return FALSE;
  RECT r = *rect;
  const COLORREF mark = GetSysColor((state & DFCS_INACTIVE) ? COLOR_GRAYTEXT : COLOR_BTNTEXT);
  auto lines = [&](const POINT* pts, int n, int width) {
    HPEN pen = CreatePen(PS_SOLID, width, mark);
    HGDIOBJ old = SelectObject(dc, pen);
    Polyline(dc, pts, n);
    SelectObject(dc, old);
    DeleteObject(pen);
  };
  if (type == DFC_BUTTON) {
    const UINT kind = state & 0xFF;
    if (kind == DFCS_BUTTONPUSH) {
      const UINT edge = (state & (DFCS_PUSHED | DFCS_CHECKED)) ? EDGE_SUNKEN : EDGE_RAISED;
      return DrawEdge(dc, &r, edge, BF_RECT | BF_MIDDLE | (state & DFCS_FLAT ? BF_FLAT : 0));
    }
    // Check boxes and radio buttons are square, centred in the rectangle.
    const int side = std::min(r.right - r.left, r.bottom - r.top);
    RECT box{r.left + (r.right - r.left - side) / 2, r.top + (r.bottom - r.top - side) / 2, 0, 0};
    box.right = box.left + side;
    box.bottom = box.top + side;
    if (kind == DFCS_BUTTONRADIO) {
      HGDIOBJ old_brush = SelectObject(dc, GetSysColorBrush(COLOR_WINDOW));
      HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DSHADOW));
      HGDIOBJ old_pen = SelectObject(dc, pen);
      Ellipse(dc, box.left, box.top, box.right, box.bottom);
      if (state & DFCS_CHECKED) {
        SelectObject(dc, GetStockObject(NULL_PEN));
        HBRUSH dot = CreateSolidBrush(mark);
        SelectObject(dc, dot);
        const int inset = side * 3 / 10;
        Ellipse(dc, box.left + inset, box.top + inset, box.right - inset + 1,
                box.bottom - inset + 1);
        SelectObject(dc, GetSysColorBrush(COLOR_WINDOW));
        DeleteObject(dot);
      }
      SelectObject(dc, old_pen);
      SelectObject(dc, old_brush);
      DeleteObject(pen);
      return TRUE;
    }
    RECT inner = box;
    DrawEdge(dc, &inner, EDGE_SUNKEN, BF_RECT | BF_ADJUST | (state & DFCS_FLAT ? BF_FLAT : 0));
    FillRect(
        dc, &inner,
        GetSysColorBrush((state & (DFCS_PUSHED | DFCS_INACTIVE)) ? COLOR_3DFACE : COLOR_WINDOW));
    if (state & DFCS_CHECKED) {
      const int w = inner.right - inner.left, h = inner.bottom - inner.top;
      const POINT tick[3] = {{inner.left + w / 5, inner.top + h / 2},
                             {inner.left + w * 2 / 5, inner.top + h * 7 / 10},
                             {inner.left + w * 4 / 5, inner.top + h / 4}};
      lines(tick, 3, std::max(1, w / 6));
    }
    return TRUE;
  }
  if (type == DFC_CAPTION) {
    DrawEdge(dc, &r, EDGE_RAISED, BF_RECT | BF_MIDDLE | BF_ADJUST);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const POINT a[2] = {{r.left + w / 4, r.top + h / 4}, {r.right - w / 4, r.bottom - h / 4}};
    const POINT b[2] = {{r.right - w / 4, r.top + h / 4}, {r.left + w / 4, r.bottom - h / 4}};
    lines(a, 2, std::max(1, w / 8));
    lines(b, 2, std::max(1, w / 8));
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}
