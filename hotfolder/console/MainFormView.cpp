// The main window's components, built in code with the names the form declares.
#include "hotfolder/console/MainForm.h"
#include "hotfolder/console/RuleList.h"
#include "platform/gdi/UserDraw.h"

namespace sg {

namespace {

// `size` is the width of a left or right panel and the height of any other; an alClient panel
// takes the space left over, so its caller passes 0. The owner is the form, for lifetime and
// FindComponent, while the parent is the control the panel sits in. Bevels are off unless the
// caller sets one afterwards.
vcl::TPanel* MakePanel(vcl::TComponent* owner,
                       vcl::TWinControl* parent,
                       const char16_t* name,
                       vcl::TAlign align,
                       int size) {
  auto* panel = new vcl::TPanel(owner, parent);
  panel->SetName(name);
  if (align == vcl::TAlign::alLeft || align == vcl::TAlign::alRight)
    panel->SetWidth(size);
  else
    panel->SetHeight(size);
  panel->SetAlign(align);
  panel->BevelOuter = vcl::TBevelCut::bvNone;
  return panel;
}

vcl::TToolBar* MakeToolBar(vcl::TComponent* owner,
                           vcl::TWinControl* parent,
                           const char16_t* name,
                           int height) {
  auto* bar = new vcl::TToolBar(owner, parent);
  bar->SetName(name);
  bar->SetHeight(height);
  bar->SetAlign(vcl::TAlign::alTop);
  bar->ShowCaptions = true;
  return bar;
}

// `action` may be null: separators have none, and the two service buttons get their caption and
// click handler directly. With an action, the button takes its caption and enabled state from it.
vcl::TToolButton* MakeButton(vcl::TComponent* owner,
                             vcl::TToolBar* bar,
                             const char16_t* name,
                             vcl::TAction* action,
                             vcl::TToolButtonStyle style) {
  auto* button = new vcl::TToolButton(owner, bar);
  button->SetName(name);
  button->Style = style;
  if (action)
    button->SetAction(action);
  return button;
}

// Space before panel 0's text: the icon and twice the status panel's left margin.
constexpr int kIconSize = 9;
// With the 9 pixel icon this puts the icon at 4 to 13 and the text at 2 * 4 + 9 = 17 from the
// panel's left edge. The status label and the service toolbar are set in by the same margin.
constexpr int kIconMargin = 4;
// The virtual-key code of the Delete key.
constexpr WORD kDeleteKey = 0x2E;

}  // namespace

// Builds the components in dependency order: the rule list before the rule editor that receives
// it, the e-mail dialog before the settings dialog that receives that. The names are more than
// labels: FormShow, StatusBarMainDblClick and acMainSettingsExecute find panels and buttons by
// them, and so do the language files, so a renamed component is silently missed.
void TSluicegate_fmMain::BuildWindow() {
  using namespace vcl;
  SetName(u"Sluicegate_fmMain");
  SetCaption(kConsoleTitle);
  Position = TPosition::poScreenCenter;
  // Only the width is fixed here; FormShow sets the minimum height once the buttons have been
  // fitted.
  Constraints.MinWidth = 727;
  SetClientSize(760, 420);

  auto* app_events = new TApplicationEvents(this);
  app_events->SetName(u"ApplicationEvents1");
  app_events->OnException = [this](TObject*, const Exception& error) {
    ApplicationEvents1Exception(error);
  };

  status_bar_ = new TStatusBar(this, this);
  status_bar_->SetName(u"StatusBarMain");
  status_bar_->SetHeight(20);
  status_bar_->SetAlign(TAlign::alBottom);
  // Together 710 pixels, below the minimum window width of 727.
  const int widths[] = {320, 140, 150, 100};
  const char16_t* labels[] = {u"", u" Docs in queue: ", u" Jobs processed: ", u" Errors: "};
  for (int i = 0; i < 4; ++i) {
    TStatusPanel panel;
    panel.Width = widths[i];
    panel.Text = labels[i];
    // Owner-drawn, so the text of all four panels reaches the screen through DrawPanel.
    panel.Style = TStatusPanelStyle::psOwnerDraw;
    status_bar_->Panels.push_back(panel);
  }
  status_bar_->OnMouseDown = [this](TObject*, int x, int) {
    // A press outside the panels gives a negative index and leaves the last panel remembered. The
    // press comes before the double click, so StatusBarMainDblClick finds the panel already set.
    if (int panel = status_bar_->PanelAt(x); panel >= 0)
      mouse_panel_ = panel;
  };
  status_bar_->OnDblClick = [this](TObject*) { StatusBarMainDblClick(); };
  status_bar_->OnDrawPanel = [this](TStatusBar*, int panel, HDC dc, const RECT& rect) {
    DrawPanel(panel, dc, rect);
  };

  // The left column: logo, status, commands.
  auto* left = MakePanel(this, this, u"paLeft", TAlign::alLeft, 170);
  auto* logo = MakePanel(this, left, u"paLogo", TAlign::alTop, 64);
  logo->BevelOuter = TBevelCut::bvLowered;
  logo->Font().Height = -17;
  logo->Font().Style = fsBold;
  logo->Font().Color = clNavy;
  logo->SetCaption(u"Sluicegate");

  auto* status_panel = MakePanel(this, left, u"paStatus", TAlign::alTop, 108);
  status_panel->BevelOuter = TBevelCut::bvLowered;
  lb_status_ = new TLabel(this, status_panel);
  lb_status_->SetName(u"lbStatus");
  lb_status_->SetBounds(kIconMargin, 6, 160, 44);
  lb_status_->Alignment = TAlignment::taCenter;
  lb_status_->WordWrap = true;
  // texts_ has its defaults from the member initializer, so it can be read here, before FormCreate
  // assigns it.
  lb_status_->SetCaption(texts_[0]);
  auto* service_bar = new TToolBar(this, status_panel);
  service_bar->SetName(u"tbService");
  // Room for both buttons one above the other, once fitted to the toolbar's width.
  service_bar->SetBounds(kIconMargin, 54, 160, 48);
  service_bar->ShowCaptions = true;
  tb_start_service_ =
      MakeButton(this, service_bar, u"tbStartService", nullptr, TToolButtonStyle::tbsButton);
  tb_start_service_->SetCaption(u"Start service");
  // Both service buttons start disabled; the first CheckServiceStatus enables what the service's
  // state allows.
  tb_start_service_->SetEnabled(false);
  tb_start_service_->OnClick = [this](TObject*) { tbStartServiceClick(); };
  tb_stop_service_ =
      MakeButton(this, service_bar, u"tbStopService", nullptr, TToolButtonStyle::tbsButton);
  tb_stop_service_->SetCaption(u"Stop service");
  tb_stop_service_->SetEnabled(false);
  tb_stop_service_->OnClick = [this](TObject*) { tbStopServiceClick(); };
  service_bar->Arrange();

  // The commands that open a dialog stay pressed while it is open.
  auto* commands = new TActionList(this);
  commands->SetName(u"ActionList1");
  auto run_dialog = [](TAction* action, const std::function<void()>& show) {
    action->SetChecked(true);
    // A guard and not a plain call after show(), so the button is released also when the dialog
    // throws.
    struct Release {
      TAction* action;
      ~Release() { action->SetChecked(false); }
    } release{action};
    show();
  };
  TAction* logs = commands->Add(u"acLogFiles", u"Event logs", nullptr);
  // Assigned after Add because the handler needs the action's own pointer, which exists only then.
  // The pointer and run_dialog are captured by copy, as both are locals of this method.
  logs->OnExecute = [this, logs, run_dialog](TObject*) {
    run_dialog(logs, [this] { ShowLogs(false); });
    acLocalSettingsExecute();
  };
  TAction* main_settings = commands->Add(u"acMainSettings", u"Settings", nullptr);
  // Goes without run_dialog: acMainSettingsExecute releases its button itself, also when it is
  // called from the first-start tick and not from the action.
  main_settings->OnExecute = [this](TObject*) { acMainSettingsExecute(); };
  TAction* about = commands->Add(u"acAbout", u"About", nullptr);
  about->OnExecute = [this, about, run_dialog](TObject*) {
    run_dialog(about, [this] { ShowAbout(); });
    acLocalSettingsExecute();
  };
  auto* command_bar = MakeToolBar(this, left, u"tbCommands", 96);
  // Overrides the top alignment from MakeToolBar, so the commands take the rest of the column and
  // the 96 is only a starting height.
  command_bar->SetAlign(TAlign::alClient);
  MakeButton(this, command_bar, u"tbLogs", logs, TToolButtonStyle::tbsCheck);
  MakeButton(this, command_bar, u"tbMainSettings", main_settings, TToolButtonStyle::tbsCheck);
  MakeButton(this, command_bar, u"tbAbout", about, TToolButtonStyle::tbsCheck);
  command_bar->Arrange();

  BuildRulesPanel();

  open_dialog_ = new TOpenDialog(this);
  open_dialog_->SetName(u"OpenDialog1");
  save_dialog_ = new TSaveDialog(this);
  save_dialog_->SetName(u"SaveDialog1");
  // The cast gives both list entries one type, so the loop can set the filter and extension once
  // for open and save.
  for (TOpenDialog* dialog : {open_dialog_, static_cast<TOpenDialog*>(save_dialog_)}) {
    dialog->Filter = u"ini files|*.ini";
    dialog->DefaultExt = u"ini";
  }
  // Set on the save dialog alone: exporting over an existing file asks first.
  save_dialog_->Options |= ofOverwritePrompt;

  // The editor receives the address of texts_ and the log viewer that of settings_, not copies, so
  // later changes to these members are within their reach.
  fm_local_ = new TfmLocalSettings(this, lv_profiles_, &texts_);
  fm_email_ = new TfmEMailSettings(this);
  fm_logs_ = new TfmLogFiles(this, &settings_);
  fm_about_ = new TfmAbout(
      this, [this](const String& address) { hooks_.shell_open(address, u""); }, ProgramPath());
  fm_settings_ = new TfmSettings(this, fm_email_);

  show_timer_ = new TTimer(this);
  show_timer_->SetName(u"ShowTimer");
  // Both timers are created switched off; FormCreate enables them as its last step.
  show_timer_->SetEnabled(false);
  show_timer_->SetInterval(250);
  show_timer_->OnTimer = [this](TObject*) { ShowTimerTimer(); };
  link_timer_ = new TTimer(this);
  link_timer_->SetName(u"LinkTimer");
  link_timer_->SetEnabled(false);
  link_timer_->SetInterval(875);
  link_timer_->OnTimer = [this](TObject*) { LinkTimerTimer(); };
  Realign();
}

// One action stands behind each command's toolbar button and menu item, so UpdateRuleActions
// switches both with a single SetEnabled. Title and toolbar are aligned to the top, and the list
// takes what remains.
void TSluicegate_fmMain::BuildRulesPanel() {
  using namespace vcl;
  auto* rules = MakePanel(this, this, u"paLocalSettings", TAlign::alClient, 0);
  auto* title = MakePanel(this, rules, u"paRulesTitle", TAlign::alTop, 24);
  title->Alignment = TAlignment::taLeftJustify;
  title->Font().Style = fsBold;
  title->SetCaption(u"   Document Conversion Rules");

  rule_actions_ = new TActionList(this);
  rule_actions_->SetName(u"ActionList_Rules");
  ac_new_ =
      rule_actions_->Add(u"acNewRules", u"New rule", [this](TObject*) { acNewRulesExecute(); });
  ac_edit_ =
      rule_actions_->Add(u"acEditRules", u"Edit", [this](TObject*) { lvProfilesDblClick(); });
  ac_copy_ = rule_actions_->Add(u"acCopyRules", u"Copy", [this](TObject*) { tbCopyClick(); });
  ac_delete_ =
      rule_actions_->Add(u"acDeleteRules", u"Delete", [this](TObject*) { tbDelProfileClick(); });
  ac_export_ =
      rule_actions_->Add(u"acExportRules", u"Export", [this](TObject*) { tbExportClick(); });
  ac_import_ =
      rule_actions_->Add(u"acImportRules", u"Import", [this](TObject*) { tbImportClick(); });

  auto* bar = MakeToolBar(this, rules, u"tbEdit", 26);
  auto* popup = new TPopupMenu(this);
  popup->SetName(u"PopupMenu_Rules");
  struct Command {
    const char16_t* button;
    const char16_t* item;
    TAction* action;
  };
  const Command commands[] = {
      {u"tbNew", u"miNew", ac_new_},          {u"tbEditRule", u"miEdit", ac_edit_},
      {u"tbCopy", u"miCopy", ac_copy_},       {u"tbDelProfile", u"miDelete", ac_delete_},
      {u"tbExport", u"miExport", ac_export_}, {u"tbImport", u"miImport", ac_import_},
  };
  for (const Command& c : commands) {
    // The separator goes in just before Export, in toolbar and menu alike, which sets Export and
    // Import apart from New, Edit, Copy and Delete.
    if (c.action == ac_export_) {
      MakeButton(this, bar, u"tbSeparator1", nullptr, TToolButtonStyle::tbsSeparator);
      popup->Add(u"miSeparator1", u"-", nullptr);
    }
    MakeButton(this, bar, c.button, c.action, TToolButtonStyle::tbsButton);
    popup->Add(c.item, c.action->Caption(), nullptr)->SetAction(c.action);
  }
  bar->Arrange();

  lv_profiles_ = new TListView(this, rules);
  lv_profiles_->SetName(u"lvProfiles");
  lv_profiles_->SetAlign(TAlign::alClient);
  lv_profiles_->ReadOnly = true;
  lv_profiles_->RowSelect = true;
  // A right click on a row offers the rule commands.
  lv_profiles_->PopupMenu = popup;
  // The client width set in BuildWindow less the left column: 590 pixels to share among the
  // columns. A change to either number there has to be repeated here.
  SetUpRuleColumns(*lv_profiles_, 760 - 170);
  lv_profiles_->OnDblClick = [this](TObject*) { lvProfilesDblClick(); };
  // The arguments are ignored: selecting and deselecting both lead to UpdateRuleActions, which
  // asks the list for its current row.
  lv_profiles_->OnSelectItem = [this](TObject*, TListItem*, bool) { UpdateRuleActions(); };
  lv_profiles_->OnColumnClick = [this](TObject*, int column) {
    // Remembered so that the refresh after each command sorts by the same column again.
    sort_column_ = column;
    SortRuleList(*lv_profiles_, sort_column_);
  };
  lv_profiles_->OnKeyDown = [this](TObject*, WORD& key) {
    // Goes through the action, as the button and the menu do. tbDelProfileClick still checks for a
    // selected row and read-only mode itself.
    if (key == kDeleteKey)
      ac_delete_->Execute();
  };
}

void TSluicegate_fmMain::DrawPanel(int panel, HDC dc, const RECT& rect) {
  const String text = status_bar_->Panels[static_cast<size_t>(panel)].Text + String(40, u' ');
  // The gap above and below the icon: in a panel 20 high (20 - 9) / 2 = 5, so the icon spans 5 to
  // 14. The same gap is kept free at the right end of the text in every panel.
  const int centre = (rect.bottom - rect.top - kIconSize) / 2;
  RECT r{rect.left, rect.top + 1, rect.right - centre, rect.bottom};
  if (panel == 0) {
    r.left += 2 * kIconMargin + kIconSize;
    // The status icon: a square whose colour follows the frame, drawn before the text.
    const COLORREF colours[] = {RGB(128, 128, 128), RGB(0, 160, 0),  RGB(0, 96, 0),
                                RGB(0, 96, 224),    RGB(0, 48, 160), RGB(224, 160, 0)};
    // Keeps the index within the six colours: a negative frame shows the first, frame 7 the
    // second.
    const int frame = status_.frame < 0 ? 0 : status_.frame % 6;
    HBRUSH brush = CreateSolidBrush(colours[frame]);
    RECT icon{rect.left + kIconMargin, rect.top + centre, rect.left + kIconMargin + kIconSize,
              rect.top + centre + kIconSize};
    FillRect(dc, &icon, brush);
    // The brush is made anew on each draw, and the icon timer can ask for one every 250 ms, so
    // without this GDI handles would pile up.
    DeleteObject(brush);
  }
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  // DT_NOPREFIX shows an ampersand in a text as it is instead of underlining the next letter.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
            DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
}

}  // namespace sg
