// Opens an address in the user's default browser.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

class UrlLauncher {
 public:
  virtual ~UrlLauncher() = default;
  // Hands `url` to the system's handler and returns at once (the browser is
  // not waited for). Answers the error, or none when the handler started.
  // Only http and https addresses are opened.
  virtual std::optional<std::string> launch(const std::string& url) = 0;
};

// xdg-open, started with posix_spawnp with the address as its one argument
// (never through a shell), standard input from /dev/null and no other
// descriptor of this process; the child is reaped on a detached thread.
std::shared_ptr<UrlLauncher> CreateUrlLauncher();

// Whether `url` may be handed to the browser: an http or https address
// without control characters or white space.
std::optional<std::string> CheckLaunchableUrl(const std::string& url);

// Records each address instead of opening it, then calls the optional
// handler (a test's "browser"). Any thread.
class RecordingUrlLauncher : public UrlLauncher {
 public:
  using Handler = std::function<void(const std::string& url)>;
  explicit RecordingUrlLauncher(Handler handler = nullptr) : handler_(std::move(handler)) {}

  std::optional<std::string> launch(const std::string& url) override;

  std::vector<std::string> launched() const;
  void setHandler(Handler handler);
  // Makes every launch fail with this message (none: succeed).
  void failWith(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<std::string> launched_;
  std::optional<std::string> error_;
};

}  // namespace velmora::platform
