/*
 * Checks browser_arguments, which takes an optional user argument string and returns it trimmed,
 * with the host's --js-flags=--expose-gc merged in. It also checks merge_js_flags, which gathers
 * every --js-flags into one placed last with the host's flags first, and is_valid_utf8. Going by
 * the cases, an absent, blank or invalid UTF-8 value leaves only the host flag.
 */
#include <gtest/gtest.h>

#include "text.hpp"

using kestrova::browser_arguments;

// name becomes the test's name through the lambda below, so it holds only letters, digits and
// underscores, as gtest requires.
struct ArgCase {
  const char* name;
  std::optional<std::string> value;
  std::string expected;
};

class BrowserArguments : public ::testing::TestWithParam<ArgCase> {};

TEST_P(BrowserArguments, MergesTheGcFlagAndTrims) {
  EXPECT_EQ(browser_arguments(GetParam().value), GetParam().expected);
}

// Any invalid UTF-8 discards the whole user string: "--a\xff" keeps nothing of --a. The user's
// --js-flags are taken out where they stand and their values appended tab-separated, with quoted
// values split. --js-flags inside another option's value is left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserArguments,
    ::testing::Values(
        ArgCase{"absent", std::nullopt, "--js-flags=--expose-gc"},
        ArgCase{"empty", std::string(""), "--js-flags=--expose-gc"},
        ArgCase{"blank", std::string(" \t\r\n\v\f "), "--js-flags=--expose-gc"},
        ArgCase{"padded", std::string(" --lang=de "), "--lang=de --js-flags=--expose-gc"},
        ArgCase{"inner_space_kept", std::string("--a  --b"), "--a  --b --js-flags=--expose-gc"},
        ArgCase{"unicode_space", std::string("\u3000\u00A0--a\u2029\u0085"), "--a --js-flags=--expose-gc"},
        ArgCase{"only_unicode_space", std::string("\u1680\u2000\u200A\u202F\u205F\u2028"),
                "--js-flags=--expose-gc"},
        // Not white space in Unicode's sense: zero-width space stays.
        ArgCase{"zero_width_kept", std::string("\u200B--a"), "\u200B--a --js-flags=--expose-gc"},
        ArgCase{"invalid_utf8", std::string("--a\xff"), "--js-flags=--expose-gc"},
        ArgCase{"surrogate_utf8", std::string("\xed\xa0\x80"), "--js-flags=--expose-gc"},
        ArgCase{"overlong_utf8", std::string("\xc0\xa0--a"), "--js-flags=--expose-gc"},
        // Chromium heeds only the last --js-flags: the user's V8 flags join the host's.
        ArgCase{"user_js_flags", std::string("--lang=de --js-flags=--max-lazy"),
                "--lang=de --js-flags=--expose-gc\t--max-lazy"},
        ArgCase{"user_js_flags_first", std::string("--js-flags=--a  --lang=de"), "--lang=de --js-flags=--expose-gc\t--a"},
        ArgCase{"two_js_flags", std::string("--js-flags=--a --x --js-flags=--b\t--c"),
                "--x --js-flags=--expose-gc\t--a\t--b\t--c"},
        ArgCase{"quoted_js_flags", std::string("--js-flags=\"--a --b\" --x"), "--x --js-flags=--expose-gc\t--a\t--b"},
        ArgCase{"empty_js_flags", std::string("--js-flags= --x"), "--x --js-flags=--expose-gc"},
        ArgCase{"only_js_flags", std::string("--js-flags=--a"), "--js-flags=--expose-gc\t--a"},
        ArgCase{"js_flags_inside_a_value", std::string("--x=--js-flags=--a"), "--x=--js-flags=--a --js-flags=--expose-gc"},
        ArgCase{"quoted_blank_kept", std::string("--title=\"a b\" --js-flags=--a"),
                "--title=\"a b\" --js-flags=--expose-gc\t--a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MergeJsFlags, KeepsTheHostsFlagsFirstAndWideCharactersWhole) {
  // Host flags come first joined by tabs, then the user's; an empty host list leaves the string as
  // given.
  EXPECT_EQ(kestrova::merge_js_flags("--a --js-flags=--b", {"--x", "--y=1"}), "--a --js-flags=--x\t--y=1\t--b");
  EXPECT_EQ(kestrova::merge_js_flags("--a", {}), "--a");
  // U+00A0 is C2 A0 in UTF-8: its second byte is no blank.
  EXPECT_EQ(kestrova::merge_js_flags("--js-flags=--n=\u00a0", {}), "--js-flags=--n=\u00a0");
}

// Multi-byte sequences of two to four bytes pass; a truncated sequence or one past U+10FFFF fails.
TEST(Utf8, ValidatesMultiByteSequences) {
  EXPECT_TRUE(kestrova::is_valid_utf8("K\u00e9str\u00f6va \u20ac \U0001F4C8"));
  EXPECT_FALSE(kestrova::is_valid_utf8("\xe2\x82"));  // cut short
  EXPECT_FALSE(kestrova::is_valid_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}
