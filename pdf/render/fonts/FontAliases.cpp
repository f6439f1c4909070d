// The family-name alias groups of the font mapper. Only the groups whose members are known
// are listed with them; every other family stands alone in a group of one.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "pdf/render/fonts/FontMapper.h"

namespace pdf {
namespace {

// Answers which families count as the same typeface, so that a font name can be traded for its
// aliases. Small constant arrays hold the names; at the first lookup they are flattened into one
// sorted index with an entry for each name, and FindAliasGroup searches that index by exact bytes.
// An entry carries the whole group it belongs to, so any member leads to all the others. The
// arrays must have static storage, because the groups handed out point into them and copy no
// names.
const char* const kSymbolGroup[] = {"Dixieland", "ZapfDingbats", "GreekMathSymbols", "Symbol"};
// Spellings with a space, a hyphen or neither are separate members because the lookup normalises
// nothing: a spelling left out here is simply not found. The group handed out keeps this order, so
// a caller that asks for "Times" still sees "Dutch 801" first.
const char* const kTimesGroup[] = {"Dutch 801",         "Toronto",         "Times",
                                   "Times Roman",       "Times-Roman",     "TimesNewRomanPS",
                                   "TimesNewRomanPSMT", "Times New Roman", "TimesNewRoman"};
// "Arial" does not capture "Arial Rounded", which has its own group below: names are compared
// whole, never by prefix. For the same reason a name with a style suffix, such as "Arial,Bold",
// finds nothing.
const char* const kHelveticaGroup[] = {"Helvetica", "ArialMT", "Arial"};
const char* const kCourierGroup[] = {"Courier", "CourierNewPS", "CourierNewPSMT", "CourierNew"};
// This group and the three after it get flags 0 in kGroups, the same value the single families
// get.
const char* const kAbbeyGroup[] = {"Abbey-Medium", "Plymouth", "Bastard"};
const char* const kBemboGroup[] = {"Bembo", "Aldine 401"};
const char* const kBookmanGroup[] = {"Bookman", "Brooklyn"};
const char* const kRoundedGroup[] = {"Arial Rounded", "VAG Rounded"};

// Families that form a group of one.
const char* const kSingles[] = {"Aardvark",
                                "Activa",
                                "Adelaide",
                                "Adsans",
                                "Akzidenz Grotesk",
                                "Alefbet",
                                "Alexei",
                                "Algiers",
                                "Alto",
                                "American Text",
                                "Amherst",
                                "Amy",
                                "Andes",
                                "Arabia",
                                "Architecture",
                                "Ariol",
                                "Artlookin",
                                "Avalon",
                                "Averoigne",
                                "Bahamas",
                                "Ballroom Tango",
                                "Banff",
                                "Bangkok",
                                "Bard",
                                "Bassoon",
                                "Beachman",
                                "Beanie",
                                "Bedrock",
                                "Beehive",
                                "Beveled",
                                "BigTop",
                                "Bingham Script",
                                "Bison",
                                "Black Chancery",
                                "Bobby Pin",
                                "Bodnoff",
                                "Book Jacket",
                                "Bosanova",
                                "Bravo",
                                "BravoEngraved",
                                "Broadway Bravo",
                                "Briquet",
                                "Brisk",
                                "Busker",
                                "Cable",
                                "Caesar",
                                "Cancun",
                                "Canaith",
                                "Cantina",
                                "Carino",
                                "Carleton",
                                "Casablanca",
                                "CasablancaAntique",
                                "CasperOpenFace",
                                "Castanet",
                                "Centurion Old",
                                "Chalk",
                                "Charlesworth",
                                "CopperPot",
                                "Cosmic",
                                "CosmicTwo",
                                "Cottage",
                                "Cresent",
                                "Cuneifont",
                                "Cupertino",
                                "Czar",
                                "Dalith",
                                "Dauphin",
                                "DawnCastle",
                                "Desert",
                                "Diotima",
                                "Dobkin",
                                "Eklektic",
                                "Elegant Garamond",
                                "Englische Schreibschrift",
                                "Envision",
                                "Erie",
                                "Euromode",
                                "Expo",
                                "Faustus",
                                "Flareserif 821",
                                "Florence",
                                "France",
                                "Frankenstein",
                                "FrankfurtGothic",
                                "FrankHighlight",
                                "Freeport",
                                "Frutiger",
                                "Fujiyama",
                                "Fujiyama2",
                                "FujiyamaBlack",
                                "FujiyamaExtended Bold",
                                "FujiyamaLight",
                                "Galleria",
                                "Gatineau",
                                "Geographic Symbols",
                                "GilbertUltraBold",
                                "Gill Sans",
                                "Glacier",
                                "Golden Old Style",
                                "Goldmine",
                                "Griffon",
                                "Batik",
                                "Heidelberg",
                                "Hollow",
                                "Homeward Bound",
                                "IglooLaser",
                                "Incised 901",
                                "Indiana",
                                "Jefferson",
                                "Jupiter",
                                "Kabana",
                                "Kabana Book",
                                "Kastler",
                                "Keypunch",
                                "Koala",
                                "Korinthia",
                                "Lee Capitals",
                                "Letter Gothic 12 Pitch",
                                "Lichten",
                                "Lincoln",
                                "Linus",
                                "Liquid Crystal",
                                "Lithograph",
                                "Mandate",
                                "Max Initiale",
                                "Memphis",
                                "Memorandum",
                                "Metro",
                                "Motor",
                                "MusicalSymbols",
                                "Mystical",
                                "Nebraska",
                                "Neuland",
                                "Neuzeit",
                                "NewBrunswick",
                                "NewOrder",
                                "Nuance",
                                "Ottawa",
                                "Paganini",
                                "Paintbrush",
                                "PalmSprings",
                                "Paradise",
                                "Paragon",
                                "Penguin",
                                "Pepper",
                                "Perpetua",
                                "Pipeline",
                                "Plantine",
                                "Posse",
                                "PowerLine",
                                "President",
                                "Profil",
                                "ProseAntique",
                                "Quantum",
                                "Renfrew",
                                "Rockwell",
                                "Sabon",
                                "Scott",
                                "Scribble",
                                "Scribe",
                                "Shogun",
                                "Southern",
                                "Stamp",
                                "Surreal",
                                "Technical",
                                "ThunderBay",
                                "Timpani",
                                "Torino",
                                "Trafalger",
                                "Umbrella",
                                "Unicorn",
                                "Uptown",
                                "USA",
                                "Viking",
                                "Vivienne",
                                "Vogue",
                                "ZurichCalligraphic",
                                "Ashley Inline",
                                "Chicago",
                                "Dot Matrix",
                                "Embassy",
                                "Micrograma"};

// Takes the array by reference so that N is deduced from its initialiser: a name added to an array
// is counted without further edits. Passing a plain pointer would lose the length.
template <size_t N>
constexpr SAliasGroup Group(const char* const (&names)[N], int32_t flags) {
  // The group borrows the array. For kTimesGroup it holds the address of "Dutch 801" and a count
  // of 9.
  return SAliasGroup{names, static_cast<int32_t>(N), flags};
}

// A new alias array has no effect until it is listed here. Since Group is constexpr and the arrays
// are constants, this table is filled before any dynamic initialiser runs, so a lookup made during
// another file's static initialisation still finds it complete.
const SAliasGroup kGroups[] = {Group(kSymbolGroup, 1),    Group(kTimesGroup, 2),
                               Group(kHelveticaGroup, 2), Group(kCourierGroup, 2),
                               Group(kAbbeyGroup, 0),     Group(kBemboGroup, 0),
                               Group(kBookmanGroup, 0),   Group(kRoundedGroup, 0)};

// The index is built once by its constructor and not changed afterwards. That keeps the addresses
// of its entries stable, which FindAliasGroup relies on when it returns a pointer into the vector.
struct SAliasIndex {
  // The key is a copy of the name, while the group beside it only points at the constant arrays.
  std::vector<std::pair<std::string, SAliasGroup>> entries;  // by name, byte order
  SAliasIndex() {
    // Each member gets its own copy of the group: "Times" and "Toronto" end up with two
    // SAliasGroup objects whose names pointers are equal. To test whether two families share a
    // group, compare those pointers, not the addresses of the returned objects.
    for (const SAliasGroup& g : kGroups)
      for (int32_t i = 0; i < g.count; ++i)
        entries.emplace_back(g.names[i], g);
    // The loop variable has to be a reference. &name is then the address of the element inside
    // kSingles, which lives as long as the program; with a copy it would point at a loop local
    // that is gone after the iteration. A single family becomes an array of one name that starts
    // at its own element.
    for (const char* const& name : kSingles)
      entries.emplace_back(name, SAliasGroup{&name, 1, 0});
    // Sorting here lets the arrays above stand in any order ("Batik" follows "Griffon"). The order
    // is by byte, so "USA" comes before "Umbrella", and "Times Roman" before "Times-Roman". The
    // sort is not stable: a name listed twice would yield either of its entries, so each name
    // should appear once over all the arrays.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
};

}  // namespace

// Returns the group of a family name, or null when the name is not listed, which callers must
// expect for ordinary fonts. Case and spacing count: "Arial" is found, "arial" is not. The result
// belongs to the index and must not be freed; it stays valid until static objects are destroyed.
const SAliasGroup* FindAliasGroup(const std::string& name) {
  // Built on the first call and shared by all later ones. The language guarantees that threads
  // arriving together wait for one construction, and reads of the finished index need no lock.
  static const SAliasIndex index;
  // The comparison must order names exactly as the sort in SAliasIndex does; if one is changed
  // without the other, the binary search misses names that are present.
  auto it = std::lower_bound(index.entries.begin(), index.entries.end(), name,
                             [](const auto& e, const std::string& n) { return e.first < n; });
  // The search gives the first entry not less than the name, which need not be equal to it. "Times
  // Ten" lands on "Times-Roman" and is rejected by the second test; "arial" sorts after every
  // capital and reaches the end, which must be tested before the entry is read.
  if (it == index.entries.end() || it->first != name)
    return nullptr;
  return &it->second;
}

}  // namespace pdf
