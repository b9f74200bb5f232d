#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// A strictly parsed absolute URL. Anything a browser might read differently from us
// (white space, controls, backslashes, user info, odd ports) does not parse.
struct Url {
  std::string scheme;  // lower case, without ':'
  std::string host;    // lower case; empty for mailto:, tel:
  int port = -1;       // -1: none given
  std::string rest;    // path, query and fragment as written (or the opaque part)
  bool hierarchical = false;
  std::string origin() const;  // scheme://host[:port]
  std::string normalized() const;
};

std::optional<Url> parse_url(std::string_view text);

// Glob match: '*' any run of characters, '?' one character.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace kestrova
