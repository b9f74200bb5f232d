#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

// A file the user chose in the save dialog. Its folder is held open from the moment of the
// choice, so whatever is later put at the folder's path (a link, another folder) is not where
// the file goes; and the file is written whole to a new name there and renamed over the chosen
// one, so a link or another name of a file at the chosen name is replaced, never written
// through, and a crash leaves the old file or the new one, never half of one.
class ChosenFile {
 public:
  // Answers nothing and sets *error when the path names no file in a folder that can be opened.
  static std::optional<ChosenFile> open(const std::string& path, std::string* error);

  ChosenFile(ChosenFile&& other) noexcept;
  ChosenFile& operator=(ChosenFile&& other) noexcept;
  ChosenFile(const ChosenFile&) = delete;
  ChosenFile& operator=(const ChosenFile&) = delete;
  ~ChosenFile();

  // Answers nothing once the bytes are on disk under the chosen name, else why not.
  std::optional<std::string> write(const std::uint8_t* data, std::size_t size) const;

 private:
  ChosenFile(int dir, std::string path, std::string name);
  int dir_ = -1;
  std::string path_, name_;
};

}  // namespace kestrova
