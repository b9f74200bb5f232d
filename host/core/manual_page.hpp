#pragma once
#include <string>
#include <string_view>

namespace kestrova {

struct ManualPageNames {
  std::string program;  // the command, e.g. "kestrova"
  std::string whatis;   // its one-line summary for the NAME section
  std::string source;   // e.g. "Kestrova 0.1.0"
};

// Turns a --help text into a section-1 manual page in man(7) macros. The help reads: a
// "Usage: PROGRAM ..." line, paragraphs of the description, then sections under headings
// ("Options:") listing items at an indent of two, a term and, after two blanks, its text, which
// may go on in lines indented further.
std::string manual_page(std::string_view help, const ManualPageNames& names);

}  // namespace kestrova
