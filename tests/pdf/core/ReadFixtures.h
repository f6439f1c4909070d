#pragma once

#include "tests/support/Testing.h"

namespace pdftest {

// Makes the PDF reading fixtures (tests/pdf/core/make_read_fixtures.py) in a fresh temporary
// folder and stores it in *dir; a test suite calls it from SetUpTestSuite.
void MakeReadFixtures(tsl::testing::TempDir** dir);

}  // namespace pdftest
