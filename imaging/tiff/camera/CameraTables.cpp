/*
 * Maps the maker and model texts found in a raw file to the numeric ids that the decoders branch
 * on. A caller first looks up the maker text in the maker table, then hands the resulting id to
 * the model lookup, which returns that maker's rows and their count. The tables are constant and
 * live as long as the program, so the returned pointers need no release. Row order carries meaning
 * wherever one text begins another or two rows can fit the same value.
 */
#include "imaging/tiff/camera/CameraTables.h"

#include <iterator>

namespace glib::Libtiff {

// Several spellings share one id, so code after identification need not care how the maker wrote
// its name. Offset 0 ties the text to the start of the value.
const CameraNameRow kCameraMakerTable[] = {
    {kMakerKodak, 0, "Eastman Kodak"},
    {kMakerKodak, 0, "EASTMAN KODAK"},
    {kMakerKodak, 0, "Kodak"},
    {kMakerKodak, 0, "KODAK"},
    {kMakerNikon, 0, "NIKON"},
    {kMakerPentax, 0, "PENTAX"},
    {kMakerCanon, 0, "Canon"},
    {kMakerMinolta, 0, "Minolta"},
    {kMakerMinolta, 0, "KONICA MINOLTA"},
    {kMakerMinolta, 0, "Konica Minolta"},
    {kMakerOlympus, 0, "OLYMPUS"},
    {kMakerFujifilm, 0, "FUJIFILM"},
    {kMakerSony, 0, "SONY"},
    {kMakerPanasonic, 0, "Panasonic"},
    {kMakerPhaseOne, 0, "Phase One"},
    {kMakerSamsung, 0, "SAMSUNG"},
    {kMakerMamiya, 0, "Mamiya-OP Co.,Ltd."},
    {kMakerHasselblad, 0, "Hasselblad"},
};
// Other files see the array without its length, so the count has to be taken here, where the
// initialiser is visible.
const int kCameraMakerCount = static_cast<int>(std::size(kCameraMakerTable));

namespace {

// Offset 6 skips the maker name and a space, as in "NIKON D100". Longer names stand before their
// own beginnings (D100 and D1X before D1, D40X before D40), so a scan from the top meets the exact
// model first.
const CameraNameRow kNikon[] = {
    {0xD100, 6, "D100"},   {0xD200, 6, "D200"},   {0xD300, 6, "D300"},   {0xD11, 6, "D1X"},
    {0xD10, 6, "D1H"},     {0xD1, 6, "D1"},       {0xD401, 6, "D40X"},   {0xD40, 6, "D40"},
    {0xD50, 6, "D50"},     {0xD60, 6, "D60"},     {0xD70, 6, "D70"},     {0xD80, 6, "D80"},
    {0xD90, 6, "D90"},     {0xD22, 6, "D2X"},     {0xD21, 6, "D2H"},     {0xD3, 6, "D3"},
    {0xE5000, 0, "E5000"}, {0xE5400, 0, "E5400"}, {0xE5700, 0, "E5700"}, {0xE8700, 0, "E8700"},
    {0xE8400, 0, "E8400"}, {0xE8800, 0, "E8800"},
};
const CameraNameRow kKodak[] = {
    {0xDC50, 6, "Digital Science DC50"},
    {0xDC120, 6, "DC120"},
    {0xDC25, 6, "DC25"},
    {0xDC40, -1, "Digital Camera 40"},
    {0xDC40, -1, "Fotoman Pixtura"},
    {0xDC000C, 0, "DCS Pro SLR"},
    {0xDC000D, 0, "DCS Pro 14N"},
    {0xDC000E, 0, "DCS Pro 14nx"},
    {0xDC460D, 0, "DCS460D"},
    {0xDC0850, 0, "KODAK P850"},
    {0xDC660C, 0, "DCS660C"},
};
// The trailing space is part of the text: "*ist D " cannot match a value that goes on with "S" or
// "L".
const CameraNameRow kPentax[] = {
    {0x101, 7, "*ist DS "}, {0x102, 7, "*ist DL "}, {0x100, 7, "*ist D "},
    {0x103, 7, "K100D"},    {0x104, 7, "K10D"},
};
// The ids are repeated as numbers in the Canon decoder, where all but 0x200 and 0x201 have a row
// of margins. Change both places together.
const CameraNameRow kCanon[] = {
    {0x203, 6, "EOS-1Ds Mark III"},
    {0x202, 6, "EOS-1Ds Mark II"},
    {0x205, 6, "EOS-1D Mark III"},
    {0x204, 6, "EOS-1D Mark II"},
    {0x201, 6, "EOS-1DS"},
    {0x200, 6, "EOS-1D"},
    {0x206, 6, "EOS 20D"},
    {0x207, 6, "EOS 30D"},
    {0x208, 6, "EOS 40D"},
    {0x2A4, 6, "EOS 5D Mark II"},
    {0x2A3, 6, "EOS 5D"},
    {0x2A2, 6, "EOS DIGITAL REBEL XSi"},
    {0x2A1, 6, "EOS DIGITAL REBEL XT"},
    {0x2A5, 6, "EOS 350D DIGITAL"},
    {0x2A6, 6, "EOS 400D DIGITAL"},
    {0x2B9, 6, "PowerShot G9"},
};
// In "MAXXUM 7D" the digit stands at offset 7, where the bare "7" row would fit too, so the full
// names come first. The last row finds "7D" at other positions, such as offset 6 in "DYNAX 7D".
const CameraNameRow kMinolta[] = {
    {0x306, 0, "DYNAX 5D"}, {0x307, 0, "MAXXUM 5D"}, {0x305, 0, "MAXXUM 7D"},
    {0x300, 7, "5"},        {0x301, 7, "7"},         {0x302, 7, "A1"},
    {0x304, 7, "A200"},     {0x303, 7, "A2"},        {0x305, -1, "7D"},
};
const CameraNameRow kOlympus[] = {
    {0x400, 0, "C5050Z"},  {0x401, 0, "C5060WZ"}, {0x402, 0, "C70Z,C7000Z"}, {0x403, 0, "C7070WZ"},
    {0x404, 0, "C8080WZ"}, {0x407, 0, "E-10"},    {0x405, 0, "E-1"},         {0x408, 0, "E-300"},
    {0x409, 0, "E-330"},   {0x406, 0, "E-3"},     {0x40A, 0, "E-400"},       {0x40B, 0, "E-410"},
    {0x40C, 0, "E-500"},   {0x40D, 0, "E-510"},   {0x40E, 0, "SP310"},       {0x40F, 0, "SP350"},
    {0x410, 0, "SP500UZ"}, {0x411, 0, "SP510UZ"}, {0x412, 0, "SP550UZ"},
};
const CameraNameRow kFujifilm[] = {
    {0x501, 0, "FinePix S20Pro"}, {0x500, 0, "FinePixS2Pro"},  {0x502, 0, "FinePix E550"},
    {0x505, 0, "FinePix E900"},   {0x503, 0, "FinePix F700"},  {0x504, 0, "FinePix F810"},
    {0x506, 0, "FinePix S5000"},  {0x507, 0, "FinePix S5100"}, {0x508, 0, "FinePix S5200"},
    {0x509, 0, "FinePix S5500"},  {0x50A, 0, "FinePix S5600"}, {0x50B, 0, "FinePix S6500"},
    {0x50C, 0, "FinePix S7000"},  {0x50D, 0, "FinePix S9000"}, {0x50E, 0, "FinePix S9500"},
    {0x50F, 0, "FinePix S3Pro"},  {0x510, 0, "FinePix S5Pro"},
};
const CameraNameRow kSony[] = {
    {0x701, 0, "DSC-R1"},    {0x702, 0, "DSC-F828"},  {0x703, 0, "DSLR-A100"},
    {0x704, 0, "DSLR-A200"}, {0x705, 0, "DSLR-A300"}, {0x706, 0, "DSLR-A350"},
    {0x707, 0, "DSLR-A700"}, {0x708, 0, "DSC-V3"},
};
const CameraNameRow kPanasonic[] = {{0x600, 0, "DMC-LC1"},
                                    {0x601, 0, "DMC-LX1"},
                                    {0x602, 0, "DMC-FZ30"}};
const CameraNameRow kPhaseOne[] = {{0x825, 0, "P25"}, {0x830, 0, "P30"}, {0x845, 0, "P45"}};
const CameraNameRow kSamsung[] = {{0xA01, 0, "GX-1S"}, {0xA02, 0, "GX-1L"}};
const CameraNameRow kMamiya[] = {{0xB01, 0, "MAMIYA ZD"}};
const CameraNameRow kHasselblad[] = {{0xD01, 11, "500"}};

// Taking the array by reference lets the compiler supply N, so a row added to a table is counted
// without further edits.
template <size_t N>
const CameraNameRow* Table(const CameraNameRow (&rows)[N], int* count) {
  *count = static_cast<int>(N);
  return rows;
}

}  // namespace

const CameraNameRow* CameraModelTable(int32_t maker, int* count) {
  switch (maker) {
    case kMakerNikon:
      return Table(kNikon, count);
    case kMakerKodak:
      return Table(kKodak, count);
    case kMakerPentax:
      return Table(kPentax, count);
    case kMakerCanon:
      return Table(kCanon, count);
    case kMakerMinolta:
      return Table(kMinolta, count);
    case kMakerOlympus:
      return Table(kOlympus, count);
    case kMakerFujifilm:
      return Table(kFujifilm, count);
    case kMakerSony:
      return Table(kSony, count);
    case kMakerPanasonic:
      return Table(kPanasonic, count);
    case kMakerPhaseOne:
      return Table(kPhaseOne, count);
    case kMakerSamsung:
      return Table(kSamsung, count);
    case kMakerMamiya:
      return Table(kMamiya, count);
    case kMakerHasselblad:
      return Table(kHasselblad, count);
    // DNG, Leaf and an unidentified maker (-1) end here; the zero count keeps a loop over the rows
    // from touching the null pointer.
    default:
      *count = 0;
      return nullptr;
  }
}

}  // namespace glib::Libtiff
