#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// A wrong option or argument, as other command-line programs end for one.
inline constexpr int kExitUsage = 2;

enum class StartAction { Run, Help, Version, Wrong };

struct StartCommand {
  StartAction action = StartAction::Run;
  std::string problem;  // for Wrong: what is wrong, e.g. "unknown option '--foo'"
};

// The arguments after the program's name, read in order: the first that decides wins.
StartCommand parse_command_line(const std::vector<std::string>& args);

std::string usage_text();    // what --help prints
std::string version_text();  // what --version prints: the name and version, one line
// What a wrong command line prints on the error output.
std::string wrong_usage_text(std::string_view problem);

// Chromium refuses to start as root with its sandbox on, in words of its own and with no window.
// Off means QTWEBENGINE_DISABLE_SANDBOX is set (even empty, as the web engine reads it) or the
// web engine's flags hold --no-sandbox. Answers why and what to do, or nothing when it may start.
std::optional<std::string> root_sandbox_refusal(bool as_root, bool disable_var_set, std::string_view chromium_flags);

}  // namespace kestrova
