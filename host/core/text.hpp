#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

inline constexpr const char* kBrowserArgsVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kJsFlags = "--js-flags=";
inline constexpr const char* kGcV8Flag = "--expose-gc";

bool is_valid_utf8(std::string_view s);
bool is_unicode_space(char32_t c);
// Trims Unicode white space at both ends; input must be valid UTF-8.
std::string trim_unicode(std::string_view s);
// Chromium heeds only the last --js-flags: takes every --js-flags option out of `args` (split
// on blanks, double quotes group) and appends one holding `host_v8` first, then the V8 flags the
// options held, in their order, separated by tabs. The rest of `args` is kept as it was.
std::string merge_js_flags(std::string_view args, const std::vector<std::string>& host_v8);
// The value the browser-argument variable takes at start: the user's value (absent or
// invalid UTF-8 counts as empty), a blank and the gc flag merged into the user's --js-flags,
// trimmed.
std::string browser_arguments(const std::optional<std::string>& current);

}  // namespace kestrova
