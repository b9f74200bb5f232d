/*
 * Parses absolute URLs strictly into scheme, host, port and rest, and matches glob patterns.
 * parse_url refuses any blank, control, non-ASCII byte or backslash anywhere, and lower-cases the
 * scheme and host. A URL is hierarchical only when "//" follows the scheme. origin() and
 * normalized() rebuild text from the parsed parts, so equal URLs compare equal as strings.
 */
#include "url.hpp"

#include <cctype>

namespace kestrova {

std::string Url::origin() const {
  std::string o = scheme;
  o.append("://").append(host);
  if (port >= 0) o.append(":").append(std::to_string(port));
  return o;
}

// Opaque URLs such as data: keep the form scheme ":" rest.
std::string Url::normalized() const { return hierarchical ? origin() + rest : scheme + ":" + rest; }

std::optional<Url> parse_url(std::string_view t) {
  for (unsigned char c : t)
    if (c <= 0x20 || c >= 0x7F || c == '\\') return std::nullopt;
  auto colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Url u;
  for (char c : t.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    u.scheme += char(std::tolower(static_cast<unsigned char>(c)));
  }
  if (!std::isalpha(static_cast<unsigned char>(u.scheme[0]))) return std::nullopt;
  std::string_view after = t.substr(colon + 1);
  // Without "//", host stays empty, port stays -1 and everything after the colon is the opaque
  // rest.
  if (after.substr(0, 2) != "//") {
    u.rest = std::string(after);
    return u;
  }
  u.hierarchical = true;
  after.remove_prefix(2);
  auto end = after.find_first_of("/?#");
  std::string_view auth = after.substr(0, end);
  u.rest = end == std::string_view::npos ? "/" : std::string(after.substr(end));
  if (!u.rest.empty() && u.rest[0] != '/') u.rest = "/" + u.rest;
  // User info and bracketed IPv6 hosts are refused outright.
  if (auth.find('@') != std::string_view::npos || auth.find('[') != std::string_view::npos)
    return std::nullopt;
  auto pc = auth.find(':');
  std::string_view host = auth.substr(0, pc);
  if (host.empty()) return std::nullopt;
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return std::nullopt;
    u.host += char(std::tolower(static_cast<unsigned char>(c)));
  }
  if (pc != std::string_view::npos) {
    std::string_view ps = auth.substr(pc + 1);
    // At most five digits, so the sum cannot overflow before the 65535 check.
    if (ps.empty() || ps.size() > 5) return std::nullopt;
    int port = 0;
    for (char c : ps) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port > 65535) return std::nullopt;
    // A default port names the same origin as none at all.
    if (!((u.scheme == "https" && port == 443) || (u.scheme == "http" && port == 80))) u.port = port;
  }
  return u;
}

bool glob_match(std::string_view p, std::string_view s) {
  // star remembers the last '*' and mark the text position it began at. On a mismatch, the star
  // takes one more character and matching resumes after it.
  std::size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == s[si])) { ++pi; ++si; }
    else if (pi < p.size() && p[pi] == '*') { star = pi++; mark = si; }
    else if (star != std::string_view::npos) { pi = star + 1; si = ++mark; }
    else return false;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace kestrova
