/*
 * Checks the start-up command line parser, the help, version and wrong-usage texts, and when
 * running as root is refused. Each table case lists arguments with the action and problem text
 * expected. Failures print the arguments each wrapped in brackets, so an empty one stays visible.
 */
#include <gtest/gtest.h>

#include "command_line.hpp"

using namespace kestrova;

TEST(CommandLine, TheFirstArgumentThatDecidesWins) {
  struct Case {
    std::vector<std::string> args;
    StartAction action;
    std::string problem;
  };
  // The first argument settles the outcome: a later unknown option does not undo "-h", and a later
  // "--help" does not rescue an earlier bad one. Options are exact words, so "--help=all" and the
  // combined "-hv" are unknown.
  const Case cases[] = {
      {{}, StartAction::Run, ""},
      {{"--"}, StartAction::Run, ""},
      {{"--help"}, StartAction::Help, ""},
      {{"-h", "--foo"}, StartAction::Help, ""},
      {{"--version"}, StartAction::Version, ""},
      {{"-v", "x"}, StartAction::Version, ""},
      {{"--version", "--help"}, StartAction::Version, ""},
      {{"--foo"}, StartAction::Wrong, "unknown option '--foo'"},
      {{"--foo", "--help"}, StartAction::Wrong, "unknown option '--foo'"},
      {{"-platform", "xcb"}, StartAction::Wrong, "unknown option '-platform'"},
      {{"--help=all"}, StartAction::Wrong, "unknown option '--help=all'"},
      {{"-hv"}, StartAction::Wrong, "unknown option '-hv'"},
      {{"x"}, StartAction::Wrong, "unexpected argument 'x'"},
      {{"x", "--help"}, StartAction::Wrong, "unexpected argument 'x'"},
      {{"-"}, StartAction::Wrong, "unexpected argument '-'"},
      {{""}, StartAction::Wrong, "unexpected argument ''"},
      // After "--" nothing is an option.
      {{"--", "--help"}, StartAction::Wrong, "unexpected argument '--help'"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // "" shows as "[]", and "-h", "--foo" as "[-h][--foo]".
    for (const auto& a : c.args) shown += "[" + a + "]";
    StartCommand got = parse_command_line(c.args);
    EXPECT_EQ(got.action, c.action) << shown;
    EXPECT_EQ(got.problem, c.problem) << shown;
  }
}

TEST(CommandLine, TextsNameTheProgramItsVersionAndWhereToLook) {
  EXPECT_EQ(version_text(), "Kestrova 0.1.0\n");
  EXPECT_EQ(wrong_usage_text("unknown option '--foo'"),
            "kestrova: unknown option '--foo'\nTry 'kestrova --help' for more information.\n");
  const std::string usage = usage_text();
  // rfind with position 0 only matches at the start, so this checks that the usage text begins
  // with that line.
  EXPECT_EQ(usage.rfind("Usage: kestrova [--help | --version]\n", 0), 0u);
  // Every variable the host or its toolkit reads on Linux, as a user would set it.
  for (const char* var : {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "QTWEBENGINE_CHROMIUM_FLAGS", "QTWEBENGINE_DISABLE_SANDBOX",
                          "QT_LOGGING_RULES", "QT_QUICK_BACKEND", "QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY",
                          "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
    EXPECT_NE(usage.find(var, usage.find("\nEnvironment:\n")), std::string::npos) << var;
  // It fits a terminal of 80 columns.
  for (std::size_t at = 0, nl; (nl = usage.find('\n', at)) != std::string::npos; at = nl + 1)
    EXPECT_LE(nl - at, 80u) << usage.substr(at, nl - at);
}

TEST(CommandLine, RootIsRefusedOnlyWhileTheSandboxIsOn) {
  struct Case {
    bool root, var_set;
    const char* flags;
    bool refused;
  };
  // Refused only as root with the variable unset and no exact "--no-sandbox" word in the flags.
  // Words split on spaces or tabs, so "--no-sandboxing" and "--js-flags=--no-sandbox" do not
  // count.
  const Case cases[] = {
      {false, false, "", false},
      {true, false, "", true},
      {true, true, "", false},
      {true, false, "--lang=de --no-sandbox", false},
      {true, false, "--no-sandbox\t--lang=de", false},
      {true, false, "--no-sandboxing --js-flags=--no-sandbox", true},
      {true, false, "--lang=de", true},
  };
  for (const Case& c : cases) {
    auto r = root_sandbox_refusal(c.root, c.var_set, c.flags);
    EXPECT_EQ(r.has_value(), c.refused) << c.root << c.var_set << c.flags;
    if (r) {
      // The message must say what was refused and both ways to go on.
      EXPECT_NE(r->find("as root"), std::string::npos);
      EXPECT_NE(r->find("as a normal user"), std::string::npos);
      EXPECT_NE(r->find("QTWEBENGINE_DISABLE_SANDBOX=1"), std::string::npos);
    }
  }
}
