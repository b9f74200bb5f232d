#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "journal.hpp"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> described(const std::vector<JournalEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.key + "=" + (e.value ? *e.value : "<removed>") + "@" + std::to_string(e.seq));
  return out;
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrova-journal-XXXXXX";
    dir = mkdtemp(tmpl);
    path = dir + "/store.journal";
  }
  void TearDown() override { fs::remove_all(dir); }

  // What a fresh start reads back.
  std::vector<std::string> reread(std::uint64_t after = 0) {
    Journal j(path, 0);
    EXPECT_FALSE(j.open());
    return described(j.after(after));
  }

  std::string dir, path;
};

}  // namespace

TEST_F(JournalTest, AStartReadsBackTheLatestChangeOfEachKeyInTheOrderWritten) {
  {
    Journal j(path, 0);
    ASSERT_FALSE(j.open());
    ASSERT_FALSE(j.append(1, {{"cs_seenAlerts", "[\"a\"]"}, {"cs_pendingFib", "{}"}}));
    ASSERT_FALSE(j.append(2, {{"cs_alertHistory", "[1]"}}));
    ASSERT_FALSE(j.append(3, {{"cs_seenAlerts", "[\"a\",\"b\"]"}, {"cs_config", std::nullopt}}));
    EXPECT_EQ(j.last_seq(), 3u);
  }
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_pendingFib={}@1", "cs_alertHistory=[1]@2",
                                                 "cs_config=<removed>@3", "cs_seenAlerts=[\"a\",\"b\"]@3"}));
  // Page storage that holds the second write lacks only the third.
  EXPECT_EQ(reread(2), (std::vector<std::string>{"cs_config=<removed>@3", "cs_seenAlerts=[\"a\",\"b\"]@3"}));
}

TEST_F(JournalTest, TrimmingWhatPageStorageHoldsShrinksTheFileAndKeepsTheRest) {
  Journal j(path, 0);
  ASSERT_FALSE(j.open());
  const std::string big(10000, 'x');
  for (std::uint64_t s = 1; s <= 5; ++s) ASSERT_FALSE(j.append(s, {{"cs_k" + std::to_string(s), big}}));
  const auto before = fs::file_size(path);
  ASSERT_FALSE(j.trim(3));
  EXPECT_LT(fs::file_size(path), before / 2);
  EXPECT_EQ(j.after(0).size(), 2u);
  EXPECT_EQ(j.last_seq(), 5u);
  ASSERT_FALSE(j.append(6, {{"cs_k1", "again"}}));
  EXPECT_EQ(reread().size(), 3u);
  EXPECT_FALSE(fs::exists(path + ".new"));
  // Nothing left to trim: the file is not written again.
  const auto t = fs::last_write_time(path);
  ASSERT_FALSE(j.trim(0));
  EXPECT_EQ(fs::last_write_time(path), t);
}

TEST_F(JournalTest, ATornOrDamagedTailIsCutOffAndLaterWritesFollowTheWholeRecords) {
  struct Case {
    const char* what;
    // Cuts or damages the file whose second record starts at `second` and ends at `end`.
    void (*harm)(const std::string& path, std::uintmax_t second, std::uintmax_t end);
  };
  const Case cases[] = {
      {"cut inside the length", [](const std::string& p, std::uintmax_t s, std::uintmax_t) { fs::resize_file(p, s + 2); }},
      {"cut inside the body", [](const std::string& p, std::uintmax_t, std::uintmax_t e) { fs::resize_file(p, e - 3); }},
      {"a byte of the body changed",
       [](const std::string& p, std::uintmax_t, std::uintmax_t e) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(std::streamoff(e - 2));
         f.put('#');
       }},
      {"a length past the end",
       [](const std::string& p, std::uintmax_t s, std::uintmax_t) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(std::streamoff(s + 3));
         f.put('\x7f');
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path);
    std::uintmax_t second, end;
    {
      Journal j(path, 0);
      ASSERT_FALSE(j.open());
      ASSERT_FALSE(j.append(1, {{"cs_a", "one"}}));
      second = fs::file_size(path);
      ASSERT_FALSE(j.append(2, {{"cs_b", "two"}}));
      end = fs::file_size(path);
    }
    c.harm(path, second, end);
    {
      Journal j(path, 0);
      ASSERT_FALSE(j.open());
      EXPECT_EQ(described(j.after(0)), (std::vector<std::string>{"cs_a=one@1"}));
      EXPECT_EQ(fs::file_size(path), second);
      ASSERT_FALSE(j.append(3, {{"cs_c", "three"}}));
    }
    EXPECT_EQ(reread(), (std::vector<std::string>{"cs_a=one@1", "cs_c=three@3"}));
  }
}

TEST_F(JournalTest, AFileThatIsNoJournalStartsAfresh) {
  std::ofstream(path) << "not a journal at all";
  EXPECT_EQ(reread(), std::vector<std::string>{});
  Journal j(path, 0);
  ASSERT_FALSE(j.open());
  ASSERT_FALSE(j.append(1, {{"cs_a", "one"}}));
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_a=one@1"}));
}

TEST_F(JournalTest, AWriteThatDoesNotFitIsCutBackAndSaysWhy) {
  Journal j(path, 0);
  ASSERT_FALSE(j.open());
  ASSERT_FALSE(j.append(1, {{"cs_a", "one"}}));
  const auto whole = fs::file_size(path);

  // A file size limit fails the write part way, as a full disk does.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit was{};
  getrlimit(RLIMIT_FSIZE, &was);
  rlimit cap = was;
  cap.rlim_cur = whole + 100;
  setrlimit(RLIMIT_FSIZE, &cap);
  auto f = j.append(2, {{"cs_b", std::string(5000, 'y')}});
  setrlimit(RLIMIT_FSIZE, &was);
  sigaction(SIGXFSZ, &old, nullptr);

  ASSERT_TRUE(f);
  EXPECT_EQ(f->reason, "writing to the data folder failed");
  EXPECT_NE(f->detail.find(path), std::string::npos);
  EXPECT_EQ(fs::file_size(path), whole);
  EXPECT_EQ(j.last_seq(), 1u);
  ASSERT_FALSE(j.append(3, {{"cs_c", "three"}}));
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_a=one@1", "cs_c=three@3"}));
}

TEST_F(JournalTest, FaultsNameTheCauseInPlainWords) {
  EXPECT_EQ(write_fault_reason(ENOSPC), "the disk is full");
  EXPECT_EQ(write_fault_reason(EROFS), "the data folder is read-only");
  EXPECT_EQ(write_fault_reason(EACCES), "the data folder may not be written");
  EXPECT_EQ(write_fault_reason(EDQUOT), "the disk quota is used up");

  Journal missing(dir + "/gone/store.journal", 0);
  auto f = missing.open();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->reason, "the data folder is missing");
  EXPECT_EQ(f->detail, "No such file or directory: " + dir + "/gone/store.journal");
  EXPECT_TRUE(missing.append(1, {{"cs_a", "one"}}));
  // Once the folder is there, writes go through again.
  fs::create_directory(dir + "/gone");
  EXPECT_FALSE(missing.health());
  EXPECT_FALSE(missing.append(2, {{"cs_a", "two"}}));

  fs::create_directory(path);
  Journal folder(path, 0);
  EXPECT_TRUE(folder.open());
}

TEST_F(JournalTest, ANearlyFullDiskIsReportedThoughTheWriteWentThrough) {
  Journal j(path, ~std::uint64_t(0));
  ASSERT_FALSE(j.open());
  auto f = j.append(1, {{"cs_a", "one"}});
  ASSERT_TRUE(f);
  EXPECT_EQ(f->reason, "the disk is full");
  EXPECT_NE(f->detail.find("KiB left on the disk of " + dir), std::string::npos);
  EXPECT_TRUE(j.health());
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_a=one@1"}));
}

TEST_F(JournalTest, RepeatedWritesOfTheSameKeysKeepTheFileSmall) {
  Journal j(path, 0);
  ASSERT_FALSE(j.open());
  const std::string ledger(50000, 'h');
  for (std::uint64_t s = 1; s <= 200; ++s)
    ASSERT_FALSE(j.append(s, {{"cs_alertHistory", ledger + std::to_string(s)}, {"cs_seenAlerts", std::to_string(s)}}));
  EXPECT_LT(fs::file_size(path), 3u << 20);
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_alertHistory=" + ledger + "200@200", "cs_seenAlerts=200@200"}));
}
