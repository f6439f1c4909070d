// The settings model: loading from a device mode, listeners and masks, the active page, the
// output-path preview and the printer-name facts.
#include "driver/ui/SettingsModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/shared/ProductSettings.h"
#include "tests/support/Testing.h"

namespace {

// A listener that keeps each mask as its own entry, so a test can tell one combined notification
// from two separate ones. The model hands the context pointer back on each call, so the object
// must outlive the last notification.
struct Heard {
  std::vector<DWORD> masks;
  static void Callback(void* context, DWORD mask) {
    static_cast<Heard*>(context)->masks.push_back(mask);
  }
};

// Expands by upper-casing, so a test can tell expanded from raw text.
class UpperExpander : public ui::MacroExpander {
 public:
  // `capacity` counts the terminator and must be at least 1, since the terminator is written even
  // for empty text. Longer text is cut without an error: "abcd" with a capacity of 4 gives "ABC".
  bool Expand(const char16_t* text, char16_t* out, size_t capacity) override {
    size_t n = 0;
    for (; text[n] && n + 1 < capacity; ++n)
      out[n] = (text[n] >= u'a' && text[n] <= u'z') ? text[n] - 32 : text[n];
    out[n] = 0;
    return true;
  }
};

// A factory for SetMacroExpanderFactory; the caller owns the evaluator it returns.
std::unique_ptr<ui::MacroExpander> MakeUpper(ui::MacroPreviewContext* context) {
  EXPECT_EQ(context->flags & 1u, 0u);  // the sheet's evaluator is never a real print
  return std::make_unique<UpperExpander>();
}
// Stands for an evaluator that cannot start. This differs from having no factory set: then Load
// succeeds and there is simply no preview.
std::unique_ptr<ui::MacroExpander> MakeNone(ui::MacroPreviewContext*) {
  return nullptr;
}

class SettingsModelTest : public ::testing::Test {
 protected:
  // The factory is set outside the model and would carry over into the next test. TearDown also
  // runs after a failed ASSERT, so it is cleared in that case too.
  void TearDown() override { ui::SetMacroExpanderFactory(nullptr); }
  // Returns the result instead of asserting it, because one test expects loading to fail.
  bool Load(const char16_t* printer, bool restricted = false) {
    ui::SettingsRequest request{&holder_, printer, restricted};
    return model_.Load(request);
  }
  // Declared first, so it is set up before the holder and the model are built and goes away after
  // them.
  tsl::testing::ScopedMachineRoot root_;
  DevModeHolder holder_{nullptr, 0, 0};
  ui::SettingsModel model_{nullptr};
};

// Load is not called: the values come from construction alone, so the profile holds a paper before
// any device mode is read.
TEST_F(SettingsModelTest, CreationUsesSmallestLegalPaper) {
  EXPECT_EQ(model_.profile.paper.x.dpi, 50u);
  EXPECT_EQ(model_.profile.paper.y.length, 100u);
}

// The start index skips the server part of a connection's name. In \\SERVER\Tessaline that is two
// backslashes, six letters and one backslash, so the printer's own name starts at 9; a local name
// starts at 0.
TEST_F(SettingsModelTest, PrinterNamePositionAndRemoteFlag) {
  ASSERT_TRUE(Load(u"Tessaline"));
  EXPECT_EQ(model_.printer_name_start(), 0u);
  EXPECT_FALSE(model_.remote());
  ui::SettingsModel remote(nullptr);
  ui::SettingsRequest request{&holder_, u"\\\\SERVER\\Tessaline", true};
  ASSERT_TRUE(remote.Load(request));
  EXPECT_EQ(remote.printer_name_start(), 9u);
  EXPECT_EQ(std::u16string(remote.printer_name() + remote.printer_name_start()), u"Tessaline");
  EXPECT_TRUE(remote.remote());
  EXPECT_TRUE(remote.restricted());
}

// Both listeners are added before Load, since the notifications under test are raised during it.
// The stored page 3 differs from the new model's page 0, which is what causes the page change.
TEST_F(SettingsModelTest, LoadAnnouncesReloadAndReadsActivePage) {
  DWORD page = 3;
  ASSERT_TRUE(WriteProductSetting(u"ActivePage", &page, sizeof(page), false));
  Heard low, high;
  model_.AddListener(&low, Heard::Callback, 0x1);
  model_.AddListener(&high, Heard::Callback, ui::kChangePage);
  ASSERT_TRUE(Load(u"Tessaline"));
  EXPECT_EQ(model_.active_page(), 3);
  // The single entry equals the reload mask exactly, so reload and page change are sent as two
  // notifications rather than one combined mask.
  EXPECT_EQ(low.masks, std::vector<DWORD>{ui::kChangeReload});
  // The page listener heard the page change only, never the reload.
  EXPECT_EQ(high.masks, std::vector<DWORD>{ui::kChangePage});
}

// A new model is already on page 0, so choosing 0 is silent; of the two calls with 2 only the
// first changes anything. The listener's mask has all bits set, so a stray notification of another
// kind would show as well.
TEST_F(SettingsModelTest, SelectingTheActivePageRaisesNothing) {
  Heard heard;
  model_.AddListener(&heard, Heard::Callback, 0xFFFFFFFF);
  model_.SetActivePage(0);
  EXPECT_TRUE(heard.masks.empty());
  model_.SetActivePage(2);
  model_.SetActivePage(2);
  EXPECT_EQ(heard.masks, std::vector<DWORD>{ui::kChangePage});
}

// A listener is called when its mask shares at least one bit with the notified one. 0x20008 is
// 0x20000 + 0x8, which reaches a and b in the order they were added; c listens for 0x10 and stays
// out.
TEST_F(SettingsModelTest, NotifyReachesSharingListenersInOrder) {
  std::vector<int> order;
  struct Tag {
    std::vector<int>* order;
    int id;
  } a{&order, 1}, b{&order, 2}, c{&order, 3};
  // The lambda captures nothing so that it can convert to a plain function pointer; the shared
  // vector travels through the context instead.
  auto callback = [](void* context, DWORD) {
    auto* tag = static_cast<Tag*>(context);
    tag->order->push_back(tag->id);
  };
  model_.AddListener(&a, callback, 0x8);
  model_.AddListener(&b, callback, 0x20000);
  model_.AddListener(&c, callback, 0x10);
  model_.Notify(0x20008);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// dmFields tells which device mode members count. With DM_COPIES cleared the 9 in dmCopies is
// ignored and the model reports 1; with the bit set the same 9 is taken.
TEST_F(SettingsModelTest, CopiesOnlyWhenTheDeviceModeGivesThem) {
  holder_.devmode()->dmFields &= ~DM_COPIES;
  holder_.devmode()->dmCopies = 9;
  ASSERT_TRUE(Load(u"Tessaline"));
  EXPECT_EQ(model_.copies(), 1);
  holder_.devmode()->dmFields |= DM_COPIES;
  // A fresh model, so nothing from the first load can influence the second result.
  ui::SettingsModel other(nullptr);
  ui::SettingsRequest request{&holder_, u"Tessaline", false};
  ASSERT_TRUE(other.Load(request));
  EXPECT_EQ(other.copies(), 9);
}

TEST_F(SettingsModelTest, EvaluatorThatCannotStartFailsLoad) {
  ui::SetMacroExpanderFactory(MakeNone);
  EXPECT_FALSE(Load(u"Tessaline"));
}

// Follows the output path from the device mode through the split into folder and name, the join
// back and the expansion. The upper-casing evaluator makes expanded text recognisable at each
// stage.
TEST_F(SettingsModelTest, OutputPathPreviewExpandsAndFindsExtension) {
  ui::SetMacroExpanderFactory(MakeUpper);
  ASSERT_TRUE(Load(u"Tessaline"));
  // The folder part keeps its closing backslash, so the join below has no separator to add.
  std::u16string folder(model_.profile.output.folder);
  std::u16string name(model_.profile.output.file_name);
  // The default template splits after its last separator and joins back unchanged.
  EXPECT_EQ(folder, u"&[Documents]\\TSL Output Files\\");
  EXPECT_EQ(name, u"&[DocName(0)].&[ImageType]");
  OutputSettings joined{};
  model_.profile.output.ToDevMode(&joined);
  EXPECT_EQ(std::u16string(joined.path),
            u"&[Documents]\\TSL Output Files\\&[DocName(0)].&[ImageType]");

  // The reload ran the preview listener.
  EXPECT_EQ(std::u16string(model_.expanded_file_name()), u"&[DOCNAME(0)].&[IMAGETYPE]");
  // The extension is taken from the expanded name and leaves out the dot.
  ASSERT_NE(model_.extension(), nullptr);
  EXPECT_EQ(std::u16string(model_.extension()), u"&[IMAGETYPE]");
  // A second expansion sees the first one as the current output path.
  model_.Notify(ui::kChangeFormat);
  EXPECT_EQ(std::u16string(model_.macro_context().output_path),
            u"&[DOCUMENTS]\\TSL OUTPUT FILES\\&[DOCNAME(0)].&[IMAGETYPE]");
  EXPECT_EQ(model_.macro_context().chosen_format[0], model_.profile.image.format);
}

// A folder chosen in the dialog is native: the current output path joins it with "/".
TEST_F(SettingsModelTest, NativeFolderJoinsTheCurrentOutputPathWithSlash) {
  ui::SetMacroExpanderFactory(MakeUpper);
  ASSERT_TRUE(Load(u"Tessaline"));
  // copy() writes no terminator, so the next line sets one at index 11, the length of /home/u/out.
  // This folder has no closing separator, unlike the default one, so the join has to supply it.
  std::u16string(u"/home/u/out").copy(model_.profile.output.folder, 259);
  model_.profile.output.folder[11] = 0;
  model_.Notify(ui::kChangeOutput);  // expands the folder
  model_.Notify(ui::kChangeOutput);  // the current output path is that expansion
  EXPECT_EQ(std::u16string(model_.macro_context().output_path),
            u"/HOME/U/OUT/&[DOCNAME(0)].&[IMAGETYPE]");
}

// Without a factory, loading still succeeds, but BuildOutputPath reports false, and the name stays
// an empty string rather than null while the extension is null.
TEST_F(SettingsModelTest, NoEvaluatorShowsNoPreview) {
  ASSERT_TRUE(Load(u"Tessaline"));
  EXPECT_FALSE(model_.BuildOutputPath());
  EXPECT_EQ(model_.expanded_file_name()[0], 0);
  EXPECT_EQ(model_.extension(), nullptr);
}

// The separator may be a backslash or a slash, and only dots after the last one count: a.b\report
// has no extension. The last dot wins, so x.tar.gz gives gz. A closing dot, as in "name.", gives
// an empty extension, which is not the same as none.
TEST(SplitFileNameTest, Cases) {
  struct Case {
    const char16_t* text;
    const char16_t* name;
    const char16_t* extension;  // null: none
    bool separator;
  };
  const Case kCases[] = {
      {u"report", u"report", nullptr, false},
      {u"a.b\\report", u"report", nullptr, true},
      {u"dir/x.tar.gz", u"x.tar.gz", u"gz", true},
      {u"C:\\out\\page.tif", u"page.tif", u"tif", true},
      {u"name.", u"name.", u"", false},
      {u"", u"", nullptr, false},
  };
  for (const Case& c : kCases) {
    const char16_t* name = nullptr;
    const char16_t* extension = nullptr;
    EXPECT_EQ(ui::SplitFileName(c.text, &name, &extension), c.separator) << (c.text - c.text);
    EXPECT_EQ(std::u16string(name), std::u16string(c.name));
    if (c.extension) {
      // Stops before the string is built below, because constructing one from a null pointer is
      // undefined.
      ASSERT_NE(extension, nullptr);
      EXPECT_EQ(std::u16string(extension), std::u16string(c.extension));
    } else {
      EXPECT_EQ(extension, nullptr);
    }
  }
}

}  // namespace
