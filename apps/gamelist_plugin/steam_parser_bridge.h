// The bridge between the plug-in and the Steam parser: runs a parse on the
// caller's (worker) thread and hands each game found to its delegate on the
// interface thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "apps/gamelist_plugin/steam_parser.h"
#include "platform/toolkit/task_runner.h"

namespace gamelist {

// Set once the scan that holds it is cancelled; every scan has its own.
struct ScanCancelToken {
  std::atomic<bool> cancelled{false};
};

class ParserBridgeDelegate {
 public:
  virtual ~ParserBridgeDelegate();
  // Interface thread.
  virtual void OnAppParsed(const std::string& id, const std::string& name, const std::string& cmd,
                           const std::string& store, const std::string& icon_url) = 0;
};

class SteamParserBridge : public std::enable_shared_from_this<SteamParserBridge> {
 public:
  explicit SteamParserBridge(std::shared_ptr<toolkit::TaskRunner> ui_task_runner,
                             std::string image_server = SteamImageServer());

  // Worker thread; returns when the parse has ended. Games found reach the
  // delegate through the interface thread's queue, unless `token` has been
  // cancelled by the time they would be reported or delivered.
  void Parse(const std::string& steam_folder, std::shared_ptr<const ScanCancelToken> token);
  // Any thread.
  void Cancel();

  void set_delegate(std::weak_ptr<ParserBridgeDelegate> delegate);
  std::weak_ptr<ParserBridgeDelegate> delegate() const;
  toolkit::TaskRunner& ui_task_runner() { return *ui_task_runner_; }

 private:
  SteamParser parser_;
  std::shared_ptr<toolkit::TaskRunner> ui_task_runner_;
  mutable std::mutex mutex_;
  std::weak_ptr<ParserBridgeDelegate> delegate_;
};

// The parser's observer for one parse.
class ParserObserverAdapter : public ParserObserver {
 public:
  ParserObserverAdapter(std::weak_ptr<SteamParserBridge> bridge,
                        std::shared_ptr<const ScanCancelToken> token);
  void OnParsed(ParsedApp app) override;

 private:
  std::weak_ptr<SteamParserBridge> bridge_;
  std::shared_ptr<const ScanCancelToken> token_;
};

// `text` when it is valid UTF-8, else the empty string.
std::string ValidUtf8OrEmpty(const std::string& text);

}  // namespace gamelist
