// Small PDF files written by hand for the tests of the readers.
#pragma once

#include <map>
#include <string>

namespace tsl::testing {

// A file with a classic cross-reference table of the given object bodies, keyed by object
// number; object 1 is the catalog. Numbers left out are free entries in the table.
std::string RawPdf(const std::map<int, std::string>& objects);

}  // namespace tsl::testing
