#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

inline constexpr const char* kBrowserArgsVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kGcFlag = "--js-flags=--expose-gc";

bool is_valid_utf8(std::string_view s);
bool is_unicode_space(char32_t c);
// Trims Unicode white space at both ends; input must be valid UTF-8.
std::string trim_unicode(std::string_view s);
// The value the browser-argument variable takes at start: the user's value (absent or
// invalid UTF-8 counts as empty), a blank and the gc flag, trimmed.
std::string browser_arguments(const std::optional<std::string>& current);

}  // namespace kestrova
