// Wires the page-rendering services into the PDF library's seams; programs call it once at
// start, beside the imaging library's format binding.
#pragma once

namespace pdf {

void BindRenderServices();

}  // namespace pdf
