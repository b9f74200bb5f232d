/*
 * Turns the start's arguments into one action, and produces the help, version and usage-error
 * texts. Also decides whether a start as root must be refused while the web view's sandbox would
 * stay on. parse_command_line stops at the first argument that settles the action: help or version
 * before "--" win, and any other argument makes the start wrong. So a start runs only with no
 * arguments or a single "--".
 */
#include "command_line.hpp"

#include "manifest.hpp"

namespace kestrova {

StartCommand parse_command_line(const std::vector<std::string>& args) {
  bool options_end = false;
  for (const std::string& a : args) {
    if (!options_end && (a == "--help" || a == "-h")) return {StartAction::Help, {}};
    if (!options_end && (a == "--version" || a == "-v")) return {StartAction::Version, {}};
    // After "--" every argument is plain, so {"--", "-h"} ends Wrong with "unexpected argument
    // '-h'", not Help; a second "--" is likewise an unexpected argument.
    if (!options_end && a == "--") {
      options_end = true;
      continue;
    }
    // A lone "-" is not taken as an option: it falls to the unexpected-argument case.
    if (!options_end && a.size() > 1 && a[0] == '-') return {StartAction::Wrong, "unknown option '" + a + "'"};
    return {StartAction::Wrong, "unexpected argument '" + a + "'"};
  }
  // Reached only for an empty list or a lone "--": the default Run.
  return {};
}

std::string usage_text() {
  return "Usage: kestrova [--help | --version]\n"
         "\n"
         "Starts Kestrova, the desktop market scanner: it watches the markets and\n"
         "timeframes you pick, pulls their candles at every bar close, alerts with a\n"
         "desktop notification and a sound when it finds a setup, and keeps a ledger of\n"
         "its alerts. Started while it runs, it brings the running window to the front\n"
         "and ends.\n"
         "\n"
         "Options:\n"
         "  -h, --help     print this help and end\n"
         "  -v, --version  print the name and version and end\n"
         "\n"
         "Environment:\n"
         "  WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS\n"
         "      extra arguments for the web view, separated by blanks\n"
         "  QTWEBENGINE_CHROMIUM_FLAGS\n"
         "      the web engine's own extra arguments, put before those\n"
         "  QTWEBENGINE_DISABLE_SANDBOX=1\n"
         "      runs the web view without its sandbox, which cannot run as root; its\n"
         "      pages are then not confined\n"
         "  QT_LOGGING_RULES=\"*.info=true\"\n"
         "      also prints the toolkit's information logging\n"
         "  QT_QUICK_BACKEND\n"
         "      \"software\" unless set: the window draws without OpenGL, which saves\n"
         "      memory; any other value loads the toolkit's OpenGL path\n"
         "  QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY\n"
         "      the display the window opens on\n"
         "  XDG_DATA_HOME\n"
         "      its data is kept in $XDG_DATA_HOME/Kestrova (by default in\n"
         "      ~/.local/share/Kestrova)\n"
         "  XDG_CACHE_HOME\n"
         "      its cache is kept in $XDG_CACHE_HOME/Kestrova (by default in\n"
         "      ~/.cache/Kestrova)\n"
         "  XDG_RUNTIME_DIR\n"
         "      where a second start finds the running Kestrova\n"
         "\n"
         "Exit status:\n"
         "  0    its window was closed, it printed what was asked, or the running\n"
         "       Kestrova took over the start\n"
         "  2    a wrong option or argument\n"
         "  101  it could not start, or failed while running\n";
}

std::string version_text() { return std::string(kProductName) + " " + kVersionText + "\n"; }

std::string wrong_usage_text(std::string_view problem) {
  return "kestrova: " + std::string(problem) + "\nTry 'kestrova --help' for more information.\n";
}

namespace {

// Whole tokens only: "--no-sandboxed" does not match "--no-sandbox".
bool has_flag(std::string_view flags, std::string_view flag) {
  // The web engine splits its flags on blanks.
  std::size_t i = 0;
  // Consecutive blanks give empty tokens, which never match a flag. E.g. in "a  --no-sandbox" the
  // tokens are "a", "" and then "--no-sandbox" from i=3.
  while (i < flags.size()) {
    std::size_t j = flags.find_first_of(" \t\n", i);
    if (j == std::string_view::npos) j = flags.size();
    if (flags.substr(i, j - i) == flag) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace

std::optional<std::string> root_sandbox_refusal(bool as_root, bool disable_var_set, std::string_view chromium_flags) {
  // Refuses only when all three hold: running as root, the variable unset, and no --no-sandbox
  // token.
  if (!as_root || disable_var_set || has_flag(chromium_flags, "--no-sandbox")) return std::nullopt;
  return "started as root, where the web view's sandbox cannot run. Start Kestrova as a normal user; or, "
         "knowing that its pages then run unconfined, set QTWEBENGINE_DISABLE_SANDBOX=1 for it.";
}

}  // namespace kestrova
