// The GDI+ codec provider of the imaging library: GDI+ images are decoded and encoded through
// the format registry, so the formats bound at start-up serve them. GdiPlusInit installs it.
#pragma once

namespace glib {

// Installs the provider (idempotent).
void InstallGdiplusCodecs();

}  // namespace glib
