// Shared by the update tests: a manual UI loop that the real HTTP clients
// post to, and feed texts.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "common_code/src/version_checker/update_check.h"
#include "platform/state/executor.h"
#include "tests/support/common/test_common.h"

namespace velmora::updates::testing {

// Stands in for the UI thread: posted tasks wait in the executor and run only when a test pumps
// it, so a test decides when callbacks happen. Posters capture this object, which must therefore
// outlive whatever holds one.
class UiLoop {
 public:
  Poster poster() {
    return [this](std::function<void()> task) { executor_.post(std::move(task)); };
  }
  // Runs the loop until `done` holds.
  bool pumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    return velmora::test::WaitUntil(
        [&] {
          // Queued tasks run before the condition is tested, so `done` sees their effects in the
          // same round.
          executor_.runUntilIdle();
          return done();
        },
        timeout);
  }
  state::ManualExecutor& executor() { return executor_; }

 private:
  state::ManualExecutor executor_;
};

// Builds a feed with the given Linux entry; keys in `extra` are added to it or replace its own.
inline std::string FeedText(const std::string& latest, const std::string& minimum,
                            const std::string& url, nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json entry = {{"os", "linux"},
                          {"latest_version", latest},
                          {"minimum_required_version", minimum},
                          {"url", url}};
  entry.update(extra);
  // Placed first and with a far higher version, so a reader that ignores "os" would pick it and
  // fail the test.
  nlohmann::json mac = {{"os", "macos"},
                        {"latest_version", "99.0.0"},
                        {"minimum_required_version", "99.0.0"},
                        {"url", "https://download.velmora.com/Velmora.pkg"}};
  return nlohmann::json{{"versions", {mac, entry}}}.dump();
}

}  // namespace velmora::updates::testing
