// CID fonts drawn without their program: the Far East character set whose installed faces
// cover a character collection, and the Unicode value of each CID of the collection, by which
// the text is drawn in such a face.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pdf {

// The character set of Adobe-Japan1 (128), Adobe-GB1 (134), Adobe-CNS1 (136) and Adobe-Korea1
// (129); 0 for any other collection (Identity, another registry).
int32_t CollectionCharset(const std::string& registry, const std::string& ordering);

// The Unicode value of each CID of an Adobe collection (0 for a CID without one in the Basic
// Multilingual Plane), read once per process from the CID-to-Unicode tables that poppler-data
// installs; null when the table is missing or unreadable. The ordering must be one that
// CollectionCharset knows.
std::shared_ptr<const std::vector<uint16_t>> CollectionUnicode(const std::string& ordering);

// Whether the font's name or class asks for a sans face ("Gothic", "Sans", "Hei", "Dotum"...).
bool CollectionFontIsSans(const std::string& name, bool sans_flag);

// The families of Debian's CJK font packages that draw a collection of `charset`, best first:
// the face the reference renderers pick through fontconfig for the collection's language
// first, whichever of the packages are installed. Sans or serif as asked; the other style's
// families follow. Empty for a charset that is no collection's.
std::vector<std::string> CollectionFacePreference(int32_t charset, bool sans);

}  // namespace pdf
