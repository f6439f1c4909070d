// The raster session's page marker over PageWatermark: what the engine program installs so
// that the watermark of a job's settings reaches its pages.
#pragma once

namespace engine {

// Makes every raster session made from now on mark its pages with PageWatermark.
void InstallPageWatermark();

}  // namespace engine
