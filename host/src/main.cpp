#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "lib.hpp"
#include "text.hpp"

namespace {

bool set_var(const char* name, const std::string& value) {
  if (setenv(name, value.c_str(), 1) == 0) return true;
  std::fprintf(stderr, "failed to set %s to \"%s\": %s\n", name, value.c_str(), std::strerror(errno));
  return false;
}

// The command line, the browser arguments, then the run.
int host_entry(int argc, char** argv) {
  const kestrova::StartCommand command = kestrova::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  switch (command.action) {
    case kestrova::StartAction::Help:
      std::fputs(kestrova::usage_text().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : kestrova::kExitFatal;
    case kestrova::StartAction::Version:
      std::fputs(kestrova::version_text().c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : kestrova::kExitFatal;
    case kestrova::StartAction::Wrong:
      std::fputs(kestrova::wrong_usage_text(command.problem).c_str(), stderr);
      return kestrova::kExitUsage;
    case kestrova::StartAction::Run:
      break;
  }

  const char* cur = std::getenv(kestrova::kBrowserArgsVar);
  std::string args = kestrova::browser_arguments(cur ? std::optional<std::string>(cur) : std::nullopt);
  if (!set_var(kestrova::kBrowserArgsVar, args)) return kestrova::kExitFatal;

  // The toolkit's GL path would load LLVM and a software rasteriser for a window that draws
  // nothing in 3D; without it the web engine's GPU goes too. A user's own choice stands.
  setenv("QT_QUICK_BACKEND", "software", 0);
  const char* backend = std::getenv("QT_QUICK_BACKEND");
  const bool software = backend && std::strcmp(backend, "software") == 0;
  if (software) setenv("QT_XCB_GL_INTEGRATION", "none", 0);

  // Qt's Chromium reads its extra arguments from its own variable; a value the user put
  // there stays in front. The renderer keeps a small young generation: the sweeps' answers
  // are short-lived, and a large one only holds their garbage longer.
  const char* qt = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  std::string qt_flags = (qt && kestrova::is_valid_utf8(qt) ? std::string(qt) + " " : std::string()) + args;
  if (software) qt_flags += " --disable-gpu";
  qt_flags = kestrova::merge_js_flags(kestrova::trim_unicode(qt_flags), {"--optimize-for-size", "--max-semi-space-size=1"});
  if (!set_var("QTWEBENGINE_CHROMIUM_FLAGS", qt_flags)) return kestrova::kExitFatal;

  kestrova::run_app(argc, argv);
}

}  // namespace

int main(int argc, char** argv) { return host_entry(argc, argv); }
