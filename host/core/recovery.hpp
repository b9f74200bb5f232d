#pragma once
#include <cstdint>

namespace kestrova {

// The wait before the page is loaded again after its renderer ended. A renderer that ends
// again soon after a reload (a page that runs out of memory at every start) waits twice as
// long each time, up to a ceiling; one that ran calmly for a while starts afresh.
class ReloadBackoff {
 public:
  struct Policy {
    std::int64_t first_ms = 1000;
    std::int64_t max_ms = 60000;
    std::int64_t calm_ms = 120000;
  };
  ReloadBackoff() = default;
  explicit ReloadBackoff(Policy p) : p_(p) {}

  // The renderer ended at now_ms: how long to wait before the reload.
  std::int64_t next_delay(std::int64_t now_ms);
  int repeats() const { return repeats_; }

 private:
  Policy p_;
  int repeats_ = 0;
  bool reloaded_ = false;
  std::int64_t reload_at_ = 0;
};

}  // namespace kestrova
