// Settings profiles: copies between profile and device mode, and the profile XML file.
#include "driver/shared/DriverProfile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/shared/ProductSettings.h"
#include "driver/shared/Xml.h"
#include "platform/kernel/Mapping.h"
#include "platform/security/Security.h"
#include "platform/shell/Files.h"
#include "platform/win/AccessRights.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/Memory.h"

namespace {

// Copies at most capacity - 1 characters, terminates and zeros the rest of the field.
void CopyCut(char16_t* out, size_t capacity, const char16_t* text) {
  // A null text leaves the whole field zero. With a capacity of 128, at most 127 characters are
  // kept. The source may be an unterminated field of the same capacity, since reading stops at its
  // last character.
  size_t n = 0;
  for (; text && text[n] != 0 && n + 1 < capacity; ++n)
    out[n] = text[n];
  std::fill(out + n, out + capacity, u'\0');
}

int Bit(DWORD value, int bit) {
  return static_cast<int>((value >> bit) & 1);
}

// The settings records are byte-packed: their fields are read and written through memcpy.
void SetBit(DWORD* field, int bit, int32_t on) {
  DWORD value;
  std::memcpy(&value, field, sizeof(value));
  // Just the lowest bit of the new value counts, so 2 clears the bit and 3 sets it. For bit 2, a
  // field of 3 becomes 7 when switched on.
  value = (value & ~(DWORD{1} << bit)) | (static_cast<DWORD>(on & 1) << bit);
  std::memcpy(field, &value, sizeof(value));
}

// A single byte has no alignment to respect, so it is changed in place, unlike the DWORD fields
// above.
void SetByteBit(BYTE* value, int bit, int32_t on) {
  *value = static_cast<BYTE>((*value & ~(1u << bit)) | (static_cast<unsigned>(on & 1) << bit));
}

// ---- writing ----

class LineWriter {
 public:
  // The handle is borrowed: SaveXml opens it and closes it after the last line.
  explicit LineWriter(HANDLE file) : file_(file) {}
  // Formats one line; the CR LF is added here.
  template <typename... Args>
  void Line(const char16_t* format, Args... args) {
    // Only the format is extended. Texts from the settings travel as arguments, so a percent sign
    // in a path or password is not taken for a placeholder.
    std::u16string with_end = std::u16string(format) + u"\r\n";
    WriteUtf8Line(file_, with_end.c_str(), args...);
  }
  // An escaped copy of a text; valid until the next call with the same slot.
  const char16_t* Esc(int slot, const char16_t* text) {
    escaped_[slot].Clear();
    XmlEscape(&escaped_[slot], text);
    return escaped_[slot].c_str();
  }

 private:
  HANDLE file_;
  // Two slots, because the output and postprint lines carry two escaped texts at once, and one
  // shared buffer would make both arguments show the second text.
  WideText escaped_[2];
};

// Forms below kCustomFormId are written as an asterisk and a custom size as an empty name.
// ReadPaper treats both the same way and looks the paper up by its size; a real name makes it
// register the form.
std::u16string PaperName(const PaperSettings& paper) {
  if (paper.form_id < kCustomFormId)
    return u"*";
  if (paper.form_id == kCustomFormId)
    return u"";
  // A user form the database no longer knows is written without a name, so reading it back
  // resolves the paper by its size.
  FormDatabase::Form form = FormDatabase::Instance().FindById(paper.form_id);
  return form ? form->name : u"";
}

// Shared by the text and picture elements, which have the same placement fields. The caller
// chooses the ending: the text element stays open for its nested font, while the picture closes at
// once. Slot 0 is used for the last attribute.
void WritePlacement(LineWriter& w,
                    const char16_t* head,
                    BYTE layout,
                    DWORD stretch,
                    INT pos_x,
                    INT pos_y,
                    INT angle,
                    INT margin_x,
                    INT margin_y,
                    const char16_t* tail_name,
                    const char16_t* tail_text,
                    const char16_t* close) {
  // The pieces joined here become a format string, so they must be literals such as those SaveXml
  // passes, not texts from the settings.
  std::u16string format = std::u16string(head) +
                          u"layout=\"%d\" stretch=\"%d\" posX=\"%d\" posY=\"%d\" angle=\"%d\" "
                          u"marginX=\"%d\" marginY=\"%d\" " +
                          tail_name + u"=\"%s\" " + close;
  w.Line(format.c_str(), static_cast<int>(layout), static_cast<int>(stretch), pos_x, pos_y, angle,
         margin_x, margin_y, w.Esc(0, tail_text));
}

// ---- reading ----

bool Int(const XmlNode& node, const char16_t* name, int32_t* out) {
  return node.GetAttributeInt(name, out);
}

// When the attribute yields no number, the field keeps its value, so a profile may list just the
// settings it wants to change. The number is cut to the field's type without a range check: 300
// stored in a one-byte field becomes 44.
template <typename T>
void ReadInto(const XmlNode& node, const char16_t* name, T* field) {
  int32_t value = 0;
  if (Int(node, name, &value)) {
    T stored = static_cast<T>(value);
    std::memcpy(field, &stored, sizeof(T));
  }
}

// Without the attribute the old text stays. A text that is present replaces the field completely,
// cut to capacity - 1 characters, and an empty one clears it.
void ReadText(const XmlNode& node, const char16_t* name, char16_t* field, size_t capacity) {
  WideText text;
  if (node.GetAttribute(name, &text))
    CopyCut(field, capacity, text.c_str());
}

// The order of reading matters. The unit comes first because width and height are converted with
// it, and the resolutions come after the lengths. In pixels, a width of 1000 read at 100 dpi is
// stored as 2540; a dpiX of 200 then rescales it to 1270, which is still 1000 pixels.
void ReadPaper(const XmlNode& node, PaperSettings* paper) {
  // Orientation starts from 1 instead of keeping the profile's earlier value, unlike the other
  // attributes here.
  paper->orientation = 1;
  int32_t value = 0;
  if (Int(node, u"unit", &value))
    paper->unit = static_cast<uint8_t>(value & 0xFF);
  if (Int(node, u"width", &value))
    paper->x.Set(paper->unit, value);
  if (Int(node, u"height", &value))
    paper->y.Set(paper->unit, value);
  if (Int(node, u"orientation", &value))
    paper->SetOrientation(static_cast<uint8_t>(value));
  if (Int(node, u"dpiX", &value))
    paper->x.SetDpi(paper->unit, value);
  if (Int(node, u"dpiY", &value))
    paper->y.SetDpi(paper->unit, value);
  FormDatabase& forms = FormDatabase::Instance();
  WideText name;
  // A missing or empty name or an asterisk selects the lookup by size below; any other name is a
  // user form that travels with the profile.
  if (node.GetAttribute(u"name", &name) && !name.empty() && !name.Equals(u"*", false)) {
    FormDatabase::Form form = forms.AddForm(name.str(), paper->x.Get(PaperLength::kTenthMm),
                                            paper->y.Get(PaperLength::kTenthMm), 1);
    // When no form could be added, one already known by this name is used, whatever its size. If
    // that fails too, form_id keeps its earlier value.
    if (!form)
      form = forms.FindByName(name.str());
    if (form) {
      // Loading a profile thus has an effect beyond the profile: the form joins the favorites, and
      // the form database is saved.
      std::vector<uint16_t> favorites = forms.Favorites();
      FormFavorites list;
      list.Assign(favorites);
      list.Insert(form->id, -1);
      forms.SetFavorites(list.ids());
      forms.Save();
      paper->form_id = form->id;
    }
  } else {
    FormDatabase::Form form = forms.FindBySize(paper->x, paper->y);
    paper->form_id = form ? form->id : kCustomFormId;
  }
}

// Finds the format's block inside ImageSettings and updates it in place. Each block begins with
// the common header, so the switch handles the attributes special to one format and the lines
// after it those that all formats share. A format without a block is ignored.
void ReadFormat(const XmlNode& node, ImageSettings* image, int id) {
  FormatBlock block = FormatBlockOf(static_cast<BYTE>(id));
  if (block.length == 0)
    return;
  auto* base = reinterpret_cast<uint8_t*>(image) + block.offset;
  auto* header = reinterpret_cast<FormatHeader*>(base);
  switch (id) {
    case kFormatGif:
      ReadInto(node, u"frameDelay", &image->gif.frame_delay);
      break;
    case kFormatJpeg: {
      ReadInto(node, u"quality", &image->jpeg.quality);
      int32_t value = 0;
      if (Int(node, u"progressive", &value))
        SetBit(&image->jpeg.options, 0, value);
      break;
    }
    case kFormatTiff:
      ReadInto(node, u"compression", &image->tiff.compression);
      ReadInto(node, u"quality", &image->tiff.quality);
      ReadInto(node, u"segmentation", &image->tiff.segmentation);
      ReadInto(node, u"fillOrder", &image->tiff.fill_order);
      break;
    case kFormatPng:
      ReadInto(node, u"compression", &image->png.compression);
      break;
    case kFormatPdf:
      ReadInto(node, u"compression", &image->pdf.compression);
      ReadInto(node, u"dataFormat", &image->pdf.data_format);
      // The field holds 64 characters with the terminator, so a longer password is cut to 63.
      ReadText(node, u"password", image->pdf.password, 64);
      ReadInto(node, u"standard", &image->pdf.standard);
      break;
    default:
      break;
  }
  int32_t value = 0;
  ReadInto(node, u"bpp", &header->bpp);
  if (Int(node, u"dither", &value))
    SetBit(&header->flags, 1, value);
  if (Int(node, u"grayscale", &value))
    SetBit(&header->flags, 0, value);
  // Composition occupies the two lowest bits, and the others are kept: a stored 4 with a new value
  // of 2 becomes 6.
  if (Int(node, u"composition", &value))
    header->composition = static_cast<BYTE>((header->composition & ~3u) | (value & 3));
}

void ReadImage(const XmlNode& node, ImageSettings* image) {
  // A format element without an id continues the id read last (the actual attribute counts);
  // when none was read it is skipped.
  int last = -1;
  int32_t value = 0;
  if (Int(node, u"actual", &value)) {
    // Just the low byte is kept, so 263 selects format 7. The elements that follow continue from
    // this stored value, not from the number in the file.
    image->format = static_cast<BYTE>(value & 0xFF);
    last = image->format;
  }
  for (size_t i = 0; i < node.child_count(); ++i) {
    const XmlNode& child = *node.child(i);
    if (!child.Is(u"format"))
      continue;
    if (Int(child, u"id", &value))
      last = value;
    // An id out of range stays in last, so elements without an id that follow it are skipped too,
    // until one names an id from 0 to 7.
    if (last < 0 || last > 7)
      continue;
    ReadFormat(child, image, last);
  }
}

// Color, size and tolerance are plain fields, but the zoom value packs its switch and its mode
// together, so each is replaced without disturbing the other.
void ReadAdjust(const XmlNode& node, AdjustSettings* adjust) {
  for (size_t i = 0; i < node.child_count(); ++i) {
    const XmlNode& child = *node.child(i);
    if (child.Is(u"crop")) {
      ReadInto(child, u"mode", &adjust->crop_mode);
      ReadInto(child, u"color", &adjust->crop_color);
      ReadInto(child, u"tolerance", &adjust->crop_tolerance);
    } else if (child.Is(u"zoom")) {
      int32_t value = 0;
      if (Int(child, u"enable", &value))
        SetBit(&adjust->zoom, 0, value);
      // The mode takes bits 1 to 7. With the default 6, a mode of 5 gives 10, and bit 0, the
      // switch, stays as it was.
      if (Int(child, u"mode", &value))
        adjust->zoom = (adjust->zoom & ~0xFEu) | ((static_cast<DWORD>(value) & 127) << 1);
      ReadInto(child, u"width", &adjust->zoom_width);
      ReadInto(child, u"height", &adjust->zoom_height);
      ReadInto(child, u"bkcolor", &adjust->zoom_bkcolor);
    }
  }
}

// A template because the text and picture records are different types that share these field
// names.
template <typename Part>
void ReadPlacement(const XmlNode& node, Part* part) {
  ReadInto(node, u"layout", &part->layout);
  ReadInto(node, u"stretch", &part->stretch);
  ReadInto(node, u"posX", &part->pos_x);
  ReadInto(node, u"posY", &part->pos_y);
  ReadInto(node, u"angle", &part->angle);
  ReadInto(node, u"marginX", &part->margin_x);
  ReadInto(node, u"marginY", &part->margin_y);
}

// Follows the nesting that SaveXml writes: glyph and background inside font, and font inside text.
// Elements with other names are passed over, and whatever is missing leaves its setting unchanged.
void ReadWatermark(const XmlNode& node, WatermarkSettings* watermark) {
  for (size_t i = 0; i < node.child_count(); ++i) {
    const XmlNode& child = *node.child(i);
    if (child.Is(u"text")) {
      WatermarkText& text = watermark->text;
      ReadPlacement(child, &text);
      for (size_t f = 0; f < child.child_count(); ++f) {
        const XmlNode& font = *child.child(f);
        if (!font.Is(u"font"))
          continue;
        ReadText(font, u"face", text.face, 32);
        ReadInto(font, u"size", &text.size);
        int32_t value = 0;
        // The position in this array is the bit number in the style byte, so the order must match
        // the bits SaveXml reads for the same attributes.
        const char16_t* kStyles[] = {u"bold", u"italic", u"underlined", u"framed"};
        for (int bit = 0; bit < 4; ++bit) {
          if (Int(font, kStyles[bit], &value))
            SetByteBit(&text.style, bit, value);
        }
        for (size_t g = 0; g < font.child_count(); ++g) {
          const XmlNode& part = *font.child(g);
          if (part.Is(u"glyph")) {
            ReadInto(part, u"color", &text.color);
            ReadInto(part, u"transparency", &text.transparency);
          } else if (part.Is(u"background")) {
            ReadInto(part, u"color", &text.bk_color);
            ReadInto(part, u"transparency", &text.bk_transparency);
          }
        }
      }
      ReadText(child, u"text", text.text, 128);
    } else if (child.Is(u"picture")) {
      ReadPlacement(child, &watermark->picture);
      ReadText(child, u"filename", watermark->picture.filename, 260);
    }
  }
  ReadInto(node, u"mode", &watermark->mode);
}

}  // namespace

// Lays out the format number in byte 0 and the block of that format from byte 2. Byte 1 is not
// written, nor is anything after byte 0 for a format without a block. The buffer must hold two
// bytes more than the block's length.
void CopyChosenFormat(uint8_t* out, const ImageSettings& image) {
  out[0] = image.format;
  FormatBlock block = FormatBlockOf(image.format);
  if (block.length != 0)
    std::memcpy(out + 2, reinterpret_cast<const uint8_t*>(&image) + block.offset, block.length);
}

// Takes the private settings alone. Paper lives mostly in the public part and is read by
// FromDevModeHolder, and output has its own conversion because the profile stores it in a
// different form.
void DriverProfile::FromDevMode(const PrivateDevMode& part) {
  image = part.image;
  adjust = part.adjust;
  watermark = part.watermark;
  post_print = part.post_print;
  options = part.options;
  output.FromDevMode(part.output);
}

// The counterpart of FromDevMode. The tag, the version and the job part are not touched, so the
// target must already be a valid private part.
void DriverProfile::ToDevMode(PrivateDevMode* part) const {
  part->image = image;
  part->adjust = adjust;
  part->watermark = watermark;
  part->post_print = post_print;
  part->options = options;
  output.ToDevMode(&part->output);
}

// Reads the paper from the public part and the rest from the private one, then lets two product
// settings override the result. Without a private part, the profile keeps the settings it had and
// just its paper changes.
void DriverProfile::FromDevModeHolder(DevModeHolder& source) {
  // Holds a fresh default device mode, which stands in when the source has none or is too short to
  // read.
  DevModeHolder defaults(nullptr, 0, 0);
  DevModeHolder& holder =
      source.devmode() && source.public_span() >= kMinPublicSize ? source : defaults;
  DWORD fields = holder.fields();
  SHORT orientation = DMORIENT_PORTRAIT;
  holder.Read(offsetof(DEVMODEW, dmOrientation), &orientation);
  // The profile uses 1 for portrait and 0 for landscape, not the device mode's own values. A
  // missing flag means portrait, whatever the field holds.
  paper.orientation = !(fields & DM_ORIENTATION) || orientation == DMORIENT_PORTRAIT ? 1 : 0;
  // Must precede the reads below, because the getters return what this call has stored in the
  // holder.
  holder.ResolvePaper();
  paper.form_id = holder.form_id();
  paper.unit = holder.unit();
  paper.x = holder.x_length();
  paper.y = holder.y_length();
  if (const PrivateDevMode* part = holder.private_part()) {
    FromDevMode(*part);
    DWORD log = 0;
    // A value of any other size, or none at all, leaves the log bit as the device mode had it.
    if (ReadProductSetting(u"Log", &log, sizeof(log)) == sizeof(log))
      SetBit(&options.flags, 2, log != 0 ? 1 : 0);
    char16_t temp[260] = {};
    if (ReadProductSetting(u"TempPath", temp, sizeof(temp)) != 0) {
      // The stored text may fill the buffer without a terminator. This also limits it to 259
      // characters, so the trimmed copy leaves room for a zero in the 260-character field.
      temp[259] = 0;
      const char16_t* start = temp;
      // Blanks at both ends are dropped, so a value with two leading blanks before C:\\Temp yields
      // just the 7 characters of the path. A value made of blanks alone yields an empty path.
      while (*start == u' ')
        ++start;
      size_t n = std::char_traits<char16_t>::length(start);
      while (n > 0 && start[n - 1] == u' ')
        --n;
      // Clearing first supplies the terminator and removes the end of a longer earlier path.
      std::memset(options.temp_path, 0, sizeof(options.temp_path));
      std::memcpy(options.temp_path, start, n * sizeof(char16_t));
    }
  }
}

// Writes the fields directly, so the public part must hold a complete DEVMODEW; for a shorter one
// nothing is changed at all.
void DriverProfile::ApplyToDevMode(DevModeHolder* holder) const {
  DEVMODEW* dm = holder->devmode();
  if (!dm || !holder->Covers(0, sizeof(DEVMODEW)))
    return;
  dm->dmFields |= DM_ORIENTATION | DM_PAPERWIDTH | DM_PAPERLENGTH;
  dm->dmOrientation = paper.orientation == 1 ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
  // These lengths are in 1/10 mm whatever the profile's unit is, which is what the device mode
  // expects: 210 mm is stored as 2100.
  dm->dmPaperWidth = static_cast<SHORT>(paper.x.length);
  dm->dmPaperLength = static_cast<SHORT>(paper.y.length);
  // Paper whose form the database does not know is handed out as a custom size, described by the
  // two lengths above.
  SHORT code = static_cast<SHORT>(kCustomFormId);
  if (FormDatabase::Form form = FormDatabase::Instance().FindById(paper.form_id)) {
    dm->dmFields |= DM_FORMNAME;
    CopyCut(dm->dmFormName, 32, form->name.c_str());
    code = static_cast<SHORT>(form->id);
  }
  dm->dmFields |= DM_PAPERSIZE;
  dm->dmPaperSize = code;
  // A real form defines its own size, so the length flags set earlier are withdrawn. They stay for
  // custom paper, which would otherwise have no size.
  if (code != static_cast<SHORT>(kCustomFormId) && code != 0)
    dm->dmFields &= ~(DM_PAPERWIDTH | DM_PAPERLENGTH);
  dm->dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
  dm->dmPrintQuality = static_cast<SHORT>(paper.x.dpi);
  dm->dmYResolution = static_cast<SHORT>(paper.y.dpi);
  // The fields were changed without the holder's knowledge. This also looks up the private part
  // again before it is used below.
  holder->Invalidate();
  if (PrivateDevMode* part = holder->private_part()) {
    ToDevMode(part);
    DWORD log = Bit(options.flags, 2);
    // FromDevModeHolder prefers these two product settings to the device mode, so without storing
    // them here the next read would bring back the old values.
    WriteProductSetting(u"Log", &log, sizeof(log), false);
    WriteProductSetting(u"TempPath", options.temp_path, sizeof(options.temp_path), false);
  }
}

// Returns 0 when the file cannot be created and 1 once all lines have been passed to the writer.
// The element and attribute names must match those LoadXmlBytes and its helpers look for, since a
// name they do not know is ignored on reading.
int DriverProfile::SaveXml(const char16_t* path) const {
  // The file may hold the PDF password: it is created private to its user.
  alignas(8) uint8_t descriptor[SECURITY_DESCRIPTOR_MIN_LENGTH] = {};
  InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(descriptor, TRUE, nullptr, FALSE);
  SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  HANDLE file =
      CreateFileW(path, GENERIC_WRITE, 0, &security, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return 0;
  static const uint8_t kBom[3] = {0xEF, 0xBB, 0xBF};
  DWORD written = 0;
  WriteFile(file, kBom, sizeof(kBom), &written, nullptr);
  LineWriter w(file);
  w.Line(u"<?xml version=\"1.0\" encoding=\"utf-8\" ?>");
  w.Line(u"<profile version=\"1.0\">");
  std::u16string name = PaperName(paper);
  // Width and height are written in the paper's own unit, and the unit goes with them. A width of
  // 2100 in unit 0 is written as 8268, which converts back to 2100.
  w.Line(
      u"<paper name=\"%s\" width=\"%d\" height=\"%d\" unit=\"%d\" orientation=\"%d\" "
      u"dpiX=\"%d\" dpiY=\"%d\"/>",
      w.Esc(0, name.c_str()), paper.x.Get(paper.unit), paper.y.Get(paper.unit),
      static_cast<int>(paper.unit), static_cast<int>(paper.orientation),
      static_cast<int>(paper.x.dpi), static_cast<int>(paper.y.dpi));
  w.Line(u"<image actual=\"%d\" >", static_cast<int>(image.format));
  // The settings of all eight formats are saved, not just those of the chosen one; ReadImage
  // accepts the same range of ids.
  for (BYTE id = 0; id < 8; ++id) {
    FormatBlock block = FormatBlockOf(id);
    const auto* header = reinterpret_cast<const FormatHeader*>(
        reinterpret_cast<const uint8_t*>(&image) + block.offset);
    // The common beginning of each format element. Each case below appends its own attributes and
    // the closing mark, so the shared values must come first among the arguments.
    std::u16string format =
        u"\t<format id=\"%d\" bpp=\"%d\" dither=\"%d\" grayscale=\"%d\" composition=\"%d\" ";
    int common[5] = {id, static_cast<int>(header->bpp), Bit(header->flags, 1),
                     Bit(header->flags, 0), header->composition & 3};
    switch (id) {
      case kFormatGif:
        w.Line((format + u"frameDelay=\"%d\" />").c_str(), common[0], common[1], common[2],
               common[3], common[4], static_cast<int>(image.gif.frame_delay));
        break;
      case kFormatJpeg:
        w.Line((format + u"quality=\"%d\" progressive=\"%d\" />").c_str(), common[0], common[1],
               common[2], common[3], common[4], static_cast<int>(image.jpeg.quality),
               Bit(image.jpeg.options, 0));
        break;
      case kFormatTiff:
        w.Line((format + u"compression=\"%d\" quality=\"%d\" segmentation=\"%d\" "
                         u"fillOrder=\"%d\" />")
                   .c_str(),
               common[0], common[1], common[2], common[3], common[4],
               static_cast<int>(image.tiff.compression), static_cast<int>(image.tiff.quality),
               static_cast<int>(image.tiff.segmentation), static_cast<int>(image.tiff.fill_order));
        break;
      case kFormatPng:
        w.Line((format + u"compression=\"%d\" />").c_str(), common[0], common[1], common[2],
               common[3], common[4], static_cast<int>(image.png.compression));
        break;
      case kFormatPdf: {
        // The stored field may use all 64 characters without a terminator, so a terminated copy is
        // made before escaping.
        char16_t password[64];
        CopyCut(password, 64, image.pdf.password);
        w.Line((format + u"compression=\"%d\" dataFormat=\"%d\" standard=\"%d\" password=\"%s\" "
                         u"/>")
                   .c_str(),
               common[0], common[1], common[2], common[3], common[4],
               static_cast<int>(image.pdf.compression), static_cast<int>(image.pdf.data_format),
               static_cast<int>(image.pdf.standard), w.Esc(0, password));
        break;
      }
      default:
        w.Line((format + u"/>").c_str(), common[0], common[1], common[2], common[3], common[4]);
        break;
    }
  }
  w.Line(u"</image>");
  w.Line(u"<adjust>");
  w.Line(u"\t<crop mode=\"%d\" color=\"%d\" tolerance=\"%d\" />",
         static_cast<int>(adjust.crop_mode), static_cast<int>(adjust.crop_color),
         static_cast<int>(adjust.crop_tolerance));
  // Splits the packed zoom value as ReadAdjust joins it: the default 6 is written as enable 0 and
  // mode 3.
  w.Line(u"\t<zoom enable=\"%d\" mode=\"%d\" width=\"%d\" height=\"%d\" bkcolor=\"%d\" />",
         Bit(adjust.zoom, 0), static_cast<int>((adjust.zoom >> 1) & 127), adjust.zoom_width,
         adjust.zoom_height, static_cast<int>(adjust.zoom_bkcolor));
  w.Line(u"</adjust>");
  w.Line(u"<watermark mode=\"%d\" >", static_cast<int>(watermark.mode));
  const WatermarkText& text = watermark.text;
  // Reused for one text after another. That works because each line is written before the buffer
  // is filled again, and 260 characters is the longest field copied into it.
  char16_t fixed[260];
  // The capacity must be that of the source field, not of the buffer; a larger number could read
  // past an unterminated text.
  CopyCut(fixed, 128, text.text);
  WritePlacement(w, u"\t<text ", text.layout, text.stretch, text.pos_x, text.pos_y, text.angle,
                 text.margin_x, text.margin_y, u"text", fixed, u">");
  CopyCut(fixed, 32, text.face);
  w.Line(
      u"\t\t<font face=\"%s\" size=\"%d\" bold=\"%d\" italic=\"%d\" underlined=\"%d\" "
      u"framed=\"%d\" >",
      w.Esc(0, fixed), static_cast<int>(text.size), Bit(text.style, 0), Bit(text.style, 1),
      Bit(text.style, 2), Bit(text.style, 3));
  w.Line(u"\t\t\t<glyph color=\"%d\" transparency=\"%d\" />", static_cast<int>(text.color),
         static_cast<int>(text.transparency));
  w.Line(u"\t\t\t<background color=\"%d\" transparency=\"%d\" />", static_cast<int>(text.bk_color),
         static_cast<int>(text.bk_transparency));
  w.Line(u"\t\t</font>");
  w.Line(u"\t</text>");
  const WatermarkPicture& picture = watermark.picture;
  CopyCut(fixed, 260, picture.filename);
  WritePlacement(w, u"\t<picture ", picture.layout, picture.stretch, picture.pos_x, picture.pos_y,
                 picture.angle, picture.margin_x, picture.margin_y, u"filename", fixed, u"/>");
  w.Line(u"</watermark>");
  // The next two lines each need a second text alive beside the first, hence another buffer and
  // slot 1.
  char16_t second[260];
  CopyCut(fixed, 260, output.folder);
  CopyCut(second, 260, output.file_name);
  w.Line(u"<output prompt=\"%d\" overwrite=\"%d\" filePath=\"%s\" fileName=\"%s\" />",
         static_cast<int>(output.prompt), static_cast<int>(output.overwrite), w.Esc(0, fixed),
         w.Esc(1, second));
  CopyCut(fixed, 260, post_print.app_path);
  CopyCut(second, 260, post_print.app_params);
  w.Line(u"<postprint mode=\"%d\" appPath=\"%s\" appParams=\"%s\" />",
         static_cast<int>(post_print.mode), w.Esc(0, fixed), w.Esc(1, second));
  CopyCut(fixed, 260, options.temp_path);
  // The bit order, progress, messages and log, is the one LoadXmlBytes uses when it puts the flags
  // back.
  w.Line(u"<options showProgress=\"%d\" showMessages=\"%d\" log=\"%d\" tempFilePath=\"%s\" />",
         Bit(options.flags, 0), Bit(options.flags, 1), Bit(options.flags, 2), w.Esc(0, fixed));
  w.Line(u"</profile>");
  CloseHandle(file);
  return 1;
}

// Maps the file and parses it straight from the view. Every failure, from opening to parsing,
// gives false, and the handles are closed on each path.
bool DriverProfile::LoadXml(const char16_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD high = 0;
  // An empty file gives 0 and cannot be mapped, and a failed call gives 0xFFFFFFFF; the test below
  // turns both away.
  DWORD size = GetFileSize(file, &high);
  bool ok = false;
  // A profile is a few kilobytes; anything of 4 GB or more is not one.
  if (size != 0 && size != 0xFFFFFFFF && high == 0) {
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping) {
      if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0)) {
        // The view has to stay mapped just for this call, because the bytes are converted into a
        // separate string and the settings copied from there.
        ok = LoadXmlBytes(static_cast<const uint8_t*>(view), size);
        UnmapViewOfFile(view);
      }
      CloseHandle(mapping);
    }
  }
  CloseHandle(file);
  return ok;
}

// Applies the file on top of the profile's present contents: elements and attributes that are
// absent leave their settings alone. Nothing changes if the conversion or the parsing fails. The
// size limit exists because the conversion takes an int length.
bool DriverProfile::LoadXmlBytes(const uint8_t* bytes, size_t size) {
  if (!bytes || size == 0 || size > 0x7FFFFFFF)
    return false;
  // This first call just counts. The bytes carry no terminator, so their length is passed, and the
  // count then includes no terminator either; the string provides the one that Parse needs.
  int count = MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes),
                                  static_cast<int>(size), nullptr, 0);
  if (count <= 0)
    return false;
  std::u16string text(static_cast<size_t>(count), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char*>(bytes), static_cast<int>(size),
                      reinterpret_cast<LPWSTR>(text.data()), count);
  XmlDocument document;
  if (!document.Parse(text.c_str()))
    return false;
  const XmlNode& root = document.root();
  // Elements are applied in file order, so when one appears twice, the later attributes win.
  // Unknown names are ignored, and a document with no known element still counts as loaded.
  for (size_t i = 0; i < root.child_count(); ++i) {
    const XmlNode& node = *root.child(i);
    if (node.kind() != XmlNode::kElement)
      continue;
    if (node.Is(u"paper")) {
      // The one branch that reaches outside the profile, as a named form may be added to the
      // database.
      ReadPaper(node, &paper);
    } else if (node.Is(u"image")) {
      ReadImage(node, &image);
    } else if (node.Is(u"watermark")) {
      ReadWatermark(node, &watermark);
    } else if (node.Is(u"output")) {
      ReadInto(node, u"prompt", &output.prompt);
      ReadInto(node, u"overwrite", &output.overwrite);
      ReadText(node, u"filePath", output.folder, 260);
      ReadText(node, u"fileName", output.file_name, 260);
    } else if (node.Is(u"postprint")) {
      ReadInto(node, u"mode", &post_print.mode);
      ReadText(node, u"appPath", post_print.app_path, 260);
      ReadText(node, u"appParams", post_print.app_params, 260);
    } else if (node.Is(u"adjust")) {
      ReadAdjust(node, &adjust);
    } else if (node.Is(u"options")) {
      int32_t value = 0;
      // Each attribute changes its own bit, so the remaining option flags survive a file that
      // mentions just one of them.
      if (Int(node, u"showProgress", &value))
        SetBit(&options.flags, 0, value);
      if (Int(node, u"showMessages", &value))
        SetBit(&options.flags, 1, value);
      if (Int(node, u"log", &value))
        SetBit(&options.flags, 2, value);
      ReadText(node, u"tempFilePath", options.temp_path, 260);
    }
  }
  return true;
}
