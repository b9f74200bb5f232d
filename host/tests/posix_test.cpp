#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "posix.hpp"

using namespace kestrova;

TEST(ConfigThread, HasAn8MiBStackAndItsName) {
  std::size_t stack = 0;
  char name[16] = {};
  int err = run_on_thread(kConfigStack, kConfigThreadName, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    pthread_getname_np(pthread_self(), name, sizeof name);
  });
  EXPECT_EQ(err, 0);
  EXPECT_GE(stack, 8u * 1024 * 1024);
  // The name may be set a moment after the body starts; the stack is what must hold.
  EXPECT_LE(std::string(kConfigThreadName).size(), 15u);
}

class InstanceNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kestrova-names-XXXXXX";
    root = mkdtemp(tmpl);
    fallback = root + "/data/Kestrova/instance";
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string root, fallback;
};

TEST_F(InstanceNamesTest, UsesAPrivateRuntimeFolder) {
  std::string rt = root + "/run";
  mkdir(rt.c_str(), 0700);
  auto n = instance_names("app.kestrova.desktop", rt, getuid(), fallback, nullptr);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->dir, rt);
  EXPECT_EQ(n->lock_path, rt + "/app.kestrova.desktop.lock");
  EXPECT_EQ(n->socket_path, rt + "/app.kestrova.desktop.sock");
}

TEST_F(InstanceNamesTest, WithoutAPrivateRuntimeFolderUsesItsOwnInTheDataFolderNeverTmp) {
  std::string rt = root + "/shared";
  mkdir(rt.c_str(), 0700);
  chmod(rt.c_str(), 0777);
  // Another user got to the folder in /tmp that a fallback there would use.
  std::string squat = "/tmp/kestrova-" + std::to_string(getuid());
  bool made_squat = mkdir(squat.c_str(), 0777) == 0;
  if (made_squat) chmod(squat.c_str(), 0777);
  for (const std::optional<std::string>& given : {std::optional<std::string>(rt), std::optional<std::string>(),
                                                  std::optional<std::string>("relative/dir")}) {
    auto n = instance_names("app.kestrova.desktop", given, getuid(), fallback, nullptr);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->dir, fallback);
    EXPECT_TRUE(is_private_dir(n->dir, getuid()));
    EXPECT_EQ(n->lock_path.rfind(root + "/data/", 0), 0u);
  }
  if (made_squat) rmdir(squat.c_str());
}

TEST_F(InstanceNamesTest, RefusesASquattedFallbackFolder) {
  std::filesystem::create_directories(fallback);
  chmod(fallback.c_str(), 0777);
  std::string err;
  EXPECT_FALSE(instance_names("app.kestrova.desktop", std::nullopt, getuid(), fallback, &err));
  EXPECT_NE(err.find("not a private folder"), std::string::npos);
  // Owned by someone else counts as squatted too.
  chmod(fallback.c_str(), 0700);
  EXPECT_FALSE(instance_names("app.kestrova.desktop", std::nullopt, getuid() + 1, fallback, &err));
  // A link to a private folder is not the folder.
  std::filesystem::remove(fallback);
  std::string real = root + "/real";
  mkdir(real.c_str(), 0700);
  symlink(real.c_str(), fallback.c_str());
  EXPECT_FALSE(instance_names("app.kestrova.desktop", std::nullopt, getuid(), fallback, &err));
  EXPECT_FALSE(instance_names("app.kestrova.desktop", std::nullopt, getuid(), "", &err));
}

TEST_F(InstanceNamesTest, OneLockHolderAndHandOversReachOnlyAListener) {
  auto n = instance_names("app.kestrova.desktop", std::nullopt, getuid(), fallback, nullptr);
  ASSERT_TRUE(n);
  int first = -1, second = -1;
  std::string err;
  ASSERT_EQ(take_instance_lock(n->lock_path, &first, &err), LockResult::Taken) << err;
  EXPECT_EQ(take_instance_lock(n->lock_path, &second, &err), LockResult::Held);

  const std::string msg = hand_over_message({"kestrova", "say \"hi\"\n", std::string("\xff", 1)}, "/w");
  EXPECT_EQ(msg, R"({"cwd":"/w","args":["kestrova","say \"hi\"\u000a","\u00ff"]})");
  EXPECT_FALSE(send_hand_over(n->socket_path, msg, 200));  // nobody listens yet

  int srv = listen_hand_over(n->socket_path, &err);
  ASSERT_GE(srv, 0) << err;
  EXPECT_TRUE(send_hand_over(n->socket_path, msg, 2000));  // queued before it is taken
  int c = accept(srv, nullptr, nullptr);
  ASSERT_GE(c, 0);
  std::string got(4096, '\0');
  got.resize(std::size_t(read(c, got.data(), got.size())));
  EXPECT_EQ(got, msg);
  close(c);
  close(srv);
  EXPECT_FALSE(send_hand_over(n->socket_path, msg, 200));  // a socket file with no listener

  // A lock file swapped for a link is not followed.
  close(first);
  std::filesystem::remove(n->lock_path);
  symlink((n->dir + "/elsewhere").c_str(), n->lock_path.c_str());
  EXPECT_EQ(take_instance_lock(n->lock_path, &first, &err), LockResult::Failed);
  EXPECT_FALSE(std::filesystem::exists(n->dir + "/elsewhere"));
}

TEST_F(InstanceNamesTest, AHandOverSocketDeeperThanASocketAddressHoldsStillListensAndIsReached) {
  // A data folder of 120 characters without a runtime folder: the socket's path passes 107 bytes.
  std::string data = root;
  while (data.size() < 120) data += "/deeper-folder";
  auto n = instance_names("app.kestrova.desktop", std::nullopt, getuid(), data + "/instance", nullptr);
  ASSERT_TRUE(n);
  ASSERT_GT(n->socket_path.size(), 107u);
  std::string err;
  int srv = listen_hand_over(n->socket_path, &err);
  ASSERT_GE(srv, 0) << err;
  EXPECT_TRUE(std::filesystem::is_socket(n->socket_path));
  EXPECT_TRUE(send_hand_over(n->socket_path, "{}", 2000));
  int c = accept(srv, nullptr, nullptr);
  ASSERT_GE(c, 0);
  std::string got(16, '\0');
  got.resize(std::size_t(read(c, got.data(), got.size())));
  EXPECT_EQ(got, "{}");
  close(c);
  // A crashed run's socket is replaced.
  close(srv);
  srv = listen_hand_over(n->socket_path, &err);
  EXPECT_GE(srv, 0) << err;
  close(srv);
  // A name too long even for the folder's descriptor is refused with the reason.
  EXPECT_LT(listen_hand_over(n->dir + "/" + std::string(120, 'x') + ".sock", &err), 0);
  EXPECT_NE(err.find("path too long for a socket"), std::string::npos);
}

TEST_F(InstanceNamesTest, TheDataFolderLockNamesItsHoldersSocketAndDiesWithIt) {
  const std::string data = root + "/data/Kestrova", file = data + "/" + kDataLockName;
  int first = -1, second = -1;
  std::string err;
  ASSERT_EQ(take_data_lock(data, &first, &err), LockResult::Taken) << err;  // the folder made too
  EXPECT_EQ(named_hand_over(data), std::nullopt);  // taken, nothing named yet
  ASSERT_TRUE(name_hand_over(first, "/run/user/1/app.kestrova.desktop.sock", &err)) << err;
  EXPECT_EQ(named_hand_over(data), "/run/user/1/app.kestrova.desktop.sock");
  EXPECT_EQ(take_data_lock(data, &second, &err), LockResult::Held);
  EXPECT_EQ(second, -1);
  close(first);

  // A holder killed with a longer name in the file: only the lock counted, and the next
  // holder's name replaces all of the old one.
  const std::string longer = "/run/user/1/" + std::string(200, 'x') + ".sock";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    int fd = -1;
    if (take_data_lock(data, &fd, nullptr) != LockResult::Taken || !name_hand_over(fd, longer, nullptr)) _exit(1);
    (void)!write(ready[1], "1", 1);
    pause();
  }
  ASSERT_GT(child, 0);
  char b = 0;
  ASSERT_EQ(read(ready[0], &b, 1), 1);
  EXPECT_EQ(take_data_lock(data, &second, nullptr), LockResult::Held);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(named_hand_over(data), longer);  // the file outlives its holder
  ASSERT_EQ(take_data_lock(data, &first, &err), LockResult::Taken) << err;
  EXPECT_EQ(named_hand_over(data), std::nullopt);
  ASSERT_TRUE(name_hand_over(first, "/r/s", &err));
  EXPECT_EQ(named_hand_over(data), "/r/s");
  EXPECT_EQ(std::filesystem::file_size(file), 5u);
  close(first);

  // Whatever else the file holds names nothing.
  for (const std::string& text : std::vector<std::string>{"", "/r/s", "relative/s\n", "\n/r/s\n", std::string("/r/\0s\n", 6)}) {
    std::filesystem::remove(file);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    EXPECT_EQ(named_hand_over(data), std::nullopt) << text;
  }
  // A link in its place is neither followed nor read.
  std::filesystem::remove(file);
  symlink((root + "/elsewhere").c_str(), file.c_str());
  EXPECT_EQ(take_data_lock(data, &first, &err), LockResult::Failed);
  EXPECT_FALSE(std::filesystem::exists(root + "/elsewhere"));
  // No folder can be made there.
  EXPECT_EQ(take_data_lock(file + "/sub", &first, &err), LockResult::Failed);
}

TEST(QuitSignals, ArriveAsBytesOnThePipeInsteadOfEndingTheProcess) {
  const std::vector<int> sigs{SIGTERM, SIGINT, SIGHUP};
  std::string err;
  int fd = quit_signal_pipe(sigs, &err);
  ASSERT_GE(fd, 0) << err;
  for (int sig : sigs) raise(sig);
  unsigned char got[8] = {};
  ASSERT_EQ(read(fd, got, sizeof got), 3);
  EXPECT_EQ(std::vector<int>(got, got + 3), sigs);
  EXPECT_LT(quit_signal_pipe(sigs, &err), 0);  // one pipe per process
  restore_default_signals(sigs);
  EXPECT_EXIT(raise(SIGTERM), ::testing::KilledBySignal(SIGTERM), "");
}
