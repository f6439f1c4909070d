/*
 * Finds the programs that print each document type and answers which kind an extension belongs to.
 * Detect follows the registry's Print associations, then lets WalkOfficeVersions add Office
 * programs that are installed without one, and after that settles the combined flags, the OOXML
 * support and the warning about missing programs. KindOf reads the OOXML flag, so it gives its
 * full answers once Detect has run.
 */
#include "hotfolder/processor/DocumentApplications.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>

#include "hotfolder/processor/ConverterDescription.h"
#include "hotfolder/shared/CommonProcs.h"
#include "platform/office/Office.h"
#include "platform/shell/Files.h"
#include "platform/vcl/Registry.h"

namespace sg {

namespace {

// The executable of a command line: the quoted first part, or everything up to the first
// blank.
String CommandExecutable(const String& command) {
  String text = vcl::Trim(command);
  if (!text.empty() && text[0] == u'"') {
    // For "C:\App\a.exe" /p the closing quote is at 13, so the 12 characters between the quotes
    // are returned. Without a closing quote the whole rest is taken.
    size_t end = text.find(u'"', 1);
    return text.substr(1, end == String::npos ? String::npos : end - 1);
  }
  size_t blank = text.find(u' ');
  return blank == String::npos ? text : text.substr(0, blank);
}

// The program registered for a verb of an extension in HKEY_CLASSES_ROOT: the extension's own
// "shell\<verb>\command", else that of its class.
String AssociatedProgram(const String& extension, const String& verb) {
  vcl::TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_CLASSES_ROOT);
  String command_key = u"\\shell\\" + verb + u"\\command";
  String klass;
  if (reg.OpenKeyReadOnly(u"\\" + extension)) {
    klass = reg.ReadString(u"");
    reg.CloseKey();
  }
  // The extension's own command wins over that of its class; a key without a usable command passes
  // the search on to the class.
  for (const String& base : {extension, klass}) {
    if (base.empty())
      continue;
    String key = u"\\" + base;
    key += command_key;
    if (reg.OpenKeyReadOnly(key)) {
      String command;
      // A default value that cannot be read leaves the command empty, as if none were registered.
      try {
        command = reg.ReadString(u"");
      } catch (const vcl::Exception&) {
      }
      reg.CloseKey();
      if (!vcl::Trim(command).empty())
        return CommandExecutable(command);
    }
  }
  return String();
}
}  // namespace

void TDocumentApplications::Detect(const std::function<String()>& word_version) {
  office_version_ = 0;
  String doc_program, docx_program, converter;
  for (const char16_t* ext : {u".pdf", u".doc", u".docx", u".xls", u".ppt", u".vsd"}) {
    String program = AssociatedProgram(ext, u"Print");
    String upper = vcl::UpperCase(String(ext).substr(1));
    if (program.empty()) {
      // An extension without a program gets just this debug line; the start-up warning is built
      // later from the flags.
      log_.LogDebug(0, u"No Association found for *." + upper);
      continue;
    }
    int major = 0;
    const String version = GetModuleVersionText(program, &major);
    // The Office applications are stand-ins: the log names the converter that does the work.
    const bool stand_in = IsOfficeStandIn(program);
    if (stand_in && converter.empty())
      converter = DescribeConverter(office::TOfficeApplication::ConverterProgram());
    String line = u"Association *." + upper + u" - " + (stand_in ? converter : version);
    String file = vcl::UpperCase(program.substr(
        program.find_last_of(u"\\/") == String::npos ? 0 : program.find_last_of(u"\\/") + 1));
    String e(ext);
    if (e == u".pdf") {
      pdf_reader_ = true;
      pdf_reader_path_ = program;
      // Readers whose path does not contain "adobe" get 100 in place of their own version number.
      pdf_reader_version_ = vcl::LowerCase(program).find(u"adobe") == String::npos ? 100 : major;
    } else if (e == u".doc") {
      doc_program = program;
      if (file == u"WINWORD.EXE") {
        word_ = true;
        // Replaces the value outright, while the branches below take the larger one; .doc comes
        // before .xls and .ppt in the list, so nothing is lost.
        office_version_ = major;
      }
    } else if (e == u".docx") {
      docx_program = program;
    } else if (e == u".xls" && file == u"EXCEL.EXE") {
      excel_ = true;
      office_version_ = std::max(office_version_, major);
    } else if (e == u".ppt" && file == u"POWERPNT.EXE") {
      powerpoint_ = true;
      office_version_ = std::max(office_version_, major);
    } else if (e == u".vsd") {
      if (file == u"VISIO.EXE" && major > 10) {
        visio_ = true;
        PrepareOfficeUserInfo(major);
      } else
        line += u" !must be VISIO.EXE v11 or later!";
    }
    log_.AddStartupLine(line);
    if (log_.DebugOn(0))
      log_.AddDebugBuffer(line);
  }
  // Comes after the loop because it marks only programs still undetected, and before the OOXML
  // test because it can raise the version used there.
  WalkOfficeVersions();
  office_ = word_ || excel_ || powerpoint_;
  if (word_) {
    word_version_ = word_version ? word_version() : String();
    // Version 12 and up qualifies by itself. Version 11 does so only when .doc and .docx print
    // through the same program; with no .docx association the result is False.
    ooxml_ = office_version_ >= 12 || (office_version_ == 11 && !doc_program.empty() &&
                                       vcl::SameText(doc_program, docx_program));
    log_.LogDebug(0, u"version is " + word_version_ + u" - OOXML=" + (ooxml_ ? u"True" : u"False"));
  }
  String missing = MissingText();
  if (!missing.empty())
    log_.AddStartupLine(u"WARNING: " + missing);
}

void TDocumentApplications::WalkOfficeVersions() {
  vcl::TRegistry reg(KEY_READ);
  reg.SetRootKey(HKEY_LOCAL_MACHINE);
  const String office = u"\\Software\\Microsoft\\Office\\";
  if (!reg.OpenKeyReadOnly(office)) {
    log_.LogDebug(0, u"Can't open \\Software\\Microsoft\\Office\\");
    return;
  }
  vcl::TStringList names;
  reg.GetKeyNames(&names);
  reg.CloseKey();
  for (int i = 0; i < names.Count(); ++i) {
    const String& version = names[i];
    // Version keys such as "16.0" begin with a digit; names like "Common" are skipped.
    if (version.empty() || version[0] < u'0' || version[0] > u'9')
      continue;
    if (!reg.KeyExists(office + version + u"\\Common\\ProductVersion"))
      continue;
    // Pointers to the members let one loop test and set the three flags; a flag already set by an
    // association is left alone.
    struct App {
      bool* detected;
      const char16_t* name;
    };
    for (App app :
         {App{&word_, u"Word"}, App{&excel_, u"Excel"}, App{&powerpoint_, u"PowerPoint"}}) {
      if (!*app.detected && reg.KeyExists(office + version + u"\\" + app.name + u"\\InstallRoot")) {
        *app.detected = true;
      }
    }
    office_version_ = std::max(office_version_, LeadingInteger(version));
  }
  log_.LogDebug(0, u"Office version is " + vcl::IntToStr(office_version_));
}

void TDocumentApplications::PrepareOfficeUserInfo(int version) {
  const String versioned = u"\\Software\\Microsoft\\Office\\" + vcl::IntToStr(version) + u".0";
  vcl::TRegistry reg;
  reg.SetLazyWrite(false);
  reg.SetRootKey(HKEY_CURRENT_USER);
  try {
    // Opened without creating it: where Visio has no settings for this version, the shapes folder
    // and the first-run flag are skipped.
    if (reg.OpenKey(versioned + u"\\Visio\\Application", false)) {
      String shapes;
      try {
        shapes = reg.ReadString(u"MyShapesPath");
      } catch (const vcl::Exception&) {
      }
      if (log_.DebugOn(0))
        log_.AddDebugBuffer(u"MyShapesPath = " + shapes);
      if (!vcl::Trim(shapes).empty()) {
        // A folder that cannot be created ends up in ec and is not reported; the preparation goes
        // on.
        std::error_code ec;
        std::filesystem::create_directories(NativePath(vcl::Trim(shapes)), ec);
      }
      if (reg.ValueExists(u"FirstRun"))
        reg.WriteInteger(u"FirstRun", 0);
      reg.CloseKey();
    }
    struct Field {
      const char16_t* name;
      String value;
    };
    // Fallbacks, each replaced below by the user's common Office value when that can be read and
    // is not empty.
    Field fields[] = {{u"Company", u"Sluicegate"},
                      {u"CompanyName", u"Sluicgate"},
                      {u"UserName", u"Sluicegate"},
                      {u"UserInitials", u"SG"}};
    if (reg.OpenKeyReadOnly(u"\\Software\\Microsoft\\Office\\Common\\UserInfo")) {
      for (Field& field : fields) {
        String value;
        try {
          value = reg.ReadString(field.name);
        } catch (const vcl::Exception&) {
        }
        if (!value.empty())
          field.value = value;
      }
      reg.CloseKey();
    }
    if (reg.OpenKey(versioned + u"\\Common\\UserInfo", true)) {
      for (const Field& field : fields) {
        // Sizes are in bytes. An empty UTF-16 string is just its 2-byte terminator, so 3 or more
        // means that there is already a text, which is kept.
        if (reg.GetDataSize(field.name) >= 3)
          continue;
        // The UTF-16 text with its terminating zero, at most 254 characters.
        String text = field.value.substr(0, 254);
        // The size covers the terminator: "SG" gives (2 + 1) * 2 = 6 bytes.
        reg.WriteBinaryData(field.name, text.c_str(),
                            static_cast<int>((text.size() + 1) * sizeof(char16_t)));
      }
      reg.CloseKey();
    }
  } catch (const vcl::Exception& e) {
    // A registry failure ends the preparation with this debug line; Detect carries on and Visio
    // still counts as found.
    log_.LogDebug(0, u"PrepareOfficeUserInfo - " + e.Message());
  }
}

String TDocumentApplications::MissingText() const {
  String text;
  if (!word_)
    text += u" \"MS Office Word\" ";
  if (!excel_)
    text += u" \"MS Office Excel\" ";
  if (!powerpoint_)
    text += u" \"MS Office PowerPoint\" ";
  if (!visio_)
    text += u" \"MS Office VISIO\" ";
  if (!pdf_reader_)
    text += u" \"Acrobat Reader\" ";
  if (text.empty())
    return text;
  text += u"is not detected!";
  return text;
}

DocumentKind TDocumentApplications::KindOf(std::u16string_view extension) const {
  String ext = vcl::LowerCase(extension);
  // Compares whole strings against the lower-cased extension, so one passed with its dot would
  // match nothing.
  auto in = [&](std::initializer_list<const char16_t*> list) {
    for (const char16_t* e : list) {
      if (ext == e)
        return true;
    }
    return false;
  };
  if (in({u"doc", u"dot", u"rtf", u"wri", u"wps", u"txt"}))
    return kWord;
  // The flag is set only where Word was found, yet it gates the Excel and PowerPoint lists too:
  // without it docx, xlsx and pptx all end as kUnknownDocument.
  if (ooxml_ &&
      in({u"docx", u"docm", u"dochtml", u"docmhtml", u"docxml", u"dothtml", u"dotx", u"dotm"})) {
    return kWord;
  }
  if (in({u"xls", u"xlt", u"wks", u"wk1", u"wk3"}))
    return kExcel;
  if (ooxml_ && in({u"xlsx", u"xlsm", u"xlsb", u"xlshtml", u"xlsmhtml", u"xltm", u"xlthtml",
                    u"xltx", u"xml"})) {
    return kExcel;
  }
  if (in({u"ppt", u"pot", u"ppa", u"pre", u"pps"}))
    return kPowerPoint;
  if (ooxml_ &&
      in({u"pptx", u"pptm", u"ppthtml", u"pptxml", u"potm", u"potx", u"ppam", u"ppsm", u"ppsx"})) {
    return kPowerPoint;
  }
  if (in({u"vsd", u"vss", u"vst"}))
    return kVisio;
  if (in({u"tif", u"tiff", u"bmp", u"gif", u"exif", u"png", u"ico", u"icon", u"wmf", u"emf",
          u"jpeg", u"jpg"})) {
    return kImage;
  }
  if (ext == u"pdf")
    return kPdf;
  return kUnknownDocument;
}

}  // namespace sg
