// The fixture of the colour tests: the library initialised around each test over a program
// folder of the test's own, where a test may install the CMYK and RGB profiles the thread's
// colour transforms are built from.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "pdf/core/runtime/ThreadContext.h"
#include "tests/support/Testing.h"

namespace pdftest {

class ProgramFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pdf::SetProgramFolderForTesting(dir_.path());
    pdf::GeneralInit();
  }
  void TearDown() override {
    pdf::GeneralTerminate();
    pdf::SetProgramFolderForTesting("");
  }
  // Ghostscript's default CMYK and RGB profiles as the folder's CMYK.icm and RGB.icm.
  void InstallProfiles() {
    const std::string base = "/usr/share/color/icc/ghostscript/";
    tsl::testing::WriteFile(dir_.File("CMYK.icm"),
                            tsl::testing::ReadFile(base + "default_cmyk.icc"));
    tsl::testing::WriteFile(dir_.File("RGB.icm"), tsl::testing::ReadFile(base + "default_rgb.icc"));
  }

  tsl::testing::TempDir dir_;
};

}  // namespace pdftest
