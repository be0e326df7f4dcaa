// The update check: fetches the feed once per process and says whether to
// offer an update, and whether the offer can be put aside.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common_code/src/api/service/http_transport.h"
#include "platform/state/task.h"

namespace velmora::updates {

struct UpdateOffer {
  // The running version is below the feed's minimum: the offer cannot be
  // put aside except by closing the app.
  bool forced = false;
  std::string version;  // the feed's latest version, already read as a Version
  std::string url;      // empty when the feed gives none
  std::optional<std::string> sha256;
  std::optional<std::uint64_t> size;
  bool operator==(const UpdateOffer&) const = default;
};

struct UpdateCheckOptions {
  std::string hostUrl;         // empty: UpdateHostUrl()
  std::string currentVersion;  // empty: AppVersion()
  std::string platform;        // empty: kFeedPlatform
  std::optional<api::TransportOptions> transport;  // none: UpdateTransportOptions()
};

// Delivers a task to the UI loop from any thread (a container's poster()).
using Poster = std::function<void(std::function<void()>)>;

// UI loop. Fetches "<host>/updates.json" and compares this platform's entry
// with the running version. Never fails: no offer when the app is up to
// date and when anything goes wrong (no connection, a status other than
// 200, a body that is not a JSON object, no entry for this platform, a
// version that cannot be read, a minimum above the latest); the reason is
// logged on "UpdateCheck", the user sees nothing. (Only a poster that drops
// the reply, as a container that has gone does, leaves the task broken.)
state::Task<std::optional<UpdateOffer>> checkForUpdates(Poster poster,
                                                        UpdateCheckOptions options = {});

// True the first time it is called in a process, false afterwards: the
// check runs once per process. Any thread.
bool claimUpdateCheck();
// Tests only: lets the next claimUpdateCheck() answer true again.
void resetUpdateCheckClaim();

}  // namespace velmora::updates
