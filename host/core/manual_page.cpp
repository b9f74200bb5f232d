#include "manual_page.hpp"

#include <cctype>
#include <stdexcept>
#include <vector>

namespace kestrova {

namespace {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  }
  return lines;
}

std::size_t indent_of(std::string_view line) {
  std::size_t n = line.find_first_not_of(' ');
  return n == std::string_view::npos ? line.size() : n;
}

// Roff text: a backslash printed as one, and every hyphen of an option written as a minus so
// that it can be copied into a shell (a plain one may print as a typographic hyphen).
std::string roff_text(std::string_view s) {
  std::string out;
  bool option = false;
  bool token_start = true;
  for (char c : s) {
    if (c == ' ') {
      token_start = true;
      option = false;
    } else if (token_start && std::string_view("[(|'\"").find(c) == std::string_view::npos) {
      token_start = false;
      option = c == '-';
    }
    if (c == '\\') out += "\\e";
    else if (c == '-' && option) out += "\\-";
    else out += c;
  }
  // A line starting with a dot or an apostrophe would be read as a request.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string bold(std::string_view s) {
  std::string t = roff_text(s);
  if (t.rfind("\\&", 0) == 0) t.erase(0, 2);
  return "\\fB" + t + "\\fR";
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string manual_page(std::string_view help, const ManualPageNames& names) {
  std::vector<std::string_view> lines = split_lines(help);
  const std::string usage = "Usage: " + names.program;
  if (lines.empty() || lines[0].substr(0, usage.size()) != usage)
    throw std::invalid_argument("the help does not start with \"" + usage + "\"");

  std::string out = ".TH " + upper(names.program) + " 1 \"\" \"" + names.source + "\" \"User Commands\"\n";
  out += ".SH NAME\n" + names.program + " \\- " + roff_text(names.whatis) + "\n";
  out += ".SH SYNOPSIS\n.B " + names.program + "\n";
  std::string_view rest = lines[0].substr(usage.size());
  std::size_t from = rest.find_first_not_of(' ');
  if (from != std::string_view::npos) out += roff_text(rest.substr(from)) + "\n";
  out += ".SH DESCRIPTION\n";

  // A paragraph break is written only between two paragraphs of one section.
  bool gap = false, section_text = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    std::size_t indent = indent_of(line);
    if (indent == line.size()) {
      gap = true;
      continue;
    }
    std::string_view body = line.substr(indent);
    if (indent == 0 && body.back() == ':') {
      out += ".SH " + upper(body.substr(0, body.size() - 1)) + "\n";
      gap = section_text = false;
      continue;
    }
    if (indent == 2) {
      std::size_t cut = body.find("  ");
      out += ".TP\n" + bold(body.substr(0, cut)) + "\n";
      if (cut != std::string_view::npos) out += roff_text(body.substr(body.find_first_not_of(' ', cut))) + "\n";
    } else {
      if (indent == 0 && gap && section_text) out += ".PP\n";
      out += roff_text(body) + "\n";
    }
    gap = false;
    section_text = true;
  }
  return out;
}

}  // namespace kestrova
