/*
 * Tests the journal that stores key values in one file, and the worker thread that feeds it, each
 * test in a fresh temporary folder. Test files are built byte by byte with record() and le(),
 * apart from the journal's own code, so reading and writing are both checked against one layout. A
 * start opens a new Journal on the path and compares the latest value of each key. A damaged file
 * must be copied aside and reported through damage(), while a torn tail is cut off silently.
 * SizeCap and Gate make writes fail part way or hold the worker inside a sync, and Answers records
 * the worker's callbacks in arrival order.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "digest.hpp"
#include "journal.hpp"
#include "journal_worker.hpp"

using namespace kestrova;
namespace fs = std::filesystem;

namespace {

using Changes = std::vector<JournalChange>;

// Renders entries as key=value@seq, with a removed key shown as <removed>, so a whole read-back
// compares as one vector of strings.
std::vector<std::string> described(const std::vector<JournalEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.key + "=" + (e.value ? *e.value : "<removed>") + "@" + std::to_string(e.seq));
  return out;
}

// The file's layout spelled out apart from the journal's own code, as the program has written it.
const std::string kHeader = "KESTROVA JOURNAL 1\n";

// Encodes v little-endian in its low `bytes` bytes and drops higher bits, so le(0x1234, 1) gives
// the single byte 0x34.
std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
  return out;
}

// Layout of one record: a 4-byte body length, a 4-byte crc32 of the body, then the body. The body
// holds an 8-byte number and a 4-byte change count. Each change has a tag (1 set, 2 removed), the
// 4-byte key length and the key, and for a set value its 4-byte length and bytes. For record(1,
// {{"cs_a", "one"}}) the body is 8 + 4 + 1 + 4 + 4 + 4 + 3 = 28 bytes, so 36 bytes in all.
std::string record(std::uint64_t seq, const Changes& changes) {
  std::string body = le(seq, 8) + le(changes.size(), 4);
  for (const auto& [key, value] : changes) {
    body += char(value ? 1 : 2) + le(key.size(), 4) + key;
    if (value) body += le(value->size(), 4) + *value;
  }
  return le(body.size(), 4) + le(crc32(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()), 4) + body;
}

// Reads a whole file as raw bytes, for comparing exact layouts and damaged copies.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Replaces the file's contents with data, dropping whatever was there.
void spit(const std::string& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// A file size limit fails a write part way, as a full disk does.
class SizeCap {
 public:
  // Ignores SIGXFSZ first, so a write past the limit fails with an error instead of ending the
  // process, then lowers only the soft limit. The limit holds for the whole process, worker
  // threads included, until destruction.
  explicit SizeCap(std::uintmax_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action_);
    getrlimit(RLIMIT_FSIZE, &was_);
    rlimit cap = was_;
    cap.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &cap);
  }
  // Restores the limit before the signal action, so no write can meet the cap while the default
  // action is back.
  ~SizeCap() {
    setrlimit(RLIMIT_FSIZE, &was_);
    sigaction(SIGXFSZ, &old_action_, nullptr);
  }

 private:
  struct sigaction old_action_ {};
  rlimit was_{};
};

// Gives each test its own temporary folder. path is the journal file inside it, and every damaged
// copy lands beside it.
class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrova-journal-XXXXXX";
    // mkdtemp fills in the Xs in place, so the template must be a writable array.
    dir = mkdtemp(tmpl);
    path = dir + "/store.journal";
  }
  void TearDown() override { fs::remove_all(dir); }

  // What a fresh start reads back.
  std::vector<std::string> reread() {
    Journal j(path, 0);
    EXPECT_FALSE(j.open());
    // The detail is streamed only when the check fails, that is when damage() holds a value, so it
    // is never read from an empty result.
    EXPECT_FALSE(j.damage()) << j.damage()->detail;
    return described(j.entries());
  }

  // Names of damaged copies beside the journal, sorted so the -2 and -3 suffixes of repeated
  // copies compare in a fixed order.
  std::vector<std::string> copies() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with("store.journal.damaged-")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir, path;
};

}  // namespace

TEST_F(JournalTest, AStartReadsBackTheLatestChangeOfEveryKeyInTheOrderWritten) {
  {
    Journal j(path, 0);
    ASSERT_FALSE(j.open());
    ASSERT_FALSE(j.append(1, {{"cs_seenAlerts", "[\"a\"]"}, {"cs_pendingFib", "{}"}}));
    ASSERT_FALSE(j.append(2, {{"cs_alertHistory", "[1]"}}));
    ASSERT_FALSE(j.append(3, {{"cs_seenAlerts", "[\"a\",\"b\"]"}, {"cs_config", std::nullopt}}));
    EXPECT_EQ(j.last_seq(), 3u);
  }
  // Keys come back ordered by the number of their latest change, so cs_seenAlerts, first written
  // at 1, moves to 3. The removal of cs_config stays as an entry.
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_pendingFib={}@1", "cs_alertHistory=[1]@2",
                                                 "cs_config=<removed>@3", "cs_seenAlerts=[\"a\",\"b\"]@3"}));
  // Starting again trims nothing: the journal stays a full copy.
  EXPECT_EQ(reread().size(), 4u);
  EXPECT_TRUE(copies().empty());
}

TEST_F(JournalTest, AFileInTheLayoutWrittenSoFarIsReadInFull) {
  // cs_config, set at 4, is replaced at 12, so only its later value comes back, and the removal at
  // 4 still shows.
  spit(path, kHeader + record(4, {{"cs_config", "{\"m\":1}"}, {"cs_gone", std::nullopt}}) + record(9, {{"cs_ledger", "[]"}}) +
                 record(12, {{"cs_config", "{\"m\":2}"}}));
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_gone=<removed>@4", "cs_ledger=[]@9", "cs_config={\"m\":2}@12"}));
  // And what it writes is that same layout.
  fs::remove(path);
  {
    Journal j(path, 0);
    ASSERT_FALSE(j.open());
    ASSERT_FALSE(j.append(7, {{"cs_a", "one"}, {"cs_b", std::nullopt}}));
  }
  // The file holds the header and this one record, byte for byte as record() encodes it, and
  // nothing else.
  EXPECT_EQ(slurp(path), kHeader + record(7, {{"cs_a", "one"}, {"cs_b", std::nullopt}}));
}

TEST_F(JournalTest, ATornTailIsCutOffSilentlyAndLaterWritesFollowTheWholeRecords) {
  const std::string a = record(1, {{"cs_a", "one"}}), b = record(2, {{"cs_b", "two"}});
  // Each case ends the file with an incomplete or zero-filled second record, as a crash during a
  // write could leave.
  const struct {
    const char* what;
    std::string tail;
  } cases[] = {
      {"cut inside the length", b.substr(0, 2)},
      {"cut inside the body", b.substr(0, b.size() - 3)},
      {"zeros where the record was to go", std::string(b.size(), '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    spit(path, kHeader + a + c.tail);
    {
      Journal j(path, 0);
      ASSERT_FALSE(j.open());
      EXPECT_FALSE(j.damage());
      EXPECT_EQ(described(j.entries()), (std::vector<std::string>{"cs_a=one@1"}));
      // The cut bytes are removed from the file itself, not just skipped, so the next append lands
      // right after a.
      EXPECT_EQ(fs::file_size(path), kHeader.size() + a.size());
      ASSERT_FALSE(j.append(3, {{"cs_c", "three"}}));
    }
    // Record 2 is gone for good, and record 3 follows record 1.
    EXPECT_EQ(reread(), (std::vector<std::string>{"cs_a=one@1", "cs_c=three@3"}));
    EXPECT_TRUE(copies().empty());
  }
}

TEST_F(JournalTest, DamageLosesOnlyTheDamagedBytesAndIsCopiedAsideAndReported) {
  const std::string a = record(1, {{"cs_a", "one"}}), b = record(2, {{"cs_b", "two"}}), c = record(3, {{"cs_c", "three"}});
  // Returns a copy of s with the byte at `at` replaced.
  auto flip = [](std::string s, std::size_t at, char to) {
    s[at] = to;
    return s;
  };
  // What a read keeps when b is the damaged record: its neighbours a and c.
  const std::string ac[] = {"cs_a=one@1", "cs_c=three@3"};
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> read;
    std::uint64_t bad;
  } cases[] = {
      {"a byte of a body changed", kHeader + a + flip(b, b.size() - 2, '#') + c, {ac[0], ac[1]}, b.size()},
      {"an absurd length", kHeader + a + flip(b, 3, '\x7f') + c, {ac[0], ac[1]}, b.size()},
      {"a length that runs into the next record", kHeader + a + flip(b, 0, char(b.size() - 8 + 4)) + c, {ac[0], ac[1]},
       b.size()},
      {"the last record changed, nothing after it", kHeader + a + b + flip(c, c.size() - 1, '!'), {ac[0], "cs_b=two@2"},
       c.size()},
      {"number 0", kHeader + a + record(0, {{"cs_b", "two"}}) + c, {ac[0], ac[1]}, b.size()},
      {"a number past 2^53-1", kHeader + a + record(kMaxSeq + 1, {{"cs_b", "two"}}) + c, {ac[0], ac[1]}, b.size()},
      {"bytes between records", kHeader + a + "garbage" + c, {ac[0], ac[1]}, 7},
      {"a header of another kind", "SOMETHING ELSE 2\n" + a + c, {ac[0], ac[1]}, 17},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(dir);
    fs::create_directory(dir);
    spit(path, k.file);
    {
      Journal j(path, 0);
      ASSERT_FALSE(j.open());
      EXPECT_EQ(described(j.entries()), k.read);
      ASSERT_TRUE(j.damage());
      EXPECT_EQ(j.damage()->reason, "the saved data was damaged");
      EXPECT_EQ(j.damage()->bytes, k.bad);
      // The detail must name both the count of lost bytes and where the copy went.
      EXPECT_NE(j.damage()->detail.find(std::to_string(k.bad)), std::string::npos) << j.damage()->detail;
      EXPECT_NE(j.damage()->detail.find(j.damage()->copy), std::string::npos);
      ASSERT_EQ(copies().size(), 1u);
      EXPECT_EQ(dir + "/" + copies()[0], j.damage()->copy);
      EXPECT_EQ(slurp(j.damage()->copy), k.file);
      EXPECT_LE(j.last_seq(), kMaxSeq);
      // The journal stays writable after damage.
      ASSERT_FALSE(j.append(j.last_seq() + 1, {{"cs_d", "four"}}));
    }
    // Written anew: the next start finds nothing damaged, and saving went on.
    auto want = k.read;
    // Takes the next number from the last digit of the last expected entry: cs_c=three@3 gives 4
    // and cs_b=two@2 gives 3. This relies on every number here being one digit.
    want.push_back("cs_d=four@" + std::to_string(k.read.back().back() - '0' + 1));
    EXPECT_EQ(reread(), want);
    // No second copy is made, because the rewritten file reads back undamaged.
    EXPECT_EQ(copies().size(), 1u);
  }
}

TEST_F(JournalTest, ACopyOfADamagedFileNeverReplacesAnEarlierOne) {
  const std::string damaged = kHeader + record(1, {{"cs_a", "one"}}) + "xx" + record(2, {{"cs_b", "two"}});
  // 2026-12-16 20:15:00 UTC
  const std::time_t at = 1797452100;
  std::vector<std::string> details;
  for (int i = 0; i < 3; ++i) {
    spit(path, damaged);
    Journal j(path, 0);
    // A fixed clock makes all three copies want the same timestamped name, so only a suffix can
    // tell them apart.
    j.set_clock([&] { return at; });
    ASSERT_FALSE(j.open());
    ASSERT_TRUE(j.damage());
    details.push_back(j.damage()->copy);
  }
  const std::string base = path + ".damaged-20261216T201500Z";
  // The first copy takes the plain name, and later ones add -2 and -3.
  EXPECT_EQ(details, (std::vector<std::string>{base, base + "-2", base + "-3"}));
  for (const auto& c : details) EXPECT_EQ(slurp(c), damaged);
}

TEST_F(JournalTest, AScanPastDamageInALargeFileFindsTheRecordsAfterIt) {
  // A large ledger whose record lost a byte, and saves after it.
  std::string ledger;
  // Grows the value until it reaches at least 4 MiB.
  for (int i = 0; ledger.size() < (4u << 20); ++i) ledger += "{\"t\":" + std::to_string(1700000000000 + i) + ",\"m\":\"BTCUSDT\"},";
  std::string big = record(1, {{"cs_alertHistory", ledger}});
  // Flips one bit of a byte in the middle of the record, inside the value, so the lengths still
  // parse but crc32 fails.
  big[big.size() / 2] ^= 0x20;
  std::string file = kHeader + big;
  for (std::uint64_t s = 2; s < 200; ++s) file += record(s, {{"cs_seenAlerts", std::to_string(s)}});
  spit(path, file);
  const auto t0 = std::chrono::steady_clock::now();
  Journal j(path, 0);
  ASSERT_FALSE(j.open());
  const auto took = std::chrono::steady_clock::now() - t0;
  // Records 2 to 199 all set cs_seenAlerts, so one entry remains. The damaged cs_alertHistory is
  // lost entirely.
  EXPECT_EQ(described(j.entries()), std::vector<std::string>{"cs_seenAlerts=199@199"});
  ASSERT_TRUE(j.damage());
  // 198 whole records, numbers 2 to 199, were recovered after the damage.
  EXPECT_EQ(j.damage()->read_after, 198u);
  // Linear in the file: far below what trying every offset in full would take.
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(JournalTest, AFailedWriteIsCutBackAndItsFaultHoldsUntilAWriteGoesThrough) {
  Journal j(path, 0);
  ASSERT_FALSE(j.open());
  ASSERT_FALSE(j.append(1, {{"cs_a", "one"}}));
  const auto whole = fs::file_size(path);
  std::optional<WriteFault> f;
  {
    // The cap leaves 100 bytes of room: enough for record 2, not for record 3 with its 5000-byte
    // value.
    SizeCap cap(whole + 100);
    // Both writes go in as one group through a single call.
    f = j.append({{2, {{"cs_b", "two"}}}, {3, {{"cs_c", std::string(5000, 'y')}}}});
  }
  ASSERT_TRUE(f);
  EXPECT_EQ(f->reason, "writing to the data folder failed");
  EXPECT_NE(f->detail.find(path), std::string::npos);
  // None of the group stays, though its first record fitted.
  EXPECT_EQ(fs::file_size(path), whole);
  // The number of a write that was cut back does not count toward last_seq either.
  EXPECT_EQ(j.last_seq(), 1u);
  // The disk may take writes again, but what failed is not saved: health says so.
  EXPECT_TRUE(j.health());
  ASSERT_FALSE(j.append(4, {{"cs_d", "four"}}));
  EXPECT_FALSE(j.health());
  // Numbers 2 and 3 never appear, and 4 follows 1.
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_a=one@1", "cs_d=four@4"}));
}

TEST_F(JournalTest, ManyWritesGoToTheDiskWithOneSync) {
  Journal j(path, 0);
  ASSERT_FALSE(j.open());
  const auto syncs = j.syncs();
  std::vector<JournalWrite> group;
  // For s = 1 to 5 the keys are cs_k1, cs_k2, cs_k0, cs_k1 and cs_k2, so writes 4 and 5 replace
  // keys set earlier in the same group.
  for (std::uint64_t s = 1; s <= 5; ++s) group.push_back({s, {{"cs_k" + std::to_string(s % 3), std::to_string(s)}}});
  ASSERT_FALSE(j.append(group));
  // One sync for the whole group of five records.
  EXPECT_EQ(j.syncs(), syncs + 1);
  EXPECT_EQ(j.records_written(), 5u);
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_k0=3@3", "cs_k1=4@4", "cs_k2=5@5"}));
}

TEST_F(JournalTest, NumbersThePageCannotHoldAreNotWritten) {
  Journal j(path, 0);
  ASSERT_FALSE(j.open());
  // append returns a fault for any number above kMaxSeq and for 0, and records neither.
  EXPECT_TRUE(j.append(kMaxSeq + 1, {{"cs_a", "one"}}));
  EXPECT_TRUE(j.append(0, {{"cs_a", "one"}}));
  // kMaxSeq itself is the largest number accepted.
  ASSERT_FALSE(j.append(kMaxSeq, {{"cs_a", "two"}}));
  EXPECT_EQ(j.last_seq(), kMaxSeq);
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_a=two@" + std::to_string(kMaxSeq)}));
}

TEST_F(JournalTest, FaultsNameTheCauseInPlainWords) {
  // write_fault_reason turns an errno into the words shown to the user.
  EXPECT_EQ(write_fault_reason(ENOSPC), "the disk is full");
  EXPECT_EQ(write_fault_reason(EROFS), "the data folder is read-only");
  EXPECT_EQ(write_fault_reason(EACCES), "the data folder may not be written");
  EXPECT_EQ(write_fault_reason(EDQUOT), "the disk quota is used up");

  Journal missing(dir + "/gone/store.journal", 0);
  auto f = missing.open();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->reason, "the data folder is missing");
  // The detail is the system's message for the errno, followed by the path.
  EXPECT_EQ(f->detail, "No such file or directory: " + dir + "/gone/store.journal");
  // A file that could not be opened is fine again once it can be, nothing having failed since.
  fs::create_directory(dir + "/gone");
  // A failed open is not owed as a write, so health() is clear without any retry.
  EXPECT_FALSE(missing.health());
  fs::remove_all(dir + "/gone");
  Journal again(dir + "/gone/store.journal", 0);
  // The folder is missing again, so this journal starts without an open file.
  ASSERT_TRUE(again.open());
  // An append with no open file fails too, and that failure is owed.
  EXPECT_TRUE(again.append(1, {{"cs_a", "one"}}));
  fs::create_directory(dir + "/gone");
  // A write failed meanwhile: it is owed until one goes through.
  EXPECT_TRUE(again.health());
  // Once the folder exists the next append succeeds, so append opens the file itself when it is
  // not open yet. The owed fault then clears.
  EXPECT_FALSE(again.append(2, {{"cs_a", "two"}}));
  EXPECT_FALSE(again.health());

  // A folder at the journal's path makes open fail.
  fs::create_directory(path);
  Journal folder(path, 0);
  EXPECT_TRUE(folder.open());
}

TEST_F(JournalTest, LittleRoomLeftIsAWarningAndTheWriteCountsAsSaved) {
  // A room threshold of all ones is more than any disk has free, so every check warns.
  Journal j(path, ~std::uint64_t(0));
  ASSERT_FALSE(j.open());
  EXPECT_FALSE(j.append(1, {{"cs_a", "one"}}));
  EXPECT_FALSE(j.health());
  // room() reports free space below the threshold as a warning of its own, apart from health().
  auto w = j.room();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->reason, "little room left on the disk");
  EXPECT_NE(w->detail.find("KiB left on the disk of " + dir), std::string::npos);
  // The bytes are what the words say, for the status line to show without reading them.
  EXPECT_EQ(w->detail.rfind(std::to_string(w->bytes / 1024) + " KiB left", 0), 0u);
  // With a threshold of 1 byte, a disk with room left gives no warning, and room() answers without
  // open().
  Journal roomy(path, 1);
  EXPECT_FALSE(roomy.room());
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_a=one@1"}));
}

TEST_F(JournalTest, RepeatedWritesOfTheSameKeysKeepTheFileSmall) {
  Journal j(path, 0);
  ASSERT_FALSE(j.open());
  // 200 writes of about 50 KB each would append about 10 MB. The file must stay under 3 MiB, so
  // replaced records are dropped during the writes.
  const std::string ledger(50000, 'h');
  for (std::uint64_t s = 1; s <= 200; ++s)
    ASSERT_FALSE(j.append(s, {{"cs_alertHistory", ledger + std::to_string(s)}, {"cs_seenAlerts", std::to_string(s)}}));
  EXPECT_LT(fs::file_size(path), 3u << 20);
  // No .new file is left behind after the writes.
  EXPECT_FALSE(fs::exists(path + ".new"));
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_alertHistory=" + ledger + "200@200", "cs_seenAlerts=200@200"}));
}

// ---- the journal's own thread ---------------------------------------------------------------

namespace {

// Holds the journal's syncs until opened.
class Gate {
 public:
  // Called from the sync hook on the worker thread: counts the entry, wakes wait_entered, then
  // blocks until open(). Once opened, later passes go straight through.
  void pass() {
    std::unique_lock l(m_);
    ++entered_;
    cv_.notify_all();
    cv_.wait(l, [&] { return open_; });
  }
  // Tells the test the worker is inside its n-th sync, so the writes it puts next must wait for a
  // later one.
  void wait_entered(int n) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return entered_ >= n; });
  }
  void open() {
    std::lock_guard l(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool open_ = false;
};

// The answers, in the order they came.
class Answers {
 public:
  // Makes a callback that records name with ok or fault, depending on whether the status carries a
  // fault. It captures this, so the Answers must outlive the worker's last answer.
  JournalWorker::Answer as(std::string name) {
    return [this, name](const JournalStatus& st) {
      std::lock_guard l(m_);
      got_.push_back(name + (st.fault ? " fault" : " ok"));
      cv_.notify_all();
    };
  }
  // Blocks until at least n answers came, then returns a copy of all of them.
  std::vector<std::string> wait(std::size_t n) {
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::string> got_;
};

// Each number gets its own key cs_k<seq>, so no write replaces another and every one is read back.
JournalWrite write(std::uint64_t seq, std::string value) { return {seq, {{"cs_k" + std::to_string(seq), std::move(value)}}}; }

}  // namespace

TEST_F(JournalTest, WritesThatArriveDuringASyncGoToTheDiskTogetherAndAreAnsweredInOrder) {
  auto owned = std::make_unique<Journal>(path, 0);
  ASSERT_FALSE(owned->open());
  Gate gate;
  // The hook runs on each sync, so the worker thread blocks in gate.pass() until the test opens
  // the gate.
  owned->set_sync_hook([&] { gate.pass(); });
  Answers answers;
  {
    JournalWorker w(std::move(owned));
    const auto syncs = w.syncs();
    w.put(write(1, "a"), answers.as("put 1"));
    gate.wait_entered(1);
    // The first write is on its sync; these wait for the next one.
    for (std::uint64_t s = 2; s <= 5; ++s) w.put(write(s, "b"), answers.as("put " + std::to_string(s)));
    // The health check is answered after the four puts ahead of it and before put 6, which then
    // needs a sync of its own.
    w.health(answers.as("health"));
    w.put(write(6, "c"), answers.as("put 6"));
    gate.open();
    EXPECT_EQ(answers.wait(7), (std::vector<std::string>{"put 1 ok", "put 2 ok", "put 3 ok", "put 4 ok", "put 5 ok",
                                                         "health ok", "put 6 ok"}));
    // One for the first write, one for the four, one for the write after the check.
    EXPECT_EQ(w.syncs(), syncs + 3);
    EXPECT_EQ(w.records_written(), 6u);
  }
  EXPECT_EQ(reread().size(), 6u);
}

TEST_F(JournalTest, AFailedGroupAnswersEachOfItsWritesWithTheFaultAndLeavesNothingOfIt) {
  auto owned = std::make_unique<Journal>(path, 0);
  ASSERT_FALSE(owned->open());
  Gate gate;
  owned->set_sync_hook([&] { gate.pass(); });
  Answers answers;
  {
    JournalWorker w(std::move(owned));
    w.put(write(1, "a"), answers.as("put 1"));
    gate.wait_entered(1);
    // Measured while the first sync is held, so record 1 is already in the file.
    const auto after_first = fs::file_size(path);
    for (std::uint64_t s = 2; s <= 4; ++s) w.put(write(s, std::string(3000, 'x')), answers.as("put " + std::to_string(s)));
    {
      // 4000 bytes of room cannot take three 3000-byte values, so the group of puts 2 to 4 fails.
      // The cap is lifted only after all four answers came.
      SizeCap cap(after_first + 4000);
      gate.open();
      answers.wait(4);
    }
    // health reports the group's fault until put 5 goes through.
    w.health(answers.as("health"));
    w.put(write(5, "e"), answers.as("put 5"));
    w.health(answers.as("health"));
    EXPECT_EQ(answers.wait(7), (std::vector<std::string>{"put 1 ok", "put 2 fault", "put 3 fault", "put 4 fault",
                                                         "health fault", "put 5 ok", "health ok"}));
  }
  // Nothing of puts 2 to 4 remains on disk.
  EXPECT_EQ(reread(), (std::vector<std::string>{"cs_k1=a@1", "cs_k5=e@5"}));
}

TEST_F(JournalTest, FinishingSyncsWhatWasAskedAndGivesUpOnAHungDiskAfterItsBound) {
  Answers answers;
  {
    auto owned = std::make_unique<Journal>(path, 0);
    ASSERT_FALSE(owned->open());
    JournalWorker w(std::move(owned));
    for (std::uint64_t s = 1; s <= 3; ++s) w.put(write(s, "a"), answers.as("put " + std::to_string(s)));
    // finish returns true when everything asked before it was synced within the bound.
    EXPECT_TRUE(w.finish(std::chrono::hours(1)));
    EXPECT_EQ(answers.wait(3).size(), 3u);
    // A put after finish is answered with a fault and is not written.
    w.put(write(4, "late"), answers.as("put 4"));
    EXPECT_EQ(answers.wait(4).back(), "put 4 fault");
  }
  EXPECT_EQ(reread().size(), 3u);

  Gate gate;
  Answers held;
  auto owned = std::make_unique<Journal>(path, 0);
  ASSERT_FALSE(owned->open());
  owned->set_sync_hook([&] { gate.pass(); });
  {
    JournalWorker w(std::move(owned));
    w.put(write(5, "b"), held.as("put 5"));
    gate.wait_entered(1);
    // The sync is held, so finish gives up after 50 ms and returns false. The worker's destructor
    // then returns while its thread is still blocked in the gate.
    EXPECT_FALSE(w.finish(std::chrono::milliseconds(50)));
  }
  // Left to itself, the thread still ends its write once the disk answers.
  gate.open();
  // gate and held stay alive until the thread's answer arrives, because the test waits for it
  // here.
  EXPECT_EQ(held.wait(1), std::vector<std::string>{"put 5 ok"});
}
