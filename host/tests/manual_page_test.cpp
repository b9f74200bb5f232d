/*
 * Tests that manual_page turns a program's --help text into a roff manual page. The Usage line
 * becomes the synopsis, the text before the first heading becomes the description, and each
 * heading becomes a section of tagged items.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "manual_page.hpp"

using namespace kestrova;

namespace {

// The name, the one-line summary and the version text shown in the page's title line.
const ManualPageNames kNames{"tool", "does things", "Tool 1.2.3"};

}  // namespace

TEST(ManualPage, TurnsTheHelpsPartsIntoSectionsParagraphsAndTaggedItems) {
  const char* help =
      "Usage: tool [--help | --version]\n"
      "\n"
      "Does things, one\n"
      "after the other.\n"
      "\n"
      "A second paragraph.\n"
      "\n"
      "Options:\n"
      "  -h, --help     print this help\n"
      "  --no-sandbox  runs\n"
      "       unconfined\n"
      "\n"
      "Environment:\n"
      "  TOOL_RULES=\"*.info=true\"\n"
      "      also logs; see --help-all\n"
      "  PATH\\DIR  a backslash\n";
  // Blank lines between description paragraphs become .PP. An item's tag, set apart by two or more
  // spaces, becomes a bold .TP tag, and a deeper-indented next line joins its text. Hyphens in
  // options become \- and a backslash becomes \e.
  EXPECT_EQ(manual_page(help, kNames),
            ".TH TOOL 1 \"\" \"Tool 1.2.3\" \"User Commands\"\n"
            ".SH NAME\n"
            "tool \\- does things\n"
            ".SH SYNOPSIS\n"
            ".B tool\n"
            "[\\-\\-help | \\-\\-version]\n"
            ".SH DESCRIPTION\n"
            "Does things, one\n"
            "after the other.\n"
            ".PP\n"
            "A second paragraph.\n"
            ".SH OPTIONS\n"
            ".TP\n"
            "\\fB\\-h, \\-\\-help\\fR\n"
            "print this help\n"
            ".TP\n"
            "\\fB\\-\\-no\\-sandbox\\fR\n"
            "runs\n"
            "unconfined\n"
            ".SH ENVIRONMENT\n"
            ".TP\n"
            "\\fBTOOL_RULES=\"*.info=true\"\\fR\n"
            "also logs; see \\-\\-help\\-all\n"
            ".TP\n"
            "\\fBPATH\\eDIR\\fR\n"
            "a backslash\n");
}

TEST(ManualPage, KeepsTextFromBeingReadAsRequests) {
  // A text line starting with a dot or an apostrophe would be a roff request; hyphens inside
  // words stay hyphens.
  const std::string page = manual_page("Usage: tool\n.hidden and 'quoted' single-minded\n", kNames);
  // A leading \& keeps the dot from starting a request.
  EXPECT_NE(page.find("\n\\&.hidden and 'quoted' single-minded\n"), std::string::npos) << page;
}

TEST(ManualPage, RefusesAHelpOfAnotherProgram) {
  // Both a Usage line that names another program and an empty help text throw invalid_argument.
  EXPECT_THROW(manual_page("Usage: other\n", kNames), std::invalid_argument);
  EXPECT_THROW(manual_page("", kNames), std::invalid_argument);
}
