#include "engine/api/Profile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "driver/shared/DevMode.h"
#include "driver/shared/DriverProfile.h"
#include "engine/api/ComServer.h"
#include "engine/api/FormsCache.h"
#include "engine/api/PageGeometry.h"
#include "engine/api/ProfileFields.h"
#include "engine/api/TypeLibrary.h"
#include "engine/macros/MacroEvaluator.h"
#include "engine/settings/Settings.h"
#include "platform/kernel/Clock.h"
#include "platform/spooler/WinSpool.h"
#include "platform/user/User.h"
#include "platform/win/Format.h"
#include "platform/win/Status.h"

namespace TSL::API {
namespace {

using engine::CTSLModule;

constexpr DWORD kModeRead = 0x12;   // DM_OUT_BUFFER with DM_PROMPT's neighbour: read the defaults
constexpr DWORD kModeWrite = 0x19;  // DM_IN_BUFFER | DM_UPDATE: store the given device mode
constexpr DWORD kModeDialog = 0x84;
constexpr DWORD kPerUserBit = 0x100;
constexpr int kSizeQuestions = 11;
// Device modes larger than this are not a device mode of this driver.
constexpr size_t kMaxDevModeBytes = 1u << 20;

// CompressionID 0..5 and the code stored for each; CMP_DEFAULT (-1) is stored as 255.
constexpr BYTE kCompressionCodes[] = {0, 2, 3, 4, 7, 6};

bool StoredCompression(LONG id, BYTE* code) {
  if (id == -1) {
    *code = 255;
    return true;
  }
  if (id < 0 || id > 5)
    return false;
  *code = kCompressionCodes[id];
  return true;
}

bool CompressionId(BYTE code, LONG* id) {
  if (code == 255) {
    *id = -1;
    return true;
  }
  for (LONG i = 0; i < 6; ++i)
    if (kCompressionCodes[i] == code) {
      *id = i;
      return true;
    }
  return false;
}

void ReturnBool(bool value, VARIANT* result) {
  result->vt = VT_BOOL;
  result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

}  // namespace

class Profile;

// A property object: embedded in its profile and counted with it.
class PropertyObject : public com::DispatchObject {
 public:
  explicit PropertyObject(Profile* profile) : profile_(profile) {}
  const com::LibraryDesc* Library() const override { return &TslLibrary(); }
  ULONG AddRef() override;
  ULONG Release() override;

 protected:
  Profile* profile_;
};

// One of the eight format objects over its settings block.
class FormatObject final : public PropertyObject {
 public:
  FormatObject(Profile* profile, BYTE format, const char16_t* iface)
      : PropertyObject(profile), format_(format), iface_(iface) {}
  const com::InterfaceDesc& Interface() const override { return API::Interface(iface_); }

 protected:
  HRESULT Call(com::CallArgs& call, VARIANT* result) override;

 private:
  FormatHeader* Header(PrivateDevMode* part) const;
  HRESULT Own(PrivateDevMode* part, com::CallArgs& call, VARIANT* result);
  BYTE format_;
  const char16_t* iface_;
};

class FormatsObject final : public PropertyObject {
 public:
  explicit FormatsObject(Profile* profile) : PropertyObject(profile) {}
  const com::InterfaceDesc& Interface() const override { return API::Interface(u"IFileFormat"); }

 protected:
  HRESULT Call(com::CallArgs& call, VARIANT* result) override;
};

// A property object answered from its field table (ProfileFields.h).
class FieldObject final : public PropertyObject {
 public:
  FieldObject(Profile* profile, const char16_t* iface, std::vector<IDispatch*> children = {})
      : PropertyObject(profile), iface_(iface), children_(std::move(children)) {}
  const com::InterfaceDesc& Interface() const override { return API::Interface(iface_); }

 protected:
  HRESULT Call(com::CallArgs& call, VARIANT* result) override;

 private:
  HRESULT Special(const FieldDesc& f, PrivateDevMode* part, com::CallArgs& call, VARIANT* result);
  const char16_t* iface_;
  std::vector<IDispatch*> children_;
};

// The page setup over the public paper and resolution fields.
class PageObject final : public PropertyObject {
 public:
  explicit PageObject(Profile* profile) : PropertyObject(profile) {}
  const com::InterfaceDesc& Interface() const override { return API::Interface(u"IPageSetup"); }

 protected:
  HRESULT Call(com::CallArgs& call, VARIANT* result) override;

 private:
  uint8_t unit_ = 255;  // not yet known
};

class Profile final : public com::DispatchObject {
 public:
  Profile(const ProfileOwner* owner, LONG mode)
      : global_((mode & kProfileGlobal) != 0), per_user_((mode & kProfilePerUser) != 0) {
    if (owner)
      owner_ = std::make_unique<ProfileOwner>(*owner);
    else
      CTSLModule::Get().Lock();
  }
  ~Profile() override {
    if (holder_ && pending_) {
      pending_ = false;
      ApplyDevMode();
    }
    if (!owner_)
      CTSLModule::Get().Unlock();
  }

  const com::InterfaceDesc& Interface() const override { return API::Interface(u"IProfile"); }
  const com::LibraryDesc* Library() const override { return &TslLibrary(); }
  ULONG AddRef() override {
    return owner_ ? owner_->object->AddRef() : com::DispatchObject::AddRef();
  }
  ULONG Release() override {
    return owner_ ? owner_->object->Release() : com::DispatchObject::Release();
  }

  bool has_holder() const { return holder_ != nullptr; }
  DevModeHolder* holder() const { return holder_.get(); }
  PrivateDevMode* part() const { return holder_ ? holder_->private_part() : nullptr; }

  // Fills the holder from the spooler (a free-standing profile: from the defaults).
  bool LoadDevMode() {
    if (!owner_) {
      MakeDefault();
      return true;
    }
    auto* name = reinterpret_cast<LPWSTR>(owner_->name.data());
    if (global_) {
      DWORD needed = 0;
      GetPrinterW(owner_->printer, 8, nullptr, 0, &needed);
      if (needed < sizeof(PRINTER_INFO_8W) || needed > kMaxDevModeBytes)
        return false;
      std::vector<BYTE> buffer(needed);
      if (!GetPrinterW(owner_->printer, 8, buffer.data(), needed, &needed))
        return false;
      if (!holder_)
        MakeDefault();
      auto* info = reinterpret_cast<PRINTER_INFO_8W*>(buffer.data());
      auto* dm = reinterpret_cast<BYTE*>(info->pDevMode);
      if (dm && dm >= buffer.data() && dm < buffer.data() + buffer.size())
        Adopt(dm, static_cast<size_t>(buffer.data() + buffer.size() - dm));
      return true;
    }
    LONG size = -1;
    for (int i = 0; i < kSizeQuestions; ++i) {
      size = DocumentPropertiesW(nullptr, owner_->printer, name, nullptr, nullptr, 0);
      if (size >= 0)
        break;
      Sleep(100);
    }
    if (!holder_)
      MakeDefault();
    if (size > 0 && static_cast<size_t>(size) <= kMaxDevModeBytes) {
      std::vector<BYTE> out(static_cast<size_t>(size));
      if (DocumentPropertiesW(nullptr, owner_->printer, name,
                              reinterpret_cast<DEVMODEW*>(out.data()), nullptr,
                              kModeRead | (per_user_ ? kPerUserBit : 0)) > 0)
        Adopt(out.data(), out.size());
    }
    return true;
  }

  // Writes the holder back to the spooler; a free-standing profile keeps it in memory.
  bool ApplyDevMode() {
    if (!holder_)
      return false;
    holder_->ReadPaperFields();
    if (PrivateDevMode* p = part()) {
      if (holder_->x_resolution() != -1 && holder_->y_resolution() != -1) {
        p->resolution.x = holder_->x_resolution();
        p->resolution.y = holder_->y_resolution();
        p->resolution.valid = 1;
      } else {
        p->resolution.valid = 0;
      }
    }
    if (!owner_)
      return true;
    if (global_) {
      PRINTER_INFO_8W info{holder_->devmode()};
      if (!SetPrinterW(owner_->printer, 8, reinterpret_cast<LPBYTE>(&info), 0))
        return false;
      SendNotifyMessageW(HWND_BROADCAST, WM_DEVMODECHANGE, 0,
                         reinterpret_cast<LPARAM>(owner_->name.c_str()));
      return true;
    }
    return DocumentPropertiesW(nullptr, owner_->printer,
                               reinterpret_cast<LPWSTR>(owner_->name.data()), nullptr,
                               holder_->devmode(), kModeWrite | (per_user_ ? kPerUserBit : 0)) > 0;
  }

  // After every write: to the spooler at once unless changes are delayed. A failed write-back
  // answers S_FALSE; the holder keeps the values.
  HRESULT Commit() {
    pending_ = true;
    if (delay_)
      return S_OK;
    pending_ = false;
    return ApplyDevMode() ? S_OK : S_FALSE;
  }

  // The output path, for the page-number rule of Multipage.
  OutputSettings* output() const { return part() ? &part()->output : nullptr; }

 protected:
  HRESULT Call(com::CallArgs& call, VARIANT* result) override {
    switch (call.member->dispid) {
      case 0x60020001:
        return com::ReturnObject(static_cast<IDispatch*>(&formats_), result);
      case 0x60020002:
        return com::ReturnObject(static_cast<IDispatch*>(&adjustments_), result);
      case 0x60020003:
        return com::ReturnObject(static_cast<IDispatch*>(&watermarks_), result);
      case 0x60020004:
        return com::ReturnObject(static_cast<IDispatch*>(&output_location_), result);
      case 0x60020005:
        return com::ReturnObject(static_cast<IDispatch*>(&post_processing_), result);
      case 0x60020006:
        return com::ReturnObject(static_cast<IDispatch*>(&advanced_), result);
      case 0x60020000:
        return com::ReturnObject(static_cast<IDispatch*>(&page_), result);
      case 0x60020007: {
        std::u16string path(call.String(0));
        DriverProfile profile;
        profile.FromDevModeHolder(*holder_);
        if (path.empty() || !profile.LoadXml(path.c_str()))
          return E_FAIL;
        profile.ApplyToDevMode(holder_.get());
        holder_->Invalidate();
        return Commit();
      }
      case 0x60020008: {
        std::u16string path(call.String(0));
        DriverProfile profile;
        profile.FromDevModeHolder(*holder_);
        return !path.empty() && profile.SaveXml(path.c_str()) == 1 ? S_OK : E_FAIL;
      }
      case 0x60020009:
        pending_ = false;
        return LoadDevMode() ? S_OK : E_FAIL;
      case 0x6002000a:
        if (call.kind == com::InvokeKind::kGet) {
          ReturnBool(delay_, result);
          return S_OK;
        }
        delay_ = (call.Value(0).boolVal & 0xFFFF) != 0;
        if (!delay_ && pending_) {
          pending_ = false;
          return ApplyDevMode() ? S_OK : S_FALSE;
        }
        return S_OK;
      case 0x6002000c:
        if (pending_) {
          pending_ = false;
          ApplyDevMode();
        }
        // The client's window means nothing in this process: the dialog has no owner.
        if (owner_)
          DocumentPropertiesW(nullptr, owner_->printer,
                              reinterpret_cast<LPWSTR>(owner_->name.data()), nullptr, nullptr,
                              kModeDialog);
        pending_ = false;
        LoadDevMode();
        return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  void MakeDefault() {
    holder_ = std::make_unique<DevModeHolder>(nullptr, 0, 0);
    buffer_.clear();
  }
  // Takes a copy of a device mode of at most `available` bytes; one too short to be a device
  // mode, or claiming more than is there, is ignored.
  void Adopt(const BYTE* dm, size_t available) {
    if (available < kMinPublicSize)
      return;
    WORD size = 0;
    WORD extra = 0;
    std::memcpy(&size, dm + offsetof(DEVMODEW, dmSize), sizeof(size));
    std::memcpy(&extra, dm + offsetof(DEVMODEW, dmDriverExtra), sizeof(extra));
    const size_t total = static_cast<size_t>(size) + extra;
    if (size < kMinPublicSize || total > available)
      return;
    std::vector<BYTE> copy(dm, dm + total);
    auto holder = std::make_unique<DevModeHolder>(reinterpret_cast<DEVMODEW*>(copy.data()),
                                                  copy.size(), static_cast<int16_t>(0));
    // A device mode without this driver's private part (a printer's defaults set by another
    // program) lends its public fields to the settings the profile has.
    if (!holder->private_part() && holder_ && holder_->private_part()) {
      DevModeHolder::Merge(*holder_, *holder, DevModeHolder::kMergePublic);
      holder_->Invalidate();
      return;
    }
    holder_.reset();
    buffer_ = std::move(copy);
    holder_ = std::move(holder);
  }

  std::unique_ptr<ProfileOwner> owner_;
  bool global_;
  bool per_user_;
  bool delay_ = false;
  bool pending_ = false;
  std::vector<BYTE> buffer_;
  std::unique_ptr<DevModeHolder> holder_;
  FormatsObject formats_{this};
  PageObject page_{this};
  FieldObject crop_{this, u"ICrop"};
  FieldObject resize_{this, u"IResize"};
  FieldObject adjustments_{this, u"IAdjustments", {&crop_, &resize_}};
  FieldObject text_{this, u"ITextWatermark"};
  FieldObject picture_{this, u"IPictureWatermark"};
  FieldObject watermarks_{this, u"IWatermark", {&text_, &picture_}};
  FieldObject output_location_{this, u"IOutputLocation"};
  FieldObject post_processing_{this, u"IPostProcessing"};
  FieldObject advanced_{this, u"IAdvanced"};
  friend class FormatsObject;
  FormatObject format_objects_[8] = {{this, kFormatBmp, u"IBMP"},   {this, kFormatGif, u"IGIF"},
                                     {this, kFormatJpeg, u"IJPEG"}, {this, kFormatTiff, u"ITIFF"},
                                     {this, kFormatPcx, u"IPCX"},   {this, kFormatDcx, u"IDCX"},
                                     {this, kFormatPng, u"IPNG"},   {this, kFormatPdf, u"IPDF"}};
};

ULONG PropertyObject::AddRef() {
  return profile_->AddRef();
}

ULONG PropertyObject::Release() {
  return profile_->Release();
}

HRESULT FormatsObject::Call(com::CallArgs& call, VARIANT* result) {
  const DISPID id = call.member->dispid;
  if (id >= 0x60020002 && id <= 0x60020009)
    return com::ReturnObject(static_cast<IDispatch*>(&profile_->format_objects_[id - 0x60020002]),
                             result);
  PrivateDevMode* part = profile_->part();
  if (id != 0x60020000 || !part)
    return id == 0x60020000 ? E_FAIL : DISP_E_MEMBERNOTFOUND;
  if (call.kind == com::InvokeKind::kGet) {
    com::ReturnLong(part->image.format, result);
    return S_OK;
  }
  part->image.format = static_cast<BYTE>(call.Long(0));
  return profile_->Commit();
}

FormatHeader* FormatObject::Header(PrivateDevMode* part) const {
  FormatHeader* header = FormatHeaderOf(part->image, format_);
  return header != nullptr ? header : &part->image.pdf.header;
}

HRESULT FormatObject::Call(com::CallArgs& call, VARIANT* result) {
  PrivateDevMode* part = profile_->part();
  if (!part)
    return E_FAIL;
  FormatHeader* header = Header(part);
  const bool get = call.kind == com::InvokeKind::kGet;
  switch (call.member->dispid) {
    case 1:
      if (get) {
        com::ReturnLong(static_cast<LONG>(header->bpp | ((header->flags & kFormatGrey) ? 0x80 : 0)),
                        result);
        return S_OK;
      }
      header->bpp = static_cast<DWORD>(call.Long(0)) & ~DWORD{0x80};
      header->flags = (header->flags & ~kFormatGrey) | ((call.Long(0) & 0x80) ? kFormatGrey : 0);
      return profile_->Commit();
    case 2:
      if (get) {
        com::ReturnLong((header->flags & kFormatDither) ? 1 : 0, result);
        return S_OK;
      }
      header->flags =
          (header->flags & ~kFormatDither) | (call.Long(0) == 1 ? kFormatDither : DWORD{0});
      return profile_->Commit();
    case 3: {
      if (get) {
        com::ReturnLong(header->composition & 3, result);
        return S_OK;
      }
      const BYTE b = static_cast<BYTE>(call.Long(0));
      if (b != (header->composition & 3)) {
        if (b != 0 && b != 2 && b != 3)
          return E_INVALIDARG;
        // Single-page output needs a page number in its file name.
        if (b == 0)
          engine::AddPageNumberMacro(reinterpret_cast<char16_t*>(part->output.path));
      }
      header->composition = static_cast<BYTE>((header->composition & ~3) | (b & 3));
      return profile_->Commit();
    }
  }
  return Own(part, call, result);
}

HRESULT FormatObject::Own(PrivateDevMode* part, com::CallArgs& call, VARIANT* result) {
  const bool get = call.kind == com::InvokeKind::kGet;
  const DISPID id = call.member->dispid;
  ImageSettings& image = part->image;
  if (format_ == kFormatGif && id == 4) {
    if (get) {
      com::ReturnFloat(static_cast<float>(image.gif.frame_delay) / 10.0f, result);
      return S_OK;
    }
    image.gif.frame_delay = static_cast<DWORD>(static_cast<LONG>(call.Float(0) * 10.0f));
    return profile_->Commit();
  }
  if (format_ == kFormatJpeg && (id == 4 || id == 5)) {
    if (get) {
      com::ReturnLong(id == 4 ? static_cast<LONG>(image.jpeg.quality) : (image.jpeg.options & 1),
                      result);
      return S_OK;
    }
    if (id == 4)
      image.jpeg.quality = static_cast<DWORD>(call.Long(0));
    else
      image.jpeg.options = (image.jpeg.options & ~DWORD{1}) | (call.Long(0) == 1 ? 1u : 0u);
    return profile_->Commit();
  }
  if (format_ == kFormatPng && id == 0x60030000) {
    if (get) {
      com::ReturnLong(static_cast<LONG>(image.png.compression), result);
      return S_OK;
    }
    image.png.compression = static_cast<DWORD>(call.Long(0));
    return profile_->Commit();
  }
  const bool tiff = format_ == kFormatTiff;
  if ((tiff && id == 4) || (format_ == kFormatPdf && id == 0x60030000)) {
    BYTE& stored = tiff ? image.tiff.compression : image.pdf.compression;
    const DWORD bpp = tiff ? image.tiff.header.bpp : image.pdf.header.bpp;
    if (get) {
      LONG value = 0;
      if (!CompressionId(stored, &value) || (!tiff && (value == 3 || value == 5)))
        return E_FAIL;
      com::ReturnLong(value, result);
      return S_OK;
    }
    const LONG value = call.Long(0);
    BYTE code = 0;
    if (!StoredCompression(value, &code) || (!tiff && (value == 3 || value == 5)))
      return E_INVALIDARG;
    // The fax codings take one bit per pixel only.
    if ((value == 1 || value == 2) && bpp != 1)
      return E_INVALIDARG;
    stored = code;
    return profile_->Commit();
  }
  if (tiff && (id == 5 || id == 6)) {
    BYTE& stored = id == 5 ? image.tiff.segmentation : image.tiff.fill_order;
    if (get) {
      com::ReturnLong(stored == 255 ? -1 : stored, result);
      return S_OK;
    }
    stored = static_cast<BYTE>(call.Long(0));
    return profile_->Commit();
  }
  if (format_ == kFormatPdf && id == 0x60030002) {
    if (get) {
      com::ReturnLong(image.pdf.standard, result);
      return S_OK;
    }
    const LONG value = call.Long(0);
    if (value < 0 || value > 2)
      return E_INVALIDARG;
    image.pdf.standard = static_cast<BYTE>(value);
    return S_OK;  // reaches the spooler with the next committed change
  }
  if (format_ == kFormatPdf && id == 0x60030004) {
    constexpr size_t kCapacity = sizeof(image.pdf.password) / sizeof(WCHAR);
    if (get)
      return com::ReturnString(
          engine::FieldText(reinterpret_cast<const char16_t*>(image.pdf.password), kCapacity),
          result);
    std::u16string_view text = call.String(0);
    const size_t n = std::min(text.size(), kCapacity - 1);
    std::memset(image.pdf.password, 0, sizeof(image.pdf.password));
    std::memcpy(image.pdf.password, text.data(), n * sizeof(char16_t));
    return profile_->Commit();
  }
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT PageObject::Call(com::CallArgs& call, VARIANT* result) {
  DevModeHolder* holder = profile_->holder();
  if (!holder)
    return E_FAIL;
  const bool get = call.kind == com::InvokeKind::kGet;
  PageGeometry geometry;
  const bool known = ComputePageGeometry(*holder, &geometry);
  if (unit_ == 255)
    unit_ = known ? geometry.unit : PaperLength::kTenthMm;
  const DISPID id = call.member->dispid;
  switch (id) {
    case 0x60020000:
    case 0x60020002: {
      const bool width = id == 0x60020000;
      PaperLength pair = width ? geometry.x : geometry.y;
      if (get) {
        if (!known)
          return E_FAIL;
        float value = 0;
        if (unit_ == 0)
          value = static_cast<float>(MulDiv(static_cast<int>(pair.length), 1000, 254)) / 1000.0f;
        else if (unit_ == 1)
          value = static_cast<float>(pair.length) / 10.0f;
        else
          value = static_cast<float>(
              MulDiv(static_cast<int>(pair.length), static_cast<int>(pair.dpi), 254));
        com::ReturnFloat(value, result);
        return S_OK;
      }
      const double v = call.Float(0);
      const double scaled = unit_ == 0 ? v * 1000 : unit_ == 1 ? v * 10 : v;
      if (!(scaled > -2147483648.0 && scaled < 2147483648.0))
        return E_INVALIDARG;
      const int n = static_cast<int>(scaled);
      int length = unit_ == 0   ? MulDiv(n, 254, 1000)
                   : unit_ == 1 ? n
                                : MulDiv(n, 254, static_cast<int>(pair.dpi));
      length = std::clamp(length, 100, 32767);
      const auto stored = static_cast<int16_t>(length);
      holder->Write(width ? offsetof(DEVMODEW, dmPaperWidth) : offsetof(DEVMODEW, dmPaperLength),
                    stored);
      holder->Write(offsetof(DEVMODEW, dmFields),
                    holder->fields() | (width ? DM_PAPERWIDTH : DM_PAPERLENGTH));
      holder->Invalidate();
      return profile_->Commit();
    }
    case 0x60020004: {
      int16_t orientation = 0;
      if (get) {
        if (holder->fields() & DM_ORIENTATION)
          holder->Read(offsetof(DEVMODEW, dmOrientation), &orientation);
        if (orientation != 1 && orientation != 2)
          return E_FAIL;
        com::ReturnLong(orientation - 1, result);
        return S_OK;
      }
      const LONG value = call.Long(0);
      if (value != 0 && value != 1)
        return E_FAIL;
      orientation = static_cast<int16_t>(value + 1);
      holder->Write(offsetof(DEVMODEW, dmOrientation), orientation);
      holder->Write(offsetof(DEVMODEW, dmFields), holder->fields() | DM_ORIENTATION);
      return profile_->Commit();
    }
    case 0x60020006: {
      engine::FormsCache& forms = engine::FormsCache::Get();
      if (get) {
        auto form = known ? forms.FindById(static_cast<uint16_t>(geometry.form_id)) : nullptr;
        return com::ReturnString(form ? std::u16string_view(form->name) : u"Custom", result);
      }
      std::u16string_view name = call.String(0);
      if (name == u"Custom")
        return S_OK;
      auto form = forms.FindByName(name);
      if (!form)
        return E_FAIL;
      SetPaperSize(*holder, static_cast<int16_t>(form->id));
      unit_ = 255;
      return profile_->Commit();
    }
    case 0x60020008:
      if (get) {
        com::ReturnLong(unit_, result);
        return S_OK;
      }
      unit_ = static_cast<uint8_t>(call.Long(0));
      return profile_->Commit();
    case 0x6002000a:
    case 0x6002000c: {
      const bool x = id == 0x6002000a;
      if (get) {
        com::ReturnLong(x ? holder->x_resolution() : holder->y_resolution(), result);
        return S_OK;
      }
      const auto value = static_cast<int16_t>(call.Long(0));
      DWORD fields = holder->fields();
      if (x) {
        holder->Write(offsetof(DEVMODEW, dmPrintQuality), value);
        fields = (fields | DM_PRINTQUALITY) & ~static_cast<DWORD>(DM_YRESOLUTION);
      } else {
        holder->Write(offsetof(DEVMODEW, dmYResolution), value);
        fields |= DM_YRESOLUTION;
      }
      holder->Write(offsetof(DEVMODEW, dmFields), fields);
      holder->Invalidate();
      return profile_->Commit();
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT FieldObject::Call(com::CallArgs& call, VARIANT* result) {
  const FieldDesc* field = nullptr;
  for (const FieldDesc& f : ProfileFields(iface_))
    if (f.dispid == call.member->dispid)
      field = &f;
  if (!field)
    return DISP_E_MEMBERNOTFOUND;
  const FieldDesc& f = *field;
  if (f.kind == FieldKind::kObject) {
    if (f.offset >= children_.size())
      return E_FAIL;
    return com::ReturnObject(children_[f.offset], result);
  }
  PrivateDevMode* part = profile_->part();
  if (f.kind == FieldKind::kSpecial)
    return Special(f, part, call, result);
  if (!part)
    return E_FAIL;
  auto* at = reinterpret_cast<uint8_t*>(part) + f.offset;
  const bool get = call.kind == com::InvokeKind::kGet;
  uint32_t u32 = 0;
  std::memcpy(&u32, at, 4);
  switch (f.kind) {
    case FieldKind::kU32:
      if (get) {
        com::ReturnLong(static_cast<LONG>(u32), result);
        return S_OK;
      }
      u32 = static_cast<uint32_t>(call.Long(0));
      std::memcpy(at, &u32, 4);
      break;
    case FieldKind::kU16: {
      uint16_t u16 = 0;
      std::memcpy(&u16, at, 2);
      if (get) {
        com::ReturnLong(u16, result);
        return S_OK;
      }
      u16 = static_cast<uint16_t>(call.Long(0));
      std::memcpy(at, &u16, 2);
      break;
    }
    case FieldKind::kByte:
      if (get) {
        com::ReturnLong(*at, result);
        return S_OK;
      }
      *at = static_cast<uint8_t>(call.Long(0));
      break;
    case FieldKind::kBit:
    case FieldKind::kNotBit: {
      const uint32_t flags = f.width == 1 ? *at : u32;
      const bool set = (flags & f.extra) != 0;
      if (get) {
        if (f.kind == FieldKind::kNotBit)
          com::ReturnLong(set ? 0 : 1, result);
        else
          ReturnBool(set, result);
        return S_OK;
      }
      const bool on =
          f.kind == FieldKind::kNotBit ? call.Long(0) == 0 : (call.Value(0).boolVal & 0xFFFF) != 0;
      const uint32_t changed = on ? (flags | f.extra) : (flags & ~f.extra);
      if (f.width == 1)
        *at = static_cast<uint8_t>(changed);
      else
        std::memcpy(at, &changed, 4);
      break;
    }
    case FieldKind::kStretch:
      if (get) {
        ReturnBool(u32 != 0, result);
        return S_OK;
      }
      u32 = (call.Value(0).boolVal & 0xFFFF) != 0 ? 1 : 0;
      std::memcpy(at, &u32, 4);
      break;
    case FieldKind::kResizeMode: {
      if (get) {
        com::ReturnLong((u32 & 1) ? static_cast<LONG>((u32 >> 1) & 0x7F) : 0, result);
        return S_OK;
      }
      const LONG mode = call.Long(0);
      // Turning resizing off keeps the mode it had.
      u32 = mode != 0 ? ((u32 & ~0xFFu) | 1u | ((static_cast<uint32_t>(mode) & 0x7F) << 1))
                      : (u32 & ~1u);
      std::memcpy(at, &u32, 4);
      break;
    }
    case FieldKind::kText: {
      auto* text = reinterpret_cast<char16_t*>(at);
      if (get)
        return com::ReturnString(engine::FieldText(text, f.extra), result);
      std::u16string_view value = call.String(0);
      const size_t n = std::min<size_t>(value.size(), f.extra - 1);
      std::memset(at, 0, f.extra * sizeof(char16_t));
      std::memcpy(at, value.data(), n * sizeof(char16_t));
      break;
    }
    default:
      return E_FAIL;
  }
  return profile_->Commit();
}

HRESULT FieldObject::Special(const FieldDesc& f,
                             PrivateDevMode* part,
                             com::CallArgs& call,
                             VARIANT* result) {
  const bool get = call.kind == com::InvokeKind::kGet;
  if (f.name == u"MSOfficePlugin") {
    if (get) {
      ReturnBool(engine::GetOfficePluginSetting() != 0, result);
      return S_OK;
    }
    return engine::SetOfficePluginSetting((call.Value(0).boolVal & 0xFFFF) != 0 ? 1 : 0) ? S_OK
                                                                                         : S_FALSE;
  }
  if (!part)
    return E_FAIL;
  if (f.name == u"Log") {
    if (get) {
      ReturnBool((part->options.flags & f.extra) != 0, result);
      return S_OK;
    }
    const bool on = (call.Value(0).boolVal & 0xFFFF) != 0;
    part->options.flags = on ? (part->options.flags | f.extra) : (part->options.flags & ~f.extra);
    HRESULT hr = profile_->Commit();
    const DWORD value = on ? 1 : 0;
    engine::WriteSetting(u"Log", &value, sizeof(value), false);
    return hr;
  }
  // The output path as folder and file name.
  ProfileOutput output;
  output.FromDevMode(part->output);
  char16_t* piece = f.offset == 0 ? output.folder : output.file_name;
  if (get)
    return com::ReturnString(engine::FieldText(piece, 260), result);
  std::u16string_view value = call.String(0);
  const size_t n = std::min<size_t>(value.size(), 259);
  std::memset(piece, 0, 260 * sizeof(char16_t));
  std::memcpy(piece, value.data(), n * sizeof(char16_t));
  output.ToDevMode(&part->output);
  return profile_->Commit();
}

std::unique_ptr<Profile, void (*)(Profile*)> CreateContainedProfile(const ProfileOwner& owner,
                                                                    LONG mode) {
  auto destroy = [](Profile* p) { delete p; };
  std::unique_ptr<Profile, void (*)(Profile*)> profile(new (std::nothrow) Profile(&owner, mode),
                                                       destroy);
  if (!profile)
    return profile;
  profile->LoadDevMode();
  if (!profile->has_holder())
    profile.reset();
  return profile;
}

IDispatch* ProfileDispatch(Profile* profile) {
  return profile;
}

HRESULT CreateFreeProfile(IDispatch** out) {
  *out = nullptr;
  auto* profile = new (std::nothrow) Profile(nullptr, 0);
  if (!profile)
    return E_OUTOFMEMORY;
  profile->AddRef();
  profile->LoadDevMode();
  *out = profile;
  return S_OK;
}

}  // namespace TSL::API
