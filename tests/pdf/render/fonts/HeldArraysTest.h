// The fixture of the width tests: the library initialised around each test, and the arrays a
// test builds held until the test ends.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/ThreadContext.h"

namespace pdftest {

class HeldArraysTest : public ::testing::Test {
 protected:
  void SetUp() override { pdf::GeneralInit(); }
  void TearDown() override {
    for (pdf::SArrayObj* a : arrays_)
      pdf::ReleaseObject(a);
    pdf::GeneralTerminate();
  }
  // Holds `a` until the test ends and returns it.
  pdf::SArrayObj* Hold(pdf::SArrayObj* a) {
    arrays_.push_back(a);
    return a;
  }

 private:
  std::vector<pdf::SArrayObj*> arrays_;
};

}  // namespace pdftest
