/*
 * Gives reload waits that double, up to max_ms, each time the renderer ends within calm_ms of the
 * previous reload, and that restart at first_ms otherwise.
 */
#include "recovery.hpp"

#include <algorithm>

namespace kestrova {

std::int64_t ReloadBackoff::next_delay(std::int64_t now_ms) {
  bool soon = reloaded_ && now_ms - reload_at_ < p_.calm_ms;
  repeats_ = soon ? repeats_ + 1 : 0;
  std::int64_t delay = p_.first_ms;
  for (int i = 0; i < repeats_ && delay < p_.max_ms; ++i) delay *= 2;
  delay = std::min(delay, p_.max_ms);
  reloaded_ = true;
  reload_at_ = now_ms + delay;
  return delay;
}

}  // namespace kestrova
