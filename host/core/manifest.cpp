/*
 * Builds the application's fixed context and the checks on what its pages may do: the version, the
 * content policy filled from the market-data origins, and the allow-lists a Capability tests
 * against. configured_policy fills the policy template once in build_context; served_policy adds a
 * page's script directive, and inject_policy puts the result into the page's HTML. refuse_write
 * accepts only paths that admit_path recorded earlier.
 */
#include "manifest.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "host_contract.hpp"
#include "url.hpp"

namespace kestrova {

std::string app_url(std::string_view page) {
  return std::string(kAppScheme) + "://" + kAppHost + "/" + std::string(page);
}

// Maps the policy template's five placeholder keys to fields; any other key gives null, which
// configured_policy turns into an error.
const std::string* MarketOrigins::named(std::string_view key) const {
  if (key == "BINANCE_BASE") return &binance;
  if (key == "FAPI") return &fapi;
  if (key == "KRAKEN_BASE") return &kraken;
  if (key == "HL_BASE") return &hyperliquid;
  if (key == "YAHOO_BASE") return &yahoo;
  return nullptr;
}

// The build after the first '+' is cut first, then the pre-release after the first '-' of what
// remains. So "1.2.3-rc.1+b5" gives build "b5", pre "rc.1" and 1, 2, 3, and an empty build or
// pre-release rejects the text.
std::optional<SemVer> parse_semver(std::string_view t) {
  SemVer v;
  auto plus = t.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(t.substr(plus + 1));
    if (v.build.empty()) return std::nullopt;
    t = t.substr(0, plus);
  }
  auto dash = t.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(t.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    t = t.substr(0, dash);
  }
  unsigned* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = t.find('.');
    std::string_view num = i < 2 ? t.substr(0, dot) : t;
    if (num.empty() || num.size() > 9 || (num.size() > 1 && num[0] == '0')) return std::nullopt;
    for (char c : num)
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    *parts[i] = unsigned(std::stoul(std::string(num)));
    if (i < 2) {
      if (dot == std::string_view::npos) return std::nullopt;
      t = t.substr(dot + 1);
    }
  }
  return v;
}

// Checks run in this order: window label, page origin and path, then command. The first failure is
// the answer.
std::optional<std::string> Capability::refuse_call(const Caller& caller, std::string_view command) const {
  bool window_ok = std::any_of(window_patterns.begin(), window_patterns.end(),
                               [&](const std::string& p) { return glob_match(p, caller.window_label); });
  if (!window_ok) return "window " + caller.window_label + " may not call the host";
  auto u = parse_url(caller.page_url);
  // The path is the URL's rest cut at the first '?' or '#'. An unparsable URL leaves it empty and
  // is refused by the next test.
  std::string path = u ? u->rest.substr(0, u->rest.find_first_of("?#")) : "";
  if (!u || u->scheme != kAppScheme || u->host != kAppHost || u->port != -1 || !is_page_key(path))
    return "only the application's own pages may call the host";
  if (!allowed.count(command)) return "call not allowed: " + std::string(command);
  return std::nullopt;
}

std::optional<std::string> Capability::refuse_http(std::string_view url) const {
  auto u = parse_url(url);
  if (!u || !u->hierarchical || (u->scheme != "http" && u->scheme != "https"))
    return "not an http address: " + std::string(url);
  // Patterns match the normalized URL, but the refusal names only the origin.
  std::string norm = u->normalized();
  for (const auto& p : http_allow)
    if (glob_match(p, norm)) return std::nullopt;
  return "address not allowed: " + u->origin();
}

std::optional<std::string> Capability::refuse_open(std::string_view url) const {
  auto u = parse_url(url);
  if (u) {
    bool web = u->scheme == "http" || u->scheme == "https";
    // A web address needs a host; mailto: and tel: have none.
    if (web == u->hierarchical) {
      std::string norm = u->normalized();
      for (const auto& p : opener_allow)
        if (glob_match(p, norm)) return std::nullopt;
    }
  }
  // Unparsable, mismatched and unlisted addresses all end here; the echoed address is cut to 200
  // characters.
  return "address may not be opened: " + std::string(url.substr(0, 200));
}

namespace {

// The system resolves a linked folder before the ".." after it, so such a path may name
// another file than its lexical form does.
bool has_parent_step(const std::filesystem::path& p) {
  return std::any_of(p.begin(), p.end(), [](const std::filesystem::path& part) { return part == ".."; });
}

}  // namespace

std::optional<std::string> Capability::refuse_write(std::string_view path) const {
  std::filesystem::path p(path);
  if (!p.is_absolute()) return "not an absolute path";
  // Any ".." refuses the path, even when its normal form was admitted. Otherwise "/a/./b.csv"
  // matches an admitted "/a/b.csv".
  if (!has_parent_step(p) && admitted_.count(p.lexically_normal().string())) return std::nullopt;
  return "path was not chosen in the save dialog: " + std::string(path);
}

void Capability::admit_path(std::string_view path) {
  std::filesystem::path p(path);
  // Relative paths and paths with ".." are dropped without notice, so refuse_write never accepts
  // them.
  if (p.is_absolute() && !has_parent_step(p)) admitted_.insert(p.lexically_normal().string());
}

std::string configured_policy(const MarketOrigins& origins) {
  std::string_view rest = contract::kPolicy;
  std::string out;
  // Each {KEY} is replaced by its origin, and the text after the last one is kept: "connect-src
  // {FAPI}" gives "connect-src " followed by fapi.
  for (auto open = rest.find('{'); open != std::string_view::npos; open = rest.find('{')) {
    const auto close = rest.find('}', open);
    const std::string* origin = close == std::string_view::npos ? nullptr : origins.named(rest.substr(open + 1, close - open - 1));
    // An unclosed brace or an unknown key throws, so build_context fails when the template and the
    // origins disagree.
    if (!origin) throw std::logic_error("the policy names no market-data origin at: " + std::string(rest.substr(open)));
    out.append(rest.substr(0, open)).append(*origin);
    rest.remove_prefix(close + 1);
  }
  return out.append(rest);
}

std::string served_policy(std::string_view configured, const std::array<std::string, 4>& script_hashes,
                          const std::vector<std::string>& page_hashes) {
  // Directives are split at ';' and then into words at whitespace. Empty directives vanish, so
  // "default-src 'none';; img-src data:" yields two.
  std::vector<std::vector<std::string>> dirs;
  std::size_t pos = 0;
  while (pos <= configured.size()) {
    auto end = configured.find(';', pos);
    std::string_view part = configured.substr(pos, end == std::string_view::npos ? end : end - pos);
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < part.size()) {
      while (i < part.size() && std::isspace(static_cast<unsigned char>(part[i]))) ++i;
      std::size_t j = i;
      while (j < part.size() && !std::isspace(static_cast<unsigned char>(part[j]))) ++j;
      if (j > i) words.emplace_back(part.substr(i, j - i));
      i = j;
    }
    if (!words.empty()) dirs.push_back(std::move(words));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  // Only the first script-src is extended; without one, a bare directive is appended at the end.
  auto it = std::find_if(dirs.begin(), dirs.end(), [](auto& d) { return d[0] == "script-src"; });
  if (it == dirs.end()) {
    dirs.push_back({"script-src"});
    it = dirs.end() - 1;
  }
  auto& script = *it;
  // 'self' goes right after the name unless it is already listed. The four script hashes, then the
  // page hashes, follow in order.
  if (std::find(script.begin() + 1, script.end(), "'self'") == script.end())
    script.insert(script.begin() + 1, "'self'");
  for (const auto& h : script_hashes) script.push_back(h);
  for (const auto& h : page_hashes) script.push_back(h);
  std::string out;
  for (const auto& d : dirs) {
    if (!out.empty()) out += "; ";
    // Rejoined with "; " and single spaces, so spacing can differ from the configured text.
    for (std::size_t k = 0; k < d.size(); ++k) out += (k ? " " : "") + d[k];
  }
  return out;
}

std::string inject_policy(std::string_view html, std::string_view policy) {
  std::string attr;
  for (char c : policy) {
    switch (c) {
      case '&': attr += "&amp;"; break;
      case '"': attr += "&quot;"; break;
      case '<': attr += "&lt;"; break;
      case '>': attr += "&gt;"; break;
      default: attr += c;
    }
  }
  std::string meta = "<meta http-equiv=\"Content-Security-Policy\" content=\"" + attr + "\">";
  // The lowercased copy has the same length, so offsets found in it index the original.
  std::string lower(html);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  std::size_t at = std::string::npos;
  for (std::size_t p = lower.find("<head"); p != std::string::npos; p = lower.find("<head", p + 1)) {
    char next = p + 5 < lower.size() ? lower[p + 5] : '\0';
    // Requiring '>' or whitespace after "<head" skips tags such as <header>. The meta goes right
    // after the tag's closing '>'.
    if (next == '>' || std::isspace(static_cast<unsigned char>(next))) {
      at = lower.find('>', p);
      if (at != std::string::npos) ++at;
      break;
    }
  }
  std::string out(html);
  if (at == std::string::npos) {
    // No head: the parser opens one for a leading meta, before anything can load.
    std::size_t doctype = lower.rfind("<!doctype", 0) == 0 ? lower.find('>') : std::string::npos;
    // A leading doctype, in any letter case, keeps its place and the meta follows it; otherwise
    // the meta starts the document.
    at = doctype == std::string::npos ? 0 : doctype + 1;
  }
  out.insert(at, meta);
  return out;
}

std::string bare_file_name(std::string_view suggested, std::string_view fallback) {
  // The name is cut after the last '/' or '\', then control bytes and leading dots and spaces are
  // removed: "../x/.report.csv" gives "report.csv".
  auto slash = suggested.find_last_of("/\\");
  std::string name(slash == std::string_view::npos ? suggested : suggested.substr(slash + 1));
  name.erase(std::remove_if(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }),
             name.end());
  auto first = name.find_first_not_of(". ");
  // A name of only dots and spaces, or an empty one, gives the fallback.
  if (first == std::string::npos) return std::string(fallback);
  return name.substr(first);
}

AppContext build_context(EmbeddedAssets assets, const MarketOrigins& origins) {
  AppContext ctx;
  // An unparsable built-in version throws instead of leaving a zero version.
  auto version = parse_semver(kVersionText);
  if (!version) throw std::runtime_error("unparsable version");
  ctx.package.version = *version;
  ctx.config.windows.push_back(WindowConfig{});
  ctx.config.csp = configured_policy(origins);
  ctx.default_icon = draw_window_icon();
  ctx.assets = std::move(assets);

  Capability& cap = ctx.capability;
  cap.window_patterns = {"chart-*", "main", "options"};
  // Only the services the pages call; the shell's other groups have no counterpart here.
  cap.allowed = {contract::kCalls.begin(), contract::kCalls.end()};
  for (const auto& o : origins.in_policy_order()) cap.http_allow.push_back(o + "/*");
  cap.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return ctx;
}

AppContext build_context(EmbeddedAssets assets) { return build_context(std::move(assets), generated_origins()); }

}  // namespace kestrova
