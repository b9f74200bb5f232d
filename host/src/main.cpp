#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "lib.hpp"
#include "text.hpp"

namespace {

bool set_var(const char* name, const std::string& value) {
  if (setenv(name, value.c_str(), 1) == 0) return true;
  std::fprintf(stderr, "failed to set %s to \"%s\": %s\n", name, value.c_str(), std::strerror(errno));
  return false;
}

// The browser arguments, then the run.
int host_entry(int argc, char** argv) {
  const char* cur = std::getenv(kestrova::kBrowserArgsVar);
  std::string args = kestrova::browser_arguments(cur ? std::optional<std::string>(cur) : std::nullopt);
  if (!set_var(kestrova::kBrowserArgsVar, args)) return kestrova::kExitFatal;

  // Qt's Chromium reads its extra arguments from its own variable; a value the user put
  // there stays in front.
  const char* qt = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
  std::string qt_flags =
      qt && kestrova::is_valid_utf8(qt) ? kestrova::trim_unicode(std::string(qt) + " " + args) : args;
  if (!set_var("QTWEBENGINE_CHROMIUM_FLAGS", qt_flags)) return kestrova::kExitFatal;

  kestrova::run_app(argc, argv);
}

}  // namespace

int main(int argc, char** argv) { return host_entry(argc, argv); }
