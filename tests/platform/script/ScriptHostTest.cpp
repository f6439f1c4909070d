// The macro script host: listing, calls, exposed properties, errors and concurrent callers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/script/ScriptHost.h"

namespace {

using script::HostOptions;
using script::ScriptHost;

TEST(ScriptHost, ListsMacroFunctionsInOrderAndHidesDoubleUnderscore) {
  HostOptions options;
  options.source =
      u"var Macros = { Zeta: function(n) { return 'z' + n; }, __hidden: function() { return 1; },"
      u" value: 5, Alpha: function(n) { return n * 2; } };";
  auto host = ScriptHost::Start(options);
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->has_macros());
  // The double-underscore function keeps its slot under an empty name, so later indexes don't
  // shift: Alpha stays at 2. The number 5 is no function and takes no slot, which leaves index 3
  // past the end.
  ASSERT_EQ(host->macro_names(), (std::vector<std::u16string>{u"Zeta", u"", u"Alpha"}));
  EXPECT_EQ(host->Call(0, 7), u"z7");
  EXPECT_EQ(host->Call(2, 21), u"42");  // numbers through ToString
  EXPECT_EQ(host->Call(3, 0), std::nullopt);
}

TEST(ScriptHost, ThrowingFunctionGivesNoValueAndLongResultsAreCut) {
  HostOptions options;
  options.source =
      u"var Macros = { Bad: function() { throw new Error('x'); },"
      u" Long: function() { return new Array(400).join('a'); } };";
  auto host = ScriptHost::Start(options);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->Call(0, 0), std::nullopt);
  // Joining 400 empty elements puts 399 letters between them, so 259 shows the cut and not the
  // script's own length.
  EXPECT_EQ(host->Call(1, 0)->size(), 259u);
}

TEST(ScriptHost, WithoutMacrosObjectTheHostRunsButListsNothing) {
  HostOptions options;
  options.source = u"var x = 1;";
  auto host = ScriptHost::Start(options);
  ASSERT_NE(host, nullptr);
  // A script without the object still starts; only a null host means that starting failed.
  EXPECT_FALSE(host->has_macros());
  EXPECT_TRUE(host->macro_names().empty());
}

TEST(ScriptHost, ParseErrorIsReportedWithLineAndSource) {
  HostOptions options;
  options.source = u"var a = 1;\nvar Macros = { X: function( { };\n";
  script::ScriptError seen;
  bool called = false;
  // The handler writes to locals by reference, and they are checked as soon as Start returns, so
  // the error must be reported before then.
  options.on_error = [&](const script::ScriptError& error) {
    seen = error;
    called = true;
  };
  EXPECT_EQ(ScriptHost::Start(options), nullptr);
  ASSERT_TRUE(called);
  EXPECT_FALSE(seen.description.empty());
  EXPECT_EQ(seen.line, 2);
  EXPECT_EQ(seen.source, u"var Macros = { X: function( { };");
}

TEST(ScriptHost, ExposedPropertiesAreReadOnlyGettersOverTheCaller) {
  std::atomic<int> page{1};
  HostOptions options;
  options.source =
      u"var Macros = { P: function() { Info.page = 99; return Info.name + ':' + Info.page"
      u" + ':' + Info.flag + ':' + Info.when.getUTCFullYear(); } };";
  // Each read runs the getter again, so the script's assignment of 99 is dropped without an error
  // and a later change to page shows. The date is 365 days in milliseconds after the start of
  // 1970, hence 1971.
  options.objects.push_back(
      {"Info",
       {{"name", [] { return script::Value(std::u16string(u"doc")); }},
        {"page", [&] { return script::Value(static_cast<double>(page.load())); }},
        {"flag", [] { return script::Value(true); }},
        {"when", [] { return script::Value(script::DateValue{86400000.0 * 365}); }}}});
  auto host = ScriptHost::Start(options);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->Call(0, 0), u"doc:1:true:1971");
  page = 3;
  EXPECT_EQ(host->Call(0, 0), u"doc:3:true:1971");
}

TEST(ScriptHost, CallersOnManyThreadsAreServedOneAtATime) {
  HostOptions options;
  options.source = u"var Macros = { Echo: function(n) { return 'n' + n; } };";
  auto host = ScriptHost::Start(options);
  ASSERT_NE(host, nullptr);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Each thread has its own range, such as 2000 to 2299 for t = 2, so a result handed to the
        // wrong caller can't match.
        int n = t * 1000 + i;
        std::string digits = std::to_string(n);
        if (host->Call(0, n) != u"n" + std::u16string(digits.begin(), digits.end())) {
          ++wrong;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
