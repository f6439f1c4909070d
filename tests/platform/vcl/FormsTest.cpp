// The form core: modal forms answered by the scripted user through component Names, command
// reflection to buttons, alignment, timers, image lists, message dialogs and ownership.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/kernel/Clock.h"
#include "platform/user/ScriptFile.h"
#include "platform/user/Testing.h"
#include "platform/vcl/Dialogs.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/StdCtrls.h"
#include "tests/support/Testing.h"

namespace vcl {
namespace {

// A small dialog: a panel at the bottom with OK (nested, so lookups must descend) and a label.
struct DemoForm : TForm {
  DemoForm() : TForm(nullptr, u"TDemoForm", TFormBorderStyle::bsDialog) {
    SetName(u"DemoForm");
    SetCaption(u"Demo");
    SetClientSize(200, 100);
    bottom = new TPanel(this, this);
    bottom->SetName(u"paBottom");
    bottom->SetHeight(30);
    bottom->SetAlign(TAlign::alBottom);
    client = new TPanel(this, this);
    client->SetName(u"paClient");
    client->SetAlign(TAlign::alClient);
    ok = new TButton(this, bottom);
    ok->SetName(u"btOk");
    ok->SetCaption(u"OK");
    ok->SetBounds(120, 4, 70, 22);
    ok->ModalResult = mrOk;
    ok->OnClick = [this](TObject*) { ++clicks; };
    label = new TLabel(this, client);
    label->SetName(u"lbText");
    label->SetBounds(8, 8, 150, 16);
  }
  TPanel* bottom;
  TPanel* client;
  TButton* ok;
  TLabel* label;
  int clicks = 0;
};

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    user::ResetScript();
    user::ClearScriptFileFailures();
  }
};

TEST_F(FormsTest, ModalFormAnsweredByComponentName) {
  tsl::testing::TempDir dir;
  const std::string script = dir.File("script.txt");
  std::ofstream(script) << "window class:TDemoForm\n  click btOk\nend\n";
  // The same step from the C++ script and from a script file.
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "file" : "api");
    DemoForm form;
    if (from_file) {
      std::string error;
      ASSERT_TRUE(user::LoadScriptFile(script, "", &error)) << error;
    } else {
      user::Script(user::Expect()
                       .Class(u"TDemoForm")
                       .HasControl(user::Named(u"BTOK"))
                       .Click(user::Named(u"btOk")));
    }
    EXPECT_EQ(form.ShowModal(), mrOk);
    EXPECT_EQ(form.clicks, 1);
    EXPECT_FALSE(form.Visible());
    std::string error;
    EXPECT_TRUE(user::ScriptDone(0, &error)) << error;
    EXPECT_TRUE(user::ScriptFileFailures().empty());
  }
  // Nobody answers: the form is cancelled, never left waiting.
  DemoForm form;
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(form.clicks, 0);
  // A form that refuses to close keeps its loop until the user's Cancel is refused too; the
  // result is then Cancel, never the refused OK.
  int asked = 0;
  form.OnCloseQuery = [&](TObject*, bool& can_close) {
    ++asked;
    can_close = false;
  };
  user::Script(user::Expect().Class(u"TDemoForm").Click(user::Named(u"btOk")));
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_GE(asked, 1);
}

TEST_F(FormsTest, ErrorsOfEventHandlersReachTheApplication) {
  DemoForm form;
  form.ok->OnClick = [](TObject*) { throw Exception(u"handler failed"); };
  String seen;
  TObject* sender = nullptr;
  Application().OnException = [&](TObject* from, const Exception& e) {
    seen = e.Message();
    sender = from;
  };
  user::Script(user::Expect().Class(u"TDemoForm").Click(user::Named(u"btOk")));
  EXPECT_EQ(form.ShowModal(), mrCancel) << "the failed click sets no result";
  Application().OnException = nullptr;
  EXPECT_EQ(seen, u"handler failed");
  EXPECT_NE(dynamic_cast<TControl*>(sender), nullptr) << "the control whose message failed";
}

TEST_F(FormsTest, NamesAndIdsAndAlignment) {
  DemoForm form;
  EXPECT_NE(form.ok->Id(), form.label->Id());
  EXPECT_EQ(GetDlgCtrlID(form.ok->Handle()), form.ok->Id());
  EXPECT_EQ(form.FindComponent(u"LBTEXT"), form.label);
  EXPECT_EQ(TControl::FromHandle(form.ok->Handle()), form.ok);
  // Renaming moves the property with the name.
  form.label->SetName(u"lbOther");
  auto* text = static_cast<const char16_t*>(GetPropW(form.label->Handle(), kNameProp));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(String(text), u"lbOther");
  // Bottom panel 30 high along the bottom, the client panel takes the rest.
  EXPECT_EQ(form.ClientWidth(), 200);
  EXPECT_EQ(form.ClientHeight(), 100);
  EXPECT_EQ(form.bottom->Top(), 70);
  EXPECT_EQ(form.bottom->Width(), 200);
  EXPECT_EQ(form.client->Height(), 70);
  form.SetClientSize(300, 150);
  EXPECT_EQ(form.bottom->Top(), 120);
  EXPECT_EQ(form.client->Width(), 300);
  // Disabled buttons ignore the scripted click.
  form.ok->SetEnabled(false);
  user::Script(user::Expect().Class(u"TDemoForm").Click(user::Named(u"btOk")));
  EXPECT_EQ(form.ShowModal(), mrCancel);
  EXPECT_EQ(form.clicks, 0);
}

TEST_F(FormsTest, OwnerFreesItsComponents) {
  HWND button = nullptr;
  {
    auto* form = new DemoForm;
    button = form->ok->Handle();
    auto* extra = new TLabel(form, form->client);
    delete extra;  // an owned control freed early leaves its owner's list
    EXPECT_EQ(form->ComponentCount(), 4);
    delete form;
  }
  EXPECT_FALSE(IsWindow(button));
}

TEST_F(FormsTest, TimersTickInTheFormsLoop) {
  DemoForm form;
  int ticks = 0;
  int disabled_ticks = 0;
  TTimer timer(nullptr);
  timer.SetInterval(20);
  timer.OnTimer = [&](TObject*) { ++ticks; };
  TTimer off(nullptr);
  off.SetInterval(20);
  off.SetEnabled(false);
  off.OnTimer = [&](TObject*) { ++disabled_ticks; };
  user::Script(user::Expect().Class(u"TDemoForm").Wait(200).Click(user::Named(u"btOk")));
  EXPECT_EQ(form.ShowModal(), mrOk);
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(disabled_ticks, 0);
  timer.SetEnabled(false);
  const int stopped = ticks;
  // Part of what is tested: three intervals pass without a tick.
  Sleep(60);
  Application().ProcessMessages();
  EXPECT_EQ(ticks, stopped);
}

TEST_F(FormsTest, ImageListDrawsIntoAnImage) {
  DemoForm form;
  TImageList list(&form, 9, 9);
  HBITMAP red = CreatePictureBitmap(16, 16, RGB(255, 0, 0));
  HBITMAP blue = CreatePictureBitmap(9, 9, RGB(0, 0, 255));
  EXPECT_EQ(list.Add(red), 0);
  EXPECT_EQ(list.Add(blue), 1);
  DeleteObject(red);
  DeleteObject(blue);
  TImage image(nullptr, form.client);
  image.SetBounds(0, 0, 9, 10);
  HDC canvas = image.Canvas();
  EXPECT_TRUE(list.Draw(canvas, 0, 1, 1));
  EXPECT_FALSE(list.Draw(canvas, 0, 1, 2));
  EXPECT_FALSE(list.Draw(canvas, 0, 1, -1));
  EXPECT_EQ(GetPixel(canvas, 4, 5), RGB(0, 0, 255));
  EXPECT_EQ(GetPixel(canvas, 4, 0), ColorToRGB(clBtnFace)) << "row 0 stays the background";
}

TEST_F(FormsTest, MessageDlgAndCursor) {
  user::Script(user::Expect().TextContains(u"Delete the rule?").Answer(IDNO));
  EXPECT_EQ(MessageDlg(u"Delete the rule?", TMsgDlgType::mtConfirmation, mbYesNo, 0), mrNo);
  auto log = user::MessageBoxLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().title, u"Confirm");
  EXPECT_EQ(log.back().type & MB_TYPEMASK, MB_YESNO);
  // Unanswered, a warning with OK gives OK.
  EXPECT_EQ(MessageDlg(u"Careful", TMsgDlgType::mtWarning, mbOK, 0), mrOk);
  Screen().SetCursor(crHourGlass);
  EXPECT_EQ(Screen().Cursor(), crHourGlass);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_WAIT));
  Screen().SetCursor(crDefault);
  EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
}

}  // namespace
}  // namespace vcl
