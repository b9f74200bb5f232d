/*
 * Decides which requests a page may make. The application's own scheme and host pass for every
 * kind. data: and blob: URLs pass for images, media and connections, and listed origins pass for
 * connections only. Every other request is refused.
 */
#include "request_policy.hpp"

#include <algorithm>

#include "manifest.hpp"
#include "url.hpp"

namespace kestrova {

namespace {

// A URL that names any port, even one matching the default, is not the application's own.
bool own(const Url& u) { return u.hierarchical && u.scheme == kAppScheme && u.host == kAppHost && u.port == -1; }

}  // namespace

// Entries that fail to parse, or that are not hierarchical, are dropped and so never match.
RequestPolicy::RequestPolicy(const std::vector<std::string>& connect_origins) {
  for (const auto& o : connect_origins)
    if (auto u = parse_url(o); u && u->hierarchical) connect_.push_back(u->origin());
}

bool RequestPolicy::allows(Resource kind, std::string_view url) const {
  auto u = parse_url(url);
  if (!u) return false;
  if (own(*u)) return true;
  // Made in the page from its own bytes: nothing leaves the machine.
  const bool local = !u->hierarchical && (u->scheme == "data" || u->scheme == "blob");
  switch (kind) {
    case Resource::Image:
    case Resource::Media:
      return local;
    case Resource::Connect:
      return local || (u->hierarchical && std::find(connect_.begin(), connect_.end(), u->origin()) != connect_.end());
    default:
      return false;
  }
}

bool is_app_page(std::string_view url, std::string_view page) {
  auto u = parse_url(url);
  if (!u || !own(*u)) return false;
  // Query and fragment are cut off first, so "/panel.html?x=1#top" matches the page "panel.html".
  std::string_view path = std::string_view(u->rest).substr(0, u->rest.find_first_of("?#"));
  return path.size() == page.size() + 1 && path[0] == '/' && path.substr(1) == page;
}

}  // namespace kestrova
