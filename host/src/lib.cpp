/*
 * Starts the application: builds the generated configuration on a thread with its own stack, then
 * builds the shell with the registered services and runs it. Every path ends the process through
 * _Exit. A second launch reaches on_second_instance, which brings the "main" window forward.
 */
#include "lib.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "assets.hpp"
#include "manifest.hpp"
#include "posix.hpp"
#include "shell.hpp"

namespace kestrova {

void on_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) {
  ShellWindow* w = app.window("main");
  // No "main" window: the request is dropped.
  if (!w) return;
  // Each request is tried whatever the one before answered.
  (void)w->unminimize();
  (void)w->show();
  (void)w->set_focus();
}

std::vector<ServiceRegistration> register_services() {
  // Only SingleInstance carries a callback; every other registration leaves it null.
  return {{Service::SingleInstance, &on_second_instance},
          {Service::FileWriting},
          {Service::HttpClient},
          {Service::Notifications},
          {Service::UrlOpener},
          {Service::Clipboard},
          {Service::SaveDialog}};
}

void run_app(int argc, char** argv) {
  std::vector<ServiceRegistration> services = register_services();
  EmbeddedAssets assets = generated_assets();

  std::optional<AppContext> context;
  std::string failure;
  // Exceptions are caught inside the lambda so none escapes the thread; failure carries the
  // message back. err is nonzero only when the thread itself could not be made.
  int err = run_on_thread(kConfigStack, kConfigThreadName, [&] {
    try {
      context.emplace(build_context(std::move(assets)));
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown error";
    }
  });
  if (err) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
    std::_Exit(kExitFatal);
  }
  if (!context) {
    std::fprintf(stderr, "failed to create the generated configuration: %s\n", failure.c_str());
    std::_Exit(kExitFatal);
  }

  int code;
  try {
    auto shell = build_shell(argc, argv, std::move(services), std::move(*context));
    code = shell->run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error while running Kestrova: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(kExitFatal);
  }
  // _Exit skips stdio flushing and static destructors, so both streams are flushed by hand first.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace kestrova
