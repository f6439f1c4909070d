#include "engine/api/PageGeometry.h"

#include <cstddef>

#include "engine/api/FormsCache.h"

namespace TSL::API {

int QualityToDpi(int16_t quality) {
  switch (quality) {
    case -4:
      return 600;
    case -3:
      return 300;
    case -2:
      return 100;
    case -1:
      return 50;
    default:
      return quality;
  }
}

namespace {

// A new resolution for both lengths of a dimension pair; pixel lengths keep their count.
void ApplyResolution(PaperLength* pair, uint8_t unit, int16_t code) {
  pair->SetDpi(unit, QualityToDpi(code));
}

}  // namespace

bool ComputePageGeometry(DevModeHolder& holder, PageGeometry* g) {
  *g = PageGeometry{};
  holder.ReadPaperFields();
  bool width_known = false;
  bool height_known = false;
  const int16_t code = holder.paper_size();
  if (code != -1 && code != 256) {
    if (auto form = engine::FormsCache::Get().FindById(static_cast<uint16_t>(code))) {
      g->form_id = static_cast<uint32_t>(code);
      g->unit = form->unit;
      g->x.Set(form->unit, form->width);
      g->y.Set(form->unit, form->height);
      width_known = height_known = true;
    }
  }
  if (holder.paper_width() != -1 &&
      !(width_known && g->x.Get(PaperLength::kTenthMm) == holder.paper_width())) {
    g->form_id = 256;
    g->unit = PaperLength::kTenthMm;
    g->x.Set(PaperLength::kTenthMm, static_cast<uint16_t>(holder.paper_width()));
    width_known = true;
  }
  if (holder.paper_length() != -1 &&
      !(height_known && g->y.Get(PaperLength::kTenthMm) == holder.paper_length())) {
    g->form_id = 256;
    g->unit = PaperLength::kTenthMm;
    g->y.Set(PaperLength::kTenthMm, static_cast<uint16_t>(holder.paper_length()));
    height_known = true;
  }
  // The view reads a missing vertical resolution as the horizontal one.
  if (holder.x_resolution() != -1) {
    ApplyResolution(&g->x, g->unit, holder.x_resolution());
    ApplyResolution(&g->y, g->unit, holder.x_resolution());
  }
  if (holder.y_resolution() != -1)
    ApplyResolution(&g->y, g->unit, holder.y_resolution());
  return width_known && height_known;
}

bool SetPaperSize(DevModeHolder& holder, int16_t code) {
  DWORD fields = holder.fields() | DM_PAPERSIZE;
  if (code != 0 && code != 256)
    fields &= ~static_cast<DWORD>(DM_PAPERLENGTH | DM_PAPERWIDTH);
  holder.Write(offsetof(DEVMODEW, dmFields), fields);
  holder.Write(offsetof(DEVMODEW, dmPaperSize), code);
  holder.Invalidate();
  return true;
}

}  // namespace TSL::API
