/*
 * Checks the embedded asset table: its fifteen keys in order, that each key serves bytes equal to
 * a reference, lookup misses, the script hashes against csp_hash, and that each served page
 * carries a Content-Security-Policy meta tag whose script-src lists those hashes. Icon and sound
 * references are regenerated with the same media functions; scripts and pages are read from the
 * directories in KESTROVA_SCRIPTS_DIR and KESTROVA_PAGES_DIR.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "assets.hpp"
#include "manifest.hpp"
#include "media.hpp"

using namespace kestrova;

namespace {

Bytes read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file gives empty bytes, which AnswersItsPlainBytes also catches with its non-empty
  // check.
  EXPECT_TRUE(in) << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes expected_plain(const std::string& key) {
  std::string name = key.substr(key.rfind('/') + 1);
  // "/icons/icon" is 11 characters, so "/icons/icon48.png" gives stoi("48.png"), which stops at
  // the dot: 48.
  if (key.rfind("/icons/icon", 0) == 0) return encode_png(draw_icon(std::stoi(key.substr(11))));
  // The name without its four-character extension: "ding.wav" gives "ding".
  if (key.rfind("/sounds/", 0) == 0) return encode_wav(synth_sound(name.substr(0, name.size() - 4)));
  if (key.size() > 3 && key.substr(key.size() - 3) == ".js") return read(std::string(KESTROVA_SCRIPTS_DIR) + "/" + name);
  return read(std::string(KESTROVA_PAGES_DIR) + "/" + name);
}

const std::vector<std::string> kKeys = {
    "/panel.html", "/chart.html", "/options.html", "/panel.css", "/panel.js", "/chartview.js",
    "/options.js", "/worker.js", "/icons/icon16.png", "/icons/icon32.png", "/icons/icon48.png",
    "/icons/icon128.png", "/sounds/ding.wav", "/sounds/kerching.wav", "/sounds/chime.wav"};

}  // namespace

TEST(AssetTable, HoldsTheFifteenKeys) {
  EmbeddedAssets a = generated_assets();
  std::vector<std::string> keys;
  for (const auto& e : a.table) keys.emplace_back(e.key);
  EXPECT_EQ(keys, kKeys);
}

class AssetKey : public ::testing::TestWithParam<std::string> {};

TEST_P(AssetKey, AnswersItsPlainBytes) {
  EmbeddedAssets a = generated_assets();
  auto got = a.get(GetParam());
  ASSERT_TRUE(got);
  Bytes want = expected_plain(GetParam());
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(*got, want);
  EXPECT_EQ(*a.get(GetParam()), want);  // served again, decompressed again
}

// Test names allow only letters, digits and underscores, so "/icons/icon16.png" becomes
// "_icons_icon16_png".
INSTANTIATE_TEST_SUITE_P(All, AssetKey, ::testing::ValuesIn(kKeys), [](const auto& info) {
  std::string n = info.param;
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

TEST(AssetTable, UnknownKeysAndCorruptStreamsAnswerNothing) {
  EmbeddedAssets a = generated_assets();
  EXPECT_FALSE(a.get("/missing.html"));
  EXPECT_FALSE(a.get("panel.html"));  // keys begin with "/"
  EXPECT_FALSE(a.get("/icons/"));
  const std::uint8_t junk[] = {0xFF, 0x00, 0x13, 0x37};
  EXPECT_FALSE(brotli_decode(junk, sizeof junk));
  EXPECT_EQ(content_type("/panel.js"), "text/javascript");
  EXPECT_EQ(content_type("/sounds/ding.wav"), "audio/wav");
}

TEST(ScriptHashes, AreTheDigestsOfTheServedScriptsInKeyOrder) {
  EmbeddedAssets a = generated_assets();
  for (std::size_t i = 0; i < kScriptKeys.size(); ++i) {
    auto plain = a.get(kScriptKeys[i]);
    ASSERT_TRUE(plain);
    EXPECT_EQ(a.script_hashes[i], csp_hash(*plain)) << kScriptKeys[i];
    // 53 = two quotes, "sha256-" (7) and the 44-character base64 of a 32-byte digest.
    EXPECT_EQ(a.script_hashes[i].size(), 53u);
    // Any change of a script changes its hash.
    Bytes changed = *plain;
    changed.push_back('\n');
    EXPECT_NE(csp_hash(changed), a.script_hashes[i]);
  }
  // at throws if a page key is absent, so every page must have an entry, and each must be empty.
  for (auto page : kPageKeys) EXPECT_TRUE(a.page_hashes.at(std::string(page)).empty());
}

TEST(Digest, MatchesKnownVectors) {
  const std::string abc = "abc";
  EXPECT_EQ(csp_hash(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(csp_hash(nullptr, 0), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // Two blocks of padding (56 bytes).
  std::string s56(56, 'a');
  EXPECT_EQ(csp_hash(reinterpret_cast<const std::uint8_t*>(s56.data()), s56.size()),
            "'sha256-s1Q5pKxvCUi21vnjxq8PX1kM4g8b3nCQ73lwaG7Gc4o='");
  auto round = base64_decode(base64(reinterpret_cast<const std::uint8_t*>("kestrova"), 8));
  ASSERT_TRUE(round);
  EXPECT_EQ(std::string(round->begin(), round->end()), "kestrova");
  // "$" is outside the base64 alphabet, so decoding must fail.
  EXPECT_FALSE(base64_decode("ab$c"));
}

TEST(ServedPage, CarriesThePolicyAtTheTopOfHead) {
  EmbeddedAssets a = generated_assets();
  AppContext ctx = build_context(a);
  for (auto key : kPageKeys) {
    auto plain = a.get(key);
    ASSERT_TRUE(plain);
    std::string policy = served_policy(ctx.config.csp, ctx.assets.script_hashes, ctx.assets.page_hashes.at(std::string(key)));
    std::string html = inject_policy(std::string(plain->begin(), plain->end()), policy);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(html, m, std::regex("<head>\\s*<meta http-equiv=\"Content-Security-Policy\" content=\"([^\"]*)\">")))
        << key;
    std::string served = m[1];
    std::smatch s;
    ASSERT_TRUE(std::regex_search(served, s, std::regex("script-src ([^;]*)")));
    std::string script = s[1];
    // script-src must begin with 'self' and a space.
    EXPECT_EQ(script.rfind("'self' ", 0), 0u);
    const std::regex hash_re("'sha256-[A-Za-z0-9+/]{43}='");
    std::ptrdiff_t hashes = std::distance(std::sregex_iterator(script.begin(), script.end(), hash_re),
                                          std::sregex_iterator());
    // Exactly four hash sources, counted by matching the full quoted form.
    EXPECT_EQ(hashes, 4);
    for (const auto& h : a.script_hashes) EXPECT_NE(script.find(h), std::string::npos);
    EXPECT_NE(served.find("style-src 'self' 'unsafe-inline'"), std::string::npos);
    // No nonce source may appear anywhere in the policy.
    EXPECT_EQ(served.find("nonce"), std::string::npos);
  }
}
