/*
 * Tests the second-instance handler and the order of service registration against a fake window
 * and app that only record what was asked of them.
 */
#include <gtest/gtest.h>

#include "lib.hpp"

using namespace kestrova;

namespace {

// Records each window request in order and answers every one with !fail.
class FakeWindow : public ShellWindow {
 public:
  std::vector<std::string> calls;
  bool fail = false;
  bool unminimize() override { return record("unminimize"); }
  bool show() override { return record("show"); }
  bool set_focus() override { return record("set_focus"); }

 private:
  bool record(const char* c) {
    calls.emplace_back(c);
    return !fail;
  }
};

class FakeApp : public AppHandle {
 public:
  FakeWindow main;
  bool has_main = true;
  std::vector<std::string> looked_up;
  // Logs every label looked up, and hands out main only for "main" while has_main is set.
  ShellWindow* window(std::string_view label) override {
    looked_up.emplace_back(label);
    return has_main && label == "main" ? &main : nullptr;
  }
};

}  // namespace

TEST(SecondInstance, RestoresShowsAndFocusesMainWhateverTheArguments) {
  for (bool fail : {false, true}) {
    FakeApp app;
    app.main.fail = fail;  // a failing request does not stop the next
    // Arguments and working folder are ignored, and only the main window is touched.
    on_second_instance(app, {"kestrova", "--anything", "/some/file"}, "/elsewhere");
    EXPECT_EQ(app.looked_up, std::vector<std::string>{"main"});
    EXPECT_EQ(app.main.calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  }
}

TEST(SecondInstance, DoesNothingWithoutAMainWindow) {
  FakeApp app;
  app.has_main = false;
  on_second_instance(app, {}, "");
  EXPECT_TRUE(app.main.calls.empty());
}

TEST(Services, RegisteredInOrderWithTheGuardFirst) {
  auto s = register_services();
  std::vector<Service> order;
  for (const auto& r : s) order.push_back(r.service);
  EXPECT_EQ(order, (std::vector<Service>{Service::SingleInstance, Service::FileWriting, Service::HttpClient,
                                         Service::Notifications, Service::UrlOpener, Service::Clipboard,
                                         Service::SaveDialog}));
  // The single-instance entry carries on_second_instance as its handler.
  EXPECT_EQ(s[0].on_second_instance, &on_second_instance);
}
