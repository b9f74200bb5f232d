// Writes the program's manual page: what its --help prints, in roff.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "command_line.hpp"
#include "manifest.hpp"
#include "manual_page.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.1\n", argv[0]);
    return 2;
  }
  // The package's summary after the product's name: what the program is, for the NAME line.
  std::string whatis = kestrova::kPackageDescription;
  const std::string dash = "\u2014 ";
  if (auto at = whatis.find(dash); at != std::string::npos) whatis.erase(0, at + dash.size());
  try {
    std::string page = kestrova::manual_page(
        kestrova::usage_text(), {"kestrova", whatis, std::string(kestrova::kProductName) + " " + kestrova::kVersionText});
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << page;
    if (!out.flush()) throw std::runtime_error(std::string("cannot write ") + argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
