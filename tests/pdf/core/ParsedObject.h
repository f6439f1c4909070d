// One object parsed from PDF text (a function dictionary, a stream written out in full), for
// tests that build library objects from it: the text and its parser live as long as the
// object, which is released at destruction.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/objects/Parser.h"

namespace pdftest {

struct ParsedObject {
  explicit ParsedObject(std::string t)
      : text(std::move(t)),
        parser(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
        object(parser.NextObject(-1, -1, -1)) {}
  ~ParsedObject() { pdf::ReleaseObject(object); }
  ParsedObject(const ParsedObject&) = delete;
  ParsedObject& operator=(const ParsedObject&) = delete;

  std::string text;
  pdf::TParser parser;
  pdf::SPDFObject* object;
};

}  // namespace pdftest
