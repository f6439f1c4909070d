// The processor window's components, built in code with the names the form declares.
#include "hotfolder/processor/forms/ProcMainForm.h"
#include "hotfolder/processor/forms/Splash.h"

namespace sg {

namespace {

// The form is passed as owner and a panel as parent, so `left` and `top` count from the panel's
// corner, not the window's. The height is fixed at 16; the rows built below start 20 apart (86,
// 106, 126), which leaves 4 between them.
vcl::TLabel* MakeLabel(vcl::TComponent* owner,
                       vcl::TWinControl* parent,
                       const char16_t* name,
                       const String& caption,
                       int left,
                       int top,
                       int width,
                       vcl::TAlignment alignment) {
  auto* label = new vcl::TLabel(owner, parent);
  label->SetName(name);
  label->SetBounds(left, top, width, 16);
  label->Alignment = alignment;
  label->SetCaption(caption);
  return label;
}

}  // namespace

// caption_ and the label strings are read here, so they must hold their opening values before the
// call; later changes to the label strings reach the window through ShowState. The components are
// created with the form as owner and kept as plain pointers, which are good only as long as
// window_ is.
void TSG_ProcMainForm::BuildWindow() {
  using namespace vcl;
  window_ = std::make_unique<TForm>(nullptr, u"TSG_ProcMainForm", TFormBorderStyle::bsSingle);
  TForm* form = window_.get();
  form->SetName(u"SG_ProcMainForm");
  form->Position = TPosition::poScreenCenter;
  form->SetCaption(caption_);
  form->SetClientSize(372, 206);
  // A close request ends the processor like Exit.
  form->OnCloseQuery = [this](TObject*, bool& can_close) {
    Terminate();
    // The close is never refused here: Terminate is called first, then the window may go.
    can_close = true;
  };

  auto* bottom = new TPanel(form, form);
  bottom->SetName(u"paBottom");
  bottom->SetHeight(40);
  bottom->SetAlign(TAlign::alBottom);
  auto* exit = new TButton(form, bottom);
  exit->SetName(u"ExitBtn");
  exit->SetCaption(u"Exit");
  exit->SetBounds(286, 8, 78, 24);
  exit->OnClick = [this](TObject*) { ExitBtnClick(); };

  auto* picture_panel = new TPanel(form, form);
  picture_panel->SetName(u"paPicture");
  picture_panel->SetWidth(112);
  picture_panel->SetAlign(TAlign::alLeft);
  picture_panel->BevelOuter = TBevelCut::bvLowered;
  auto* picture = new TImage(form, picture_panel);
  picture->SetName(u"imPicture");
  picture->SetAlign(TAlign::alClient);
  picture->Center = true;
  picture->SetPicture(CreateProductPicture(104, 156));

  // Takes what the bottom and left panels leave, so it is aligned after them: 372 - 112 = 260 wide
  // and 206 - 40 = 166 high, bevels aside. The fixed positions below are chosen for that space;
  // the button, for one, ends at 138 + 24 = 162.
  auto* text = new TPanel(form, form);
  text->SetName(u"paText");
  text->SetAlign(TAlign::alClient);
  auto* top = new TPanel(form, text);
  top->SetName(u"topPanel");
  top->SetHeight(32);
  top->SetAlign(TAlign::alTop);
  top->BevelOuter = TBevelCut::bvNone;
  auto* product = new TPanel(form, top);
  product->SetName(u"paProductName");
  product->SetAlign(TAlign::alClient);
  product->BevelOuter = TBevelCut::bvNone;
  product->Font().Height = -15;
  product->Font().Style = fsBold;
  product->Font().Color = clNavy;
  product->SetCaption(u"Sluicegate");

  auto* status = new TPanel(form, text);
  status->SetName(u"Panel1");
  status->SetBounds(8, 36, 244, 40);
  status->BevelOuter = TBevelCut::bvLowered;
  im_status_ = new TImage(form, status);
  im_status_->SetName(u"imStatus");
  im_status_->SetBounds(8, 15, 9, 10);
  lb_status_label_ = new TLabel(form, status);
  lb_status_label_->SetName(u"lbStatus");
  lb_status_label_->SetBounds(22, 4, 216, 32);
  lb_status_label_->Alignment = TAlignment::taCenter;
  lb_status_label_->WordWrap = true;
  lb_status_label_->SetCaption(lb_status_);

  MakeLabel(form, text, u"Label9", u"Docs in queue:", 8, 86, 140, TAlignment::taLeftJustify);
  // Only the labels that show numbers are kept in members, because ShowState rewrites them; the
  // texts beside them stay as built.
  label10_label_ =
      MakeLabel(form, text, u"Label10", label10_, 160, 86, 90, TAlignment::taRightJustify);
  MakeLabel(form, text, u"Label1", u"Jobs processed:", 8, 106, 140, TAlignment::taLeftJustify);
  label2_label_ =
      MakeLabel(form, text, u"Label2", label2_, 160, 106, 90, TAlignment::taRightJustify);
  MakeLabel(form, text, u"Label5", u"Total errors:", 8, 126, 140, TAlignment::taLeftJustify);
  label6_label_ =
      MakeLabel(form, text, u"Label6", label6_, 160, 126, 90, TAlignment::taRightJustify);
  auto* panel_button = new TButton(form, text);
  panel_button->SetName(u"btControlPanel");
  panel_button->SetCaption(u"Control Panel");
  panel_button->SetBounds(8, 138, 110, 24);
  panel_button->OnClick = [this](TObject*) { btControlPanelClick(); };

  il_status_bar_ = new TImageList(form, 9, 9);
  il_status_bar_->SetName(u"ilStatusBar");
  // The list must be filled before ShowState draws from it at the end of this method.
  AddStatusPictures(*il_status_bar_);

  timer_main_ = new TTimer(form);
  timer_main_->SetName(u"TimerMainProc");
  // Both timers start disabled, so building the window sets off no tick; they have to be enabled
  // elsewhere.
  timer_main_->SetEnabled(false);
  timer_refresh_ = new TTimer(form);
  timer_refresh_->SetName(u"TimerRefresh");
  timer_refresh_->SetEnabled(false);
  timer_refresh_->SetInterval(283);
  ShowState();
}

void TSG_ProcMainForm::ShowState() {
  // Without a window the new state stays in the strings and picture_, and BuildWindow's closing
  // call brings it to the screen.
  if (!window_)
    return;
  lb_status_label_->SetCaption(lb_status_);
  label2_label_->SetCaption(label2_);
  label6_label_->SetCaption(label6_);
  label10_label_->SetCaption(label10_);
  // The picture is 9 high and imStatus is 10, so drawing at y = 1 fills rows 1 to 9. picture_ is
  // the index in the list, in the order AddStatusPictures added them.
  il_status_bar_->Draw(im_status_->Canvas(), 0, 1, picture_);
  im_status_->Repaint();
}

}  // namespace sg
