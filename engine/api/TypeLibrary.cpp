#include "engine/api/TypeLibrary.h"

#include <cstdlib>

#include "engine/api/ProfileFields.h"
#include "platform/com/Dispatch.h"

namespace TSL::API {
namespace {

using com::InvokeKind;
using com::MemberDesc;
using com::ParamDesc;
using com::ValueType;

constexpr InvokeKind kGet = InvokeKind::kGet;
constexpr InvokeKind kPut = InvokeKind::kPut;
constexpr InvokeKind kMethod = InvokeKind::kMethod;

IID Iid(uint32_t a, uint16_t b, uint16_t c, std::initializer_list<uint8_t> d) {
  IID iid{a, b, c, {}};
  size_t i = 0;
  for (uint8_t x : d)
    iid.Data4[i++] = x;
  return iid;
}

MemberDesc Get(DISPID id,
               std::u16string_view name,
               ValueType type,
               std::u16string_view type_name = {},
               std::vector<ParamDesc> params = {},
               bool hidden = false) {
  return MemberDesc(id, name, kGet, std::move(params), type, type_name, hidden);
}

com::LibraryDesc Build() {
  com::LibraryDesc l;
  l.name = u"TSL";
  l.libid = LIBID_TSL;
  l.doc = u"Tessaline Type Library";
  l.major = kLibraryMajor;
  l.minor = kLibraryMinor;
  l.lcid = kLibraryLcid;
  const ValueType kObj = ValueType::kDispatch;
  l.interfaces = {
      {u"ITSL",
       Iid(0x5F971FDC, 0xF04F, 0x4B26, {0xBC, 0x55, 0x4F, 0x9F, 0x1F, 0x50, 0xF6, 0x65}),
       u"ITSL Interface",
       false,
       false,
       {
           Get(0x60020000, u"Printers", kObj, u"ITSLPrinter",
               {ParamDesc(u"Name", ValueType::kString, {}, true, u"Tessaline")}),
           Get(0x60020001, u"PageFormats", kObj, u"IPageFormat",
               {ParamDesc(u"formIdentity", ValueType::kVariant)}),
           MemberDesc(
               0x60020002, u"AddPageFormat", kMethod,
               {ParamDesc(u"Name", ValueType::kString), ParamDesc(u"Width", ValueType::kFloat),
                ParamDesc(u"length", ValueType::kFloat),
                ParamDesc(u"unit", ValueType::kEnum, u"UnitID")}),
           MemberDesc(0x60020003, u"RemovePageFormat", kMethod,
                      {ParamDesc(u"formIdentity", ValueType::kVariant)}),
           Get(0x60020004, u"DefaultPrinter", ValueType::kString),
           MemberDesc(0x60020004, u"DefaultPrinter", kPut, {}, ValueType::kString),
           Get(0x60020009, u"Version", ValueType::kFloat),
           Get(0x6002000A, u"DefaultProfile", kObj, u"IProfile"),
           Get(0x6002000B, u"PageFormats2", kObj, u"IPageFormats"),
           Get(0x6002000C, u"ServerPID", ValueType::kULong, {}, {}, true),
       }},
      {u"ITSLPrinter",
       Iid(0xE4D5C749, 0xCA1D, 0x4746, {0x82, 0x62, 0xA5, 0x79, 0x04, 0xF1, 0x23, 0x91}),
       {},
       false,
       false,
       {
           Get(0x60020000, u"Name", ValueType::kString),
           Get(0x60020001, u"Profile", kObj, u"IProfile"),
           Get(0x60020002, u"Status", kObj, u"IStatus"),
           MemberDesc(0x60020003, u"EmptyQueue", kMethod),
           MemberDesc(0x60020004, u"Stop", kMethod),
           Get(0x60020005, u"ProfileEx", kObj, u"IProfile",
               {ParamDesc(u"Mode", ValueType::kEnum, u"ProfileMode", true, u"0")}, true),
       }},
      {u"IPrinterEvents",
       DIID_IPrinterEvents,
       u"IPrinterEvents Interface",
       true,
       false,
       {
           MemberDesc(1, u"OnStateChange", kMethod, {ParamDesc(u"pStatus", kObj, u"IStatus")}),
           MemberDesc(2, u"OnError", kMethod, {ParamDesc(u"pStatus", kObj, u"IStatus")}),
           MemberDesc(3, u"OnPrintProgressStep", kMethod,
                      {ParamDesc(u"pStatus", kObj, u"IStatus")}),
       }},
      {u"IStatus",
       Iid(0xAA9089B3, 0x6DAC, 0x4703, {0x8B, 0x74, 0x40, 0x6B, 0x58, 0xF0, 0x77, 0xC1}),
       {},
       false,
       false,
       {
           Get(0x60020000, u"State", ValueType::kEnum, u"StateID"),
           Get(0x60020001, u"Progress", ValueType::kLong),
           Get(0x60020002, u"DocsInQueue", ValueType::kLong),
           Get(0x60020003, u"LastError", kObj, u"IError"),
           Get(0x60020004, u"Job", kObj, u"IJob"),
           Get(0x60020005, u"OutputFileName", ValueType::kString),
       }},
      {u"IError",
       Iid(0xE59CB61D, 0x63F5, 0x4687, {0x8B, 0x78, 0xCF, 0x74, 0xAA, 0xFA, 0x4E, 0x1E}),
       {},
       false,
       false,
       {Get(0x60020000, u"Code", ValueType::kULong),
        Get(0x60020001, u"Description", ValueType::kString)}},
      {u"IJob",
       Iid(0x7BF2C551, 0x292C, 0x44F8, {0x82, 0x3C, 0x99, 0x51, 0x46, 0xAD, 0x0B, 0xA6}),
       {},
       false,
       false,
       {Get(0x60020000, u"ID", ValueType::kULong), Get(0x60020001, u"Name", ValueType::kString)}},
  };
  // The profile and paper-form interfaces: their identities; their members come with the
  // objects behind them.
  struct Named {
    const char16_t* name;
    IID iid;
    bool hidden;
  };
  const Named others[] = {
      {u"IProfile",
       Iid(0xE25CE5A5, 0x38A6, 0x4942, {0x99, 0xF1, 0xF0, 0x93, 0x01, 0xF1, 0x68, 0x1E}), false},
      {u"IPageSetup",
       Iid(0x89F29C8B, 0xDD33, 0x4136, {0x85, 0x22, 0x82, 0x8D, 0x4C, 0x5D, 0x83, 0xBB}), false},
      {u"IFileFormat",
       Iid(0xAD729C25, 0x880E, 0x43D4, {0xBF, 0xEC, 0x89, 0xCE, 0xAE, 0x0F, 0x1E, 0x2C}), false},
      {u"IFormat",
       Iid(0x8C4FF2AE, 0x7836, 0x400B, {0xA0, 0x46, 0xBE, 0x49, 0xFF, 0xF4, 0x0F, 0xA8}), false},
      {u"IBMP", Iid(0x36FB085F, 0xF510, 0x442F, {0xBC, 0x48, 0x64, 0x7B, 0x73, 0xF5, 0x0B, 0xB2}),
       false},
      {u"IGIF", Iid(0xEFF8FF88, 0xF3CB, 0x40D2, {0x81, 0x2F, 0xD4, 0x6A, 0xE2, 0xCE, 0x84, 0x38}),
       false},
      {u"IJPEG", Iid(0x921EEFBC, 0x5EF6, 0x47CF, {0xB7, 0x15, 0x68, 0xD9, 0x1E, 0xB6, 0x89, 0xFA}),
       false},
      {u"ITIFF", Iid(0xACF24C5C, 0xBF5B, 0x48D4, {0xA8, 0xED, 0x7E, 0x21, 0x83, 0x76, 0xD2, 0x2E}),
       false},
      {u"IPCX", Iid(0x32D98032, 0x43F2, 0x463A, {0xA3, 0xDC, 0x04, 0xE2, 0xE3, 0x28, 0xE1, 0x0F}),
       false},
      {u"IDCX", Iid(0x4384B915, 0x35CE, 0x43C1, {0xB2, 0x2B, 0xBF, 0x75, 0xC6, 0x7C, 0xF1, 0xFA}),
       false},
      {u"IPNG", Iid(0x4DC8D3BF, 0xD1CD, 0x4CC3, {0x88, 0xB1, 0x50, 0xB3, 0x28, 0x5B, 0x2C, 0x4E}),
       false},
      {u"IPDF", Iid(0xDE3F4AE9, 0xAF77, 0x4655, {0x9D, 0x38, 0x6B, 0x43, 0xF2, 0xFB, 0xDF, 0x1E}),
       false},
      {u"IAdjustments",
       Iid(0xEB3F83A5, 0x5CD0, 0x4836, {0xA5, 0x90, 0x58, 0xB2, 0xC1, 0xEC, 0x28, 0x41}), false},
      {u"ICrop", Iid(0x01E826A7, 0x63BF, 0x44C7, {0xB1, 0xF5, 0x51, 0xD5, 0x5C, 0x72, 0x0B, 0xA2}),
       false},
      {u"IResize",
       Iid(0xA98A56B2, 0xA1A4, 0x4597, {0x99, 0x4C, 0x85, 0xAD, 0x3D, 0x37, 0x95, 0xFA}), false},
      {u"IWatermark",
       Iid(0xC5950E71, 0x4CE9, 0x4085, {0x98, 0xD8, 0x68, 0xD8, 0x39, 0xC0, 0x0B, 0x44}), false},
      {u"IStamp", Iid(0xBA7F7563, 0xBBE1, 0x438B, {0x8B, 0x43, 0xFB, 0x57, 0x36, 0x5F, 0x7A, 0x0E}),
       true},
      {u"ITextWatermark",
       Iid(0x83884063, 0x55FC, 0x49B3, {0xBB, 0x1C, 0x41, 0xE1, 0xBA, 0xE3, 0x33, 0x23}), false},
      {u"IPictureWatermark",
       Iid(0x23754040, 0x988E, 0x47A5, {0xA7, 0xF7, 0xBB, 0x02, 0x15, 0xAD, 0xC8, 0x76}), false},
      {u"IOutputLocation",
       Iid(0x60E059BD, 0x2B78, 0x4F00, {0x9F, 0xA7, 0x4D, 0x3B, 0x1E, 0xD2, 0xCB, 0x85}), false},
      {u"IPostProcessing",
       Iid(0x3ED9453C, 0x01FC, 0x4C87, {0xBB, 0x41, 0x4B, 0x9F, 0x28, 0xD8, 0x1D, 0x6E}), false},
      {u"IAdvanced",
       Iid(0xAFE04B3C, 0x3F07, 0x4BE2, {0x95, 0x14, 0xA3, 0x20, 0x8D, 0xA1, 0x0F, 0x1B}), false},
  };
  for (const Named& n : others)
    l.interfaces.push_back({n.name, n.iid, {}, false, n.hidden, {}});
  // The profile and its file-format objects.
  auto members = [&l](std::u16string_view name) -> std::vector<MemberDesc>& {
    for (com::InterfaceDesc& i : l.interfaces)
      if (i.name == name)
        return i.members;
    std::abort();  // a name of this file's own tables
  };
  auto prop = [](std::vector<MemberDesc>* list, DISPID id, std::u16string_view name, ValueType type,
                 std::u16string_view type_name = {}, bool hidden = false) {
    list->push_back(MemberDesc(id, name, kGet, {}, type, type_name, hidden));
    list->push_back(MemberDesc(id, name, kPut, {}, type, type_name, hidden));
  };
  {
    auto& m = members(u"IProfile");
    const char16_t* parts[][2] = {{u"PageSetup", u"IPageSetup"},
                                  {u"FileFormat", u"IFileFormat"},
                                  {u"Adjustments", u"IAdjustments"},
                                  {u"Watermark", u"IWatermark"},
                                  {u"OutputLocation", u"IOutputLocation"},
                                  {u"PostProcessing", u"IPostProcessing"},
                                  {u"Advanced", u"IAdvanced"}};
    DISPID id = 0x60020000;
    for (const auto& part : parts)
      m.push_back(Get(id++, part[0], kObj, part[1]));
    m.push_back(
        MemberDesc(0x60020007, u"Load", kMethod, {ParamDesc(u"pFileName", ValueType::kString)}));
    m.push_back(
        MemberDesc(0x60020008, u"Save", kMethod, {ParamDesc(u"pFileName", ValueType::kString)}));
    m.push_back(MemberDesc(0x60020009, u"Reset", kMethod, {}, ValueType::kVoid, {}, true));
    prop(&m, 0x6002000a, u"DelayChanges", ValueType::kBool, {}, true);
    m.push_back(MemberDesc(0x6002000c, u"UISetup", kMethod, {ParamDesc(u"hWnd", ValueType::kLong)},
                           ValueType::kVoid, {}, true));
  }
  {
    auto& m = members(u"IPageSetup");
    prop(&m, 0x60020000, u"Width", ValueType::kFloat);
    prop(&m, 0x60020002, u"Height", ValueType::kFloat);
    prop(&m, 0x60020004, u"Orientation", ValueType::kEnum, u"PageOrientationID");
    prop(&m, 0x60020006, u"FormName", ValueType::kString);
    prop(&m, 0x60020008, u"Units", ValueType::kEnum, u"UnitID");
    prop(&m, 0x6002000a, u"ResolutionX", ValueType::kLong);
    prop(&m, 0x6002000c, u"ResolutionY", ValueType::kLong);
  }
  {
    auto& m = members(u"IFileFormat");
    prop(&m, 0x60020000, u"ActualFormat", ValueType::kEnum, u"FormatID");
    const char16_t* formats[][2] = {{u"BMP", u"IBMP"},   {u"GIF", u"IGIF"}, {u"JPEG", u"IJPEG"},
                                    {u"TIFF", u"ITIFF"}, {u"PCX", u"IPCX"}, {u"DCX", u"IDCX"},
                                    {u"PNG", u"IPNG"},   {u"PDF", u"IPDF"}};
    DISPID id = 0x60020002;
    for (const auto& format : formats)
      m.push_back(Get(id++, format[0], kObj, format[1]));
  }
  for (const char16_t* name :
       {u"IFormat", u"IBMP", u"IGIF", u"IJPEG", u"ITIFF", u"IPCX", u"IDCX", u"IPNG", u"IPDF"}) {
    auto& m = members(name);
    prop(&m, 1, u"ColorSpace", ValueType::kEnum, u"ColorSpaceID");
    prop(&m, 2, u"Smoothing", ValueType::kEnum, u"SmoothingModeID");
    prop(&m, 3, u"Multipage", ValueType::kEnum, u"MultipageModeID");
  }
  prop(&members(u"IGIF"), 4, u"FrameDelay", ValueType::kFloat);
  prop(&members(u"IJPEG"), 4, u"Quality", ValueType::kLong);
  prop(&members(u"IJPEG"), 5, u"Mode", ValueType::kEnum, u"JPEGModeID");
  prop(&members(u"ITIFF"), 4, u"Compression", ValueType::kEnum, u"CompressionID");
  prop(&members(u"ITIFF"), 5, u"Segmentation", ValueType::kEnum, u"SegmentationID");
  prop(&members(u"ITIFF"), 6, u"FillOrder", ValueType::kEnum, u"FillOrderID");
  prop(&members(u"IPNG"), 0x60030000, u"Compression", ValueType::kLong);
  prop(&members(u"IPDF"), 0x60030000, u"Compression", ValueType::kEnum, u"CompressionID");
  prop(&members(u"IPDF"), 0x60030002, u"Standard", ValueType::kEnum, u"StandardID");
  prop(&members(u"IPDF"), 0x60030004, u"Password", ValueType::kString);
  for (const char16_t* name :
       {u"IAdjustments", u"ICrop", u"IResize", u"IWatermark", u"ITextWatermark",
        u"IPictureWatermark", u"IOutputLocation", u"IPostProcessing", u"IAdvanced", u"IStamp"}) {
    auto& m = members(name);
    const bool stamp = std::u16string_view(name) == u"IStamp";
    for (const FieldDesc& f : ProfileFields(stamp ? u"ITextWatermark" : name)) {
      if (stamp && f.dispid >= 0x60030000)
        break;
      if (f.kind == FieldKind::kObject)
        m.push_back(Get(f.dispid, f.name, f.type, f.type_name));
      else
        prop(&m, f.dispid, f.name, f.type, f.type_name);
    }
  }
  l.interfaces.push_back(
      {u"IPageFormats",
       Iid(0xCCBE6601, 0x1829, 0x4E49, {0x9C, 0xC3, 0x1D, 0x15, 0x2E, 0x45, 0x2B, 0x89}),
       u"IPageFormats Interface. Possible values for formIdentity: <form index>, \"#<form id>\", "
       u"\"<form name>\"",
       false,
       false,
       {
           Get(DISPID_NEWENUM, u"_NewEnum", ValueType::kUnknown, {}, {}, true),
           Get(0, u"Item", kObj, u"IPageFormat", {ParamDesc(u"formIdentity", ValueType::kVariant)}),
           Get(1, u"Count", ValueType::kLong),
           MemberDesc(
               0x60020003, u"Add", kMethod,
               {ParamDesc(u"Name", ValueType::kString), ParamDesc(u"Width", ValueType::kFloat),
                ParamDesc(u"length", ValueType::kFloat),
                ParamDesc(u"unit", ValueType::kEnum, u"UnitID")}),
           MemberDesc(0x60020004, u"Remove", kMethod,
                      {ParamDesc(u"formIdentity", ValueType::kVariant)}),
       }});
  l.interfaces.push_back(
      {u"IPageFormat",
       Iid(0xF116CD72, 0x6542, 0x4D92, {0x9B, 0x22, 0x0E, 0xF3, 0x8A, 0x63, 0xD9, 0x13}),
       {},
       false,
       false,
       {
           Get(1, u"ID", ValueType::kShort),
           Get(2, u"Name", ValueType::kString),
           Get(3, u"Width", ValueType::kFloat),
           Get(4, u"Height", ValueType::kFloat),
           Get(5, u"Units", ValueType::kEnum, u"UnitID"),
           Get(6, u"IsCustom", ValueType::kBool),
       }});
  l.enums = {
      {u"StateID",
       false,
       {{u"ST_READY", 0},
        {u"ST_RENDERING", 1},
        {u"ST_SAVING", 2},
        {u"ST_POSTPRINT", 3},
        {u"ST_PAUSED", 4}}},
      {u"ProfileMode", true, {{u"pm_Normal", 0}, {u"pm_Global", 1}, {u"pm_dpus", 2}}},
      {u"FormatID",
       false,
       {{u"FMT_BMP", 0},
        {u"FMT_GIF", 1},
        {u"FMT_JPEG", 2},
        {u"FMT_TIFF", 3},
        {u"FMT_PCX", 4},
        {u"FMT_DCX", 5},
        {u"FMT_PNG", 6},
        {u"FMT_PDF", 7}}},
      {u"ColorSpaceID",
       false,
       {{u"CS_GRAYSCALE_MASK", 128},
        {u"CS_BLACKWHITE", 1},
        {u"CS_COLOR_16", 4},
        {u"CS_GRAYSCALE_16", 132},
        {u"CS_COLOR_256", 8},
        {u"CS_GRAYSCALE_256", 136},
        {u"CS_TRUECOLOR", 24}}},
      {u"SmoothingModeID", false, {{u"SM_FAST", 0}, {u"SM_HQ", 1}}},
      {u"MultipageModeID", false, {{u"MM_SINGLE", 0}, {u"MM_MULTI", 2}, {u"MM_APPEND", 3}}},
      {u"JPEGModeID", false, {{u"JPG_BASELINE", 0}, {u"JPG_PROGRESSIVE", 1}}},
      {u"CompressionID",
       false,
       {{u"CMP_NONE", 0},
        {u"CMP_CCITTGR3", 1},
        {u"CMP_CCITTGR4", 2},
        {u"CMP_LZW", 3},
        {u"CMP_FLATE", 4},
        {u"CMP_PACKBITS", 5},
        {u"CMP_DEFAULT", -1}}},
      {u"SegmentationID",
       false,
       {{u"SEG_STRIPPED", 0},
        {u"SEG_SINGLE_STRIPPED", 1},
        {u"SEG_TILED", 2},
        {u"SEG_DEFAULT", -1}}},
      {u"FillOrderID", false, {{u"FO_MSB2LSB", 0}, {u"FO_LSB2MSB", 1}, {u"FO_DEFAULT", -1}}},
      {u"StandardID", false, {{u"STD_REGULAR", 0}, {u"STD_PDFA", 1}, {u"STD_PROTECTED", 2}}},
      {u"PageOrientationID", false, {{u"PO_PORTRAIT", 0}, {u"PO_LANDSCAPE", 1}}},
      {u"UnitID", false, {{u"UNIT_IN", 0}, {u"UNIT_MM", 1}, {u"UNIT_PX", 2}}},
      {u"CropModeID", false, {{u"CRP_NONE", 0}, {u"CRP_AUTO", 1}, {u"CRP_ADVANCED", 2}}},
      {u"ResizeModeID",
       false,
       {{u"RSZ_NONE", 0},
        {u"RSZ_FITWIDTH", 1},
        {u"RSZ_FITHEIGHT", 2},
        {u"RSZ_FITRECT", 3},
        {u"RSZ_THUMBNAIL", 7}}},
      {u"WatermarkTypeID", false, {{u"WM_NONE", 0}, {u"WM_TEXT", 1}, {u"WM_PICTURE", 2}}},
      {u"WatermarkEmbossingMethodID",
       false,
       {{u"WME_STAMP", 0}, {u"WME_WATERMARK", 1}, {u"WME_BACKGROUND", 2}}},
      {u"WatermarkPosID",
       false,
       {{u"POS_LEFT", -1},
        {u"POS_TOP", -1},
        {u"POS_CENTER", 0},
        {u"POS_RIGHT", 1},
        {u"POS_BOTTOM", 1}}},
      {u"LocationModeID", false, {{u"LM_PROMPT", 0}, {u"LM_PREDEFINED", 1}}},
      {u"PostProcessingModeID",
       false,
       {{u"PP_NONE", 0},
        {u"PP_OPEN_FOLDER", 1},
        {u"PP_OPEN_DEF_VIEWER", 2},
        {u"PP_OPEN_CUSTOM_APP", 3}}},
  };
  l.coclasses = {
      {u"APIWrapper", CLSID_APIWrapper, u"TSL Class", u"ITSL", {}},
      {u"Printer", CLSID_Printer, u"TSL Class", u"ITSLPrinter", u"IPrinterEvents"},
  };
  return l;
}

}  // namespace

const com::LibraryDesc& TslLibrary() {
  static const com::LibraryDesc library = Build();
  return library;
}

const com::InterfaceDesc& Interface(std::u16string_view name) {
  const com::InterfaceDesc* i = TslLibrary().FindInterface(name);
  if (!i)
    std::abort();  // a name of this file's own tables
  return *i;
}

}  // namespace TSL::API
