#include <gtest/gtest.h>

#include "recovery.hpp"

using namespace kestrova;

TEST(ReloadBackoff, GrowsWhileTheRendererKeepsEndingAndStartsAfreshAfterACalmRun) {
  ReloadBackoff b({1000, 8000, 60000});
  std::int64_t t = 0;
  std::vector<std::int64_t> delays;
  // Each failure comes 5 s after the reload before it.
  for (int i = 0; i < 6; ++i) {
    std::int64_t d = b.next_delay(t);
    delays.push_back(d);
    t += d + 5000;
  }
  EXPECT_EQ(delays, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 8000, 8000}));
  // The page then ran for longer than the calm time: the next failure waits the least again.
  t += 60000;
  EXPECT_EQ(b.next_delay(t), 1000);
  EXPECT_EQ(b.repeats(), 0);
}

TEST(ReloadBackoff, TheCeilingHoldsHoweverLongItKeepsFailing) {
  ReloadBackoff b;
  std::int64_t t = 0, d = 0;
  for (int i = 0; i < 200; ++i) t += (d = b.next_delay(t)) + 10;
  EXPECT_EQ(d, 60000);
}
