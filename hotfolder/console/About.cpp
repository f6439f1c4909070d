#include "hotfolder/console/About.h"

#include <cstdio>
#include <vector>

#include "hotfolder/shared/CommonProcs.h"
#include "hotfolder/shared/Settings.h"
#include "platform/kernel/FileVersion.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Registry.h"

namespace sg {

namespace {

constexpr char16_t kDefaultWebSite[] = u"https://www.norvane.example/sluicegate/";

}  // namespace

String ProductWebSite() {
  vcl::TRegistry reg;
  reg.SetRootKey(HKEY_USERS);
  String site;
  if (reg.OpenKeyReadOnly(kProductKey)) {
    if (reg.ValueExists(u"WebSite"))
      site = reg.ReadString(u"WebSite");
    reg.CloseKey();
  }
  if (site.empty())
    return kDefaultWebSite;
  if (site.back() != u'/')
    site += u'/';
  return site;
}

String ProductVersionOf(const String& program_path) {
  const DWORD size = GetFileVersionInfoSizeW(program_path.c_str(), nullptr);
  if (size == 0)
    return {};
  std::vector<uint8_t> block(size);
  void* value = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoW(program_path.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length) || length < 4)
    return {};
  const auto* pair = static_cast<const uint16_t*>(value);
  char sub[64];
  std::snprintf(sub, sizeof sub, "\\StringFileInfo\\%04x%04x\\ProductVersion", pair[0], pair[1]);
  const String sub_block(sub, sub + std::char_traits<char>::length(sub));
  if (!VerQueryValueW(block.data(), sub_block.c_str(), &value, &length) || length == 0)
    return {};
  String version(static_cast<const char16_t*>(value), length);
  while (!version.empty() && version.back() == 0)
    version.pop_back();
  return version;
}

TfmAbout::TfmAbout(vcl::TComponent* owner,
                   std::function<void(const String&)> open,
                   const String& program_path)
    : vcl::TForm(owner, u"TfmAbout", vcl::TFormBorderStyle::bsDialog),
      open_(std::move(open)),
      program_path_(program_path) {
  using namespace vcl;
  SetName(u"fmAbout");
  SetCaption(u"About");
  Position = TPosition::poScreenCenter;
  SetClientSize(420, 230);
  auto* picture = new TImage(this, this);
  picture->SetName(u"imProduct");
  picture->SetBounds(12, 12, 96, 160);
  picture->SetPicture(CreatePictureBitmap(96, 160, RGB(32, 64, 128)));
  lb_product_name_ = new TLabel(this, this);
  lb_product_name_->SetName(u"lbProductName");
  lb_product_name_->SetBounds(120, 12, 288, 24);
  lb_product_name_->Font().Height = -17;
  lb_product_name_->Font().Style = fsBold;
  lb_product_name_->Font().Color = clNavy;
  lb_product_name_->SetCaption(u"Sluicegate");
  lb_product_name_->OnDblClick = [this](TObject*) { lbProductNameDblClick(); };
  auto* brief = new TLabel(this, this);
  brief->SetName(u"lbBrief");
  brief->SetBounds(120, 42, 288, 48);
  brief->WordWrap = true;
  brief->SetCaption(
      u"Sluicegate is a document conversion server that allows easily automate routine "
      u"enterprise operations and document flows.");
  auto* frame = new TPanel(this, this);
  frame->SetName(u"paVisit");
  frame->SetBounds(120, 96, 288, 26);
  frame->BevelOuter = TBevelCut::bvLowered;
  auto* visit = new TLabel(this, frame);
  visit->SetName(u"lbVisit2site");
  visit->SetBounds(4, 4, 280, 18);
  visit->Font().Color = clBlue;
  visit->Font().Style = fsUnderline;
  visit->SetCaption(u"please click here to visit web site");
  visit->OnClick = [this](TObject*) { lbWebSiteClick(); };
  auto* support = new TButton(this, this);
  support->SetName(u"btSupport");
  support->SetCaption(u"Support service");
  support->SetBounds(120, 130, 130, 26);
  support->OnClick = [this](TObject*) { btSupportClick(); };
  auto* site = new TLabel(this, this);
  site->SetName(u"lbWebSite");
  site->SetBounds(120, 164, 288, 18);
  site->Font().Color = clBlue;
  site->Font().Style = fsUnderline;
  site->SetCaption(ProductWebSite());
  site->OnClick = [this](TObject*) { lbWebSiteClick(); };
  auto* ok = new TButton(this, this);
  ok->SetName(u"OKBtn");
  ok->SetCaption(u"OK");
  ok->SetBounds(328, 194, 80, 26);
  ok->SetDefault(true);
  ok->Cancel = true;
  ok->ModalResult = mrOk;

  const String version = ProductVersionOf(program_path_);
  if (version.size() > 1)
    lb_product_name_->SetCaption(lb_product_name_->Caption() + u" v" + version);
}

void TfmAbout::lbProductNameDblClick() {
  int major = 0;
  lb_product_name_->Hint = GetModuleVersionText(program_path_, &major);
  vcl::ShowMessage(u"Module: " + lb_product_name_->Hint);
}

}  // namespace sg
