/*
 * Flips the refreshing flag, signalling only when the value really changes, and logs what a reload
 * threw while being started.
 */
#include "common_code/src/widgets/pull_refresh.h"

#include "platform/state/named_logger.h"

namespace velmora::widgets {

void PullRefresh::set(bool on) {
  if (on == refreshing_) return;
  refreshing_ = on;
  emit changed();
}

void PullRefresh::failed(const std::string& what) {
  state::namedLogger("PullRefresh")->info("Refresh failed: {}", what);
}

}  // namespace velmora::widgets
