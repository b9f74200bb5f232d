/*
 * Exercises ChosenFile, which is opened on a chosen path and written later. The write must replace
 * whatever then sits at the name with a new regular file, leave other files and folders untouched,
 * leave nothing else beside it, and keep the old contents when it fails. Each test works in a
 * fresh mkdtemp directory holding empty "pics" and "other" folders, removed afterwards.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "chosen_file.hpp"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

class ChosenFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrova-save-XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place and returns it; root copies it before tmpl goes
    // out of scope.
    root = mkdtemp(tmpl);
    fs::create_directory(root + "/pics");
    fs::create_directory(root + "/other");
  }
  void TearDown() override { fs::remove_all(root); }

  static void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string get(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static std::optional<std::string> write(const ChosenFile& f, const std::string& text) {
    return f.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  // Only the named entries: no new file is left behind beside them.
  std::vector<std::string> entries(const std::string& dir) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root + "/" + dir)) out.push_back(e.path().filename().string());
    // Sorted so the comparison does not depend on directory order.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string root;
};

// A picture larger than one write of the system's usual buffers.
std::string picture() {
  std::string png = "\x89PNG\r\n\x1a\n";
  // Grows from the PNG signature to 300 KiB; char(i * 7) wraps, so the bytes cycle through varied
  // values.
  for (int i = 0; png.size() < 300 * 1024; ++i) png += char(i * 7);
  return png;
}

}  // namespace

TEST_F(ChosenFileTest, ReplacesWhateverIsAtTheChosenNameAndWritesThroughNone) {
  const std::string chosen = root + "/pics/shot.png", other = root + "/other/keep.png";
  const std::string png = picture();
  struct Case {
    const char* name;
    std::function<void()> before;  // what is at the chosen name when the file is written
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}},
      {"an older, longer file", [&] { put(chosen, png + png); }},
      {"a symbolic link to another file", [&] { fs::create_symlink(other, chosen); }},
      {"a dangling symbolic link", [&] { fs::create_symlink(root + "/other/new.png", chosen); }},
      {"a hard link of another file", [&] { fs::create_hard_link(other, chosen); }},
      {"a pipe", [&] { mkfifo(chosen.c_str(), 0600); }},
  };
  for (const Case& c : cases) {
    // Reset per case: nothing at the chosen name and the other file back to "keep".
    fs::remove(chosen);
    put(other, "keep");
    std::string err;
    // Opening comes before before(), so whatever the case puts at the name appears only after the
    // choice.
    auto file = ChosenFile::open(chosen, &err);
    ASSERT_TRUE(file) << c.name << ": " << err;
    c.before();
    auto why = write(*file, png);
    EXPECT_FALSE(why) << c.name << ": " << *why;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(chosen))) << c.name;
    EXPECT_EQ(get(chosen), png) << c.name;
    // A link count of 1 shows the name no longer shares an inode with other/keep.png.
    EXPECT_EQ(fs::hard_link_count(chosen), 1u) << c.name;
    EXPECT_EQ(get(other), "keep") << c.name;
    EXPECT_EQ(entries("other"), std::vector<std::string>{"keep.png"}) << c.name;
    EXPECT_EQ(entries("pics"), std::vector<std::string>{"shot.png"}) << c.name;
  }
}

TEST_F(ChosenFileTest, AFolderSwappedForALinkAfterTheChoiceIsNotFollowed) {
  const std::string png = picture();
  put(root + "/other/shot.png", "keep");
  std::string err;
  auto file = ChosenFile::open(root + "/pics/shot.png", &err);
  ASSERT_TRUE(file) << err;
  // The chosen folder moves away and a link to another one takes its place.
  fs::rename(root + "/pics", root + "/moved");
  fs::create_directory_symlink(root + "/other", root + "/pics");

  // The write succeeds, and the bytes land in the moved folder the file was opened in, not in the
  // folder the new link points to.
  EXPECT_FALSE(write(*file, png));
  EXPECT_EQ(get(root + "/other/shot.png"), "keep");
  EXPECT_EQ(entries("other"), std::vector<std::string>{"shot.png"});
  EXPECT_EQ(get(root + "/moved/shot.png"), png);
}

TEST_F(ChosenFileTest, AWriteThatFailsLeavesTheOldFileWholeAndNothingBeside) {
  const std::string chosen = root + "/pics/shot.png";
  std::string err;
  auto file = ChosenFile::open(chosen, &err);
  ASSERT_TRUE(file) << err;
  put(chosen, "the old picture");

  // The file system refuses the rest part way: as a full disk would.
  struct sigaction ignore {}, old_action {};
  ignore.sa_handler = SIG_IGN;
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; ignored, the write
  // fails with an error instead. Limit and handler are both restored before any assertion can
  // return.
  sigaction(SIGXFSZ, &ignore, &old_action);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  // 64 KiB, below the 300 KiB picture, so the write stops part way.
  small.rlim_cur = 64 * 1024;
  setrlimit(RLIMIT_FSIZE, &small);
  auto why = write(*file, picture());
  setrlimit(RLIMIT_FSIZE, &old_limit);
  sigaction(SIGXFSZ, &old_action, nullptr);

  ASSERT_TRUE(why);
  // The failure message names the chosen path.
  EXPECT_NE(why->find(chosen), std::string::npos) << *why;
  EXPECT_EQ(get(chosen), "the old picture");
  EXPECT_EQ(entries("pics"), std::vector<std::string>{"shot.png"});

  // A folder at the chosen name is not replaced.
  fs::remove(chosen);
  fs::create_directory(chosen);
  why = write(*file, "PNG");
  // Writing where a directory stands must report a failure.
  ASSERT_TRUE(why);
  EXPECT_TRUE(fs::is_directory(chosen));
  EXPECT_EQ(entries("pics"), std::vector<std::string>{"shot.png"});
}

TEST_F(ChosenFileTest, OpensOnlyAFileInAFolderThatIsThere) {
  std::string err;
  // Refused: a missing parent folder, a path ending in a slash, a bare name with no folder, and a
  // path whose last part is "..".
  for (const std::string& path : {root + "/missing/shot.png", root + "/pics/", std::string("shot.png"), root + "/pics/.."})
    EXPECT_FALSE(ChosenFile::open(path, &err)) << path;
}
