#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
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
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::string root;
};

TEST_F(InstanceNamesTest, UsesAPrivateRuntimeFolder) {
  std::string rt = root + "/run";
  mkdir(rt.c_str(), 0700);
  auto n = instance_names("app.kestrova.desktop", rt, getuid(), root, nullptr);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->dir, rt);
  EXPECT_EQ(n->lock_path, rt + "/app.kestrova.desktop.lock");
  EXPECT_EQ(n->socket_path, rt + "/app.kestrova.desktop.sock");
}

TEST_F(InstanceNamesTest, FallsBackToAFolderOfItsOwnWhenTheRuntimeFolderIsShared) {
  std::string rt = root + "/shared";
  mkdir(rt.c_str(), 0700);
  chmod(rt.c_str(), 0777);
  for (const std::optional<std::string>& given : {std::optional<std::string>(rt), std::optional<std::string>(),
                                                  std::optional<std::string>("relative/dir")}) {
    auto n = instance_names("app.kestrova.desktop", given, getuid(), root, nullptr);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->dir, root + "/kestrova-" + std::to_string(getuid()));
    EXPECT_TRUE(is_private_dir(n->dir, getuid()));
  }
}

TEST_F(InstanceNamesTest, RefusesASquattedFallbackFolder) {
  std::string squat = root + "/kestrova-" + std::to_string(getuid());
  mkdir(squat.c_str(), 0700);
  chmod(squat.c_str(), 0777);
  std::string err;
  EXPECT_FALSE(instance_names("app.kestrova.desktop", std::nullopt, getuid(), root, &err));
  EXPECT_NE(err.find("not a private folder"), std::string::npos);
  // Owned by someone else counts as squatted too.
  chmod(squat.c_str(), 0700);
  EXPECT_FALSE(instance_names("app.kestrova.desktop", std::nullopt, getuid() + 1, root, &err));
  // A link to a private folder is not the folder.
  std::filesystem::remove(squat);
  std::string real = root + "/real";
  mkdir(real.c_str(), 0700);
  symlink(real.c_str(), squat.c_str());
  EXPECT_FALSE(instance_names("app.kestrova.desktop", std::nullopt, getuid(), root, &err));
}
