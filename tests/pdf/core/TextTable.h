// Objects of a fake document given as text by number, for tests of readers that resolve
// references; streams are given as a dictionary text and their decoded data.
#pragma once

#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdftest {

using pdf::IObjectTable;
using pdf::ReleaseObject;
using pdf::SDictObj;
using pdf::SPDFObject;
using pdf::SStreamObj;
using pdf::TParser;
using Bytes = std::vector<uint8_t>;

// Objects given as text by number; a "stream" entry's data is given apart.
class TextTable : public IObjectTable {
 public:
  ~TextTable() override {
    for (TParser* p : parsers_)
      delete p;
  }
  void Add(int number, const std::string& text) { texts_[number] = text; }
  void AddStream(int number, const std::string& dict, const Bytes& data) {
    streams_[number] = {dict, data};
  }
  SPDFObject* LoadObject(int32_t number, int32_t generation) override {
    if (auto s = streams_.find(number); s != streams_.end()) {
      SPDFObject* d = Parse(s->second.first);
      auto* stream = new SStreamObj(s->second.second.data(), s->second.second.size(), number,
                                    generation, nullptr, true, true);
      stream->CopyAttributes(static_cast<SDictObj*>(d));
      ReleaseObject(d);
      return stream;
    }
    auto it = texts_.find(number);
    if (it == texts_.end())
      pdf::RaisePDFErrorNum(18, number);
    SPDFObject* o = Parse(it->second);
    o->number = number;
    o->generation = generation;
    return o;
  }
  SPDFObject* Parse(const std::string& text) {
    keep_.push_back(text);
    auto* p =
        new TParser(reinterpret_cast<const uint8_t*>(keep_.back().data()), keep_.back().size());
    parsers_.push_back(p);
    p->flags = pdf::kParseNoLoad;
    return p->NextObject(-1, -1, -1);
  }

 private:
  std::map<int, std::string> texts_;
  std::map<int, std::pair<std::string, Bytes>> streams_;
  std::vector<TParser*> parsers_;
  std::list<std::string> keep_;
};

}  // namespace pdftest
