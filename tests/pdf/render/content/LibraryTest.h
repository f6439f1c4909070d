// The fixture of the tests that draw pages through the library: the render services bound once
// per suite, the library initialised around each test.
#pragma once

#include <gtest/gtest.h>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/render/BindRenderServices.h"

namespace rendertest {

class LibraryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pdf::BindRenderServices(); }
  void SetUp() override { pdf::PDFInit(); }
  void TearDown() override { pdf::PDFTerminate(); }
};

}  // namespace rendertest
