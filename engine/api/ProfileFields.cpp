#include "engine/api/ProfileFields.h"

namespace TSL::API {
namespace {

using com::ValueType;
using K = FieldKind;

constexpr FieldDesc kAdjustments[] = {
    {1, u"Crop", ValueType::kDispatch, u"ICrop", K::kObject, 0},
    {2, u"Resize", ValueType::kDispatch, u"IResize", K::kObject, 1},
};
constexpr FieldDesc kCrop[] = {
    {1, u"Mode", ValueType::kEnum, u"CropModeID", K::kU32, 254},
    {2, u"MarginsColor", ValueType::kLong, {}, K::kU32, 258},
    {3, u"ColorTolerance", ValueType::kLong, {}, K::kU32, 262},
};
constexpr FieldDesc kResize[] = {
    {1, u"Mode", ValueType::kEnum, u"ResizeModeID", K::kResizeMode, 266},
    {2, u"Width", ValueType::kLong, {}, K::kU32, 270},
    {3, u"Height", ValueType::kLong, {}, K::kU32, 274},
    {4, u"BackgroundColor", ValueType::kLong, {}, K::kU32, 278},
};
constexpr FieldDesc kWatermark[] = {
    {0x60020000, u"Mode", ValueType::kEnum, u"WatermarkTypeID", K::kByte, 282},
    {0x60020002, u"TextWatermark", ValueType::kDispatch, u"ITextWatermark", K::kObject, 0},
    {0x60020003, u"PictureWatermark", ValueType::kDispatch, u"IPictureWatermark", K::kObject, 1},
};
// The placement members both watermarks share come first, each on its own fields.
constexpr FieldDesc kTextWatermark[] = {
    {0x60020000, u"EmbossingMethod", ValueType::kEnum, u"WatermarkEmbossingMethodID", K::kByte,
     284},
    {0x60020002, u"Stretch", ValueType::kBool, {}, K::kStretch, 286},
    {0x60020004, u"PositionX", ValueType::kEnum, u"WatermarkPosID", K::kU32, 290},
    {0x60020006, u"PositionY", ValueType::kEnum, u"WatermarkPosID", K::kU32, 294},
    {0x60020008, u"Rotation", ValueType::kLong, {}, K::kU32, 298},
    {0x6002000a, u"MarginsX", ValueType::kLong, {}, K::kU32, 302},
    {0x6002000c, u"MarginsY", ValueType::kLong, {}, K::kU32, 306},
    {0x60030000, u"Text", ValueType::kString, {}, K::kText, 310, 128},
    {0x60030002, u"FontName", ValueType::kString, {}, K::kText, 566, 32},
    {0x60030004, u"FontSize", ValueType::kLong, {}, K::kU16, 630},
    {0x60030006, u"FontColor", ValueType::kLong, {}, K::kU32, 634},
    {0x60030008, u"FontTransparency", ValueType::kLong, {}, K::kU32, 638},
    {0x6003000a, u"FontBold", ValueType::kBool, {}, K::kBit, 632, 0x1, 1},
    {0x6003000c, u"FontItalic", ValueType::kBool, {}, K::kBit, 632, 0x2, 1},
    {0x6003000e, u"FontUnderline", ValueType::kBool, {}, K::kBit, 632, 0x4, 1},
    {0x60030010, u"TextBorder", ValueType::kBool, {}, K::kBit, 632, 0x8, 1},
    {0x60030012, u"BackgroundColor", ValueType::kLong, {}, K::kU32, 642},
    {0x60030014, u"BackgroundTransparency", ValueType::kLong, {}, K::kU32, 646},
};
constexpr FieldDesc kPictureWatermark[] = {
    {0x60020000, u"EmbossingMethod", ValueType::kEnum, u"WatermarkEmbossingMethodID", K::kByte,
     650},
    {0x60020002, u"Stretch", ValueType::kBool, {}, K::kStretch, 652},
    {0x60020004, u"PositionX", ValueType::kEnum, u"WatermarkPosID", K::kU32, 656},
    {0x60020006, u"PositionY", ValueType::kEnum, u"WatermarkPosID", K::kU32, 660},
    {0x60020008, u"Rotation", ValueType::kLong, {}, K::kU32, 664},
    {0x6002000a, u"MarginsX", ValueType::kLong, {}, K::kU32, 668},
    {0x6002000c, u"MarginsY", ValueType::kLong, {}, K::kU32, 672},
    {0x60030000, u"ImgFilePath", ValueType::kString, {}, K::kText, 676, 260},
};
constexpr FieldDesc kOutputLocation[] = {
    {0x60020000, u"Mode", ValueType::kEnum, u"LocationModeID", K::kNotBit, 1198, 0x1},
    {0x60020002, u"FolderPath", ValueType::kString, {}, K::kSpecial, 0},
    {0x60020004, u"FileName", ValueType::kString, {}, K::kSpecial, 1},
    {0x60020006, u"OverwriteExistingFile", ValueType::kBool, {}, K::kBit, 1198, 0x2},
};
constexpr FieldDesc kPostProcessing[] = {
    {0x60020000, u"Mode", ValueType::kEnum, u"PostProcessingModeID", K::kU32, 1724},
    {0x60020002, u"CustomAppPath", ValueType::kString, {}, K::kText, 1728, 260},
    {0x60020004, u"CustomAppParameters", ValueType::kString, {}, K::kText, 2248, 260},
};
constexpr FieldDesc kAdvanced[] = {
    {0x60020000, u"ShowProgressWnd", ValueType::kBool, {}, K::kBit, 2768, 0x1},
    {0x60020002, u"ShowNotifications", ValueType::kBool, {}, K::kBit, 2768, 0x2},
    {0x60020004, u"TempFolderPath", ValueType::kString, {}, K::kText, 2772, 260},
    {0x60020006, u"Log", ValueType::kBool, {}, K::kSpecial, 2768, 0x4},
    {0x60020008, u"MSOfficePlugin", ValueType::kBool, {}, K::kSpecial, 0},
};

}  // namespace

std::span<const FieldDesc> ProfileFields(std::u16string_view iface) {
  struct Entry {
    std::u16string_view name;
    std::span<const FieldDesc> fields;
  };
  static const Entry kTables[] = {
      {u"IAdjustments", kAdjustments},
      {u"ICrop", kCrop},
      {u"IResize", kResize},
      {u"IWatermark", kWatermark},
      {u"ITextWatermark", kTextWatermark},
      {u"IPictureWatermark", kPictureWatermark},
      {u"IOutputLocation", kOutputLocation},
      {u"IPostProcessing", kPostProcessing},
      {u"IAdvanced", kAdvanced},
  };
  for (const Entry& e : kTables)
    if (e.name == iface)
      return e.fields;
  return {};
}

}  // namespace TSL::API
