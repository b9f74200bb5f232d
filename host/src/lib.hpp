/*
 * The interface between the host entry and the shell: the abstract window and app handles a
 * second-instance callback receives, the services the shell can enable, and run_app, which never
 * returns.
 */
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// What the single-instance callback may ask of the shell.
class ShellWindow {
 public:
  virtual ~ShellWindow() = default;
  virtual bool unminimize() = 0;
  virtual bool show() = 0;
  virtual bool set_focus() = 0;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual ShellWindow* window(std::string_view label) = 0;
};

using SecondInstanceFn = void (*)(AppHandle&, const std::vector<std::string>&, const std::string&);

enum class Service { SingleInstance, FileWriting, HttpClient, Notifications, UrlOpener, Clipboard, SaveDialog };

struct ServiceRegistration {
  Service service;
  // Null when the service needs no callback.
  SecondInstanceFn on_second_instance = nullptr;
};

// Exit status for fatal start-up and run failures.
inline constexpr int kExitFatal = 101;

void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);
std::vector<ServiceRegistration> register_services();
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace kestrova
