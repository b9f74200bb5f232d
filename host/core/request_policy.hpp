#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// What a request of the web view loads, as far as the policy cares.
enum class Resource { MainFrame, SubFrame, Stylesheet, Script, Worker, Image, Font, Media, Connect, Other };

// The pages' policy, enforced on every request of every page, frame and worker: a page's
// own policy element binds no worker, so the host holds the line for all of them.
class RequestPolicy {
 public:
  explicit RequestPolicy(const std::vector<std::string>& connect_origins);
  bool allows(Resource kind, std::string_view url) const;

 private:
  std::vector<std::string> connect_;  // scheme://host[:port], besides the application's own
};

// The application's own page `page` ("panel.html"), whatever its query or fragment.
bool is_app_page(std::string_view url, std::string_view page);

}  // namespace kestrova
