/*
 * Validates and decodes UTF-8, trims Unicode white space, and rebuilds browser arguments so that
 * all --js-flags options become one trailing option. decode does the byte work for the rest:
 * is_valid_utf8 stops at its first 0, and trim_unicode steps over a bad byte as one unit.
 * merge_js_flags splits the arguments itself and trims what it keeps with trim_unicode.
 */
#include "text.hpp"

#include <cstdint>

namespace kestrova {
namespace {

// Decodes one code point at s[i]; returns its length, or 0 when the bytes are not UTF-8.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  std::size_t len;
  char32_t cp, min;
  if (c < 0x80) { out = c; return 1; }
  if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
  else return 0;
  // A sequence cut short by the end of the string is invalid.
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the minimum of 0x80), values past 0x10FFFF
  // and UTF-16 surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    std::size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string trim_unicode(std::string_view s) {
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    std::size_t n = decode(s, i, cp);
    if (n == 0) n = 1;  // callers validate first; never loop forever
    if (!is_unicode_space(cp)) {
      // begin is the start of the first non-space code point and end is the end of the last one,
      // so inner spaces are kept.
      if (begin == s.size()) begin = i;
      end = i + n;
    }
    i += n;
  }
  // An empty or all-space input yields an empty string.
  if (begin == s.size()) return {};
  return std::string(s.substr(begin, end - begin));
}

std::string merge_js_flags(std::string_view args, const std::vector<std::string>& host_v8) {
  const std::string_view prefix = kJsFlags;
  std::vector<std::string> v8 = host_v8;
  std::string rest;
  std::size_t i = 0;
  while (i < args.size()) {
    std::size_t start = i;
    while (i < args.size() && args[i] == ' ') ++i;
    std::string_view gap = args.substr(start, i - start);
    start = i;
    // A double quote toggles quoting, so blanks inside quotes stay in the token: --js-flags="--a
    // --b" is one token.
    for (bool quoted = false; i < args.size() && (quoted || args[i] != ' '); ++i)
      if (args[i] == '"') quoted = !quoted;
    std::string_view token = args.substr(start, i - start);
    if (!token.starts_with(prefix)) {
      // Each kept token brings the blanks before it, so the user's spacing survives, while a
      // removed option takes its leading blanks with it.
      rest += gap;
      rest += token;
      continue;
    }
    std::string value(token.substr(prefix.size()));
    // Quotes are dropped and the value is split into flags, e.g. "--a --b" becomes --a and --b.
    std::erase(value, '"');
    // V8 splits its flags on ASCII white space; bytes of wider characters are never blanks.
    auto blank = [&](std::size_t k) { return static_cast<unsigned char>(value[k]) < 0x80 && is_unicode_space(value[k]); };
    for (std::size_t k = 0; k < value.size();) {
      while (k < value.size() && blank(k)) ++k;
      std::size_t b = k;
      while (k < value.size() && !blank(k)) ++k;
      if (k > b) v8.push_back(value.substr(b, k - b));
    }
  }
  // Traced: args `--foo --js-flags="--a --b"` with host flag --expose-gc give "--foo
  // --js-flags=--expose-gc\t--a\t--b".
  std::string out = trim_unicode(rest);
  if (v8.empty()) return out;
  if (!out.empty()) out += ' ';
  out += prefix;
  for (std::size_t k = 0; k < v8.size(); ++k) {
    if (k) out += '\t';
    out += v8[k];
  }
  return out;
}

// An absent value or invalid UTF-8 becomes an empty base, which yields just
// "--js-flags=--expose-gc".
std::string browser_arguments(const std::optional<std::string>& current) {
  // The user's own padding is dropped too, so one blank separates it from the flag.
  std::string base = current && is_valid_utf8(*current) ? trim_unicode(*current) : std::string();
  return merge_js_flags(base, {kGcV8Flag});
}

}  // namespace kestrova
