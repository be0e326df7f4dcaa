/*
 * Carries parsed games from the worker thread to the delegate on the interface thread. Parse runs
 * the parser with an adapter on its stack; for each game the adapter checks the token, blanks text
 * that is not valid UTF-8 and posts a task. That task checks the token again and looks up the
 * delegate only when it runs. The links back to the bridge and delegate are weak, so a queued task
 * finds them gone instead of prolonging their lives between tasks.
 */
#include "apps/gamelist_plugin/steam_parser_bridge.h"

namespace gamelist {

ParserBridgeDelegate::~ParserBridgeDelegate() = default;

std::string ValidUtf8OrEmpty(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = s[i];
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return {};
    }
    // Tested before the continuation bytes are read: for "a\xc3", i is 1 and len is 2, which
    // passes the end at 2.
    if (i + len > n) return {};
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return {};
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by sequence length. C0 AF decodes to 0x2F, below the two-byte minimum 0x80;
    // ED A0 80 gives 0xD800, a surrogate; F4 90 80 80 gives 0x110000, past the limit.
    if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return {};
    i += len;
  }
  return text;
}

SteamParserBridge::SteamParserBridge(std::shared_ptr<toolkit::TaskRunner> ui_task_runner,
                                     std::string image_server)
    : parser_(std::move(image_server)), ui_task_runner_(std::move(ui_task_runner)) {}

void SteamParserBridge::Parse(const std::string& steam_folder,
                              std::shared_ptr<const ScanCancelToken> token) {
  // The bridge must be owned by a shared_ptr: otherwise weak_from_this() is empty and OnParsed
  // drops each game.
  ParserObserverAdapter observer(weak_from_this(), std::move(token));
  parser_.Parse(steam_folder, &observer);
}

void SteamParserBridge::Cancel() { parser_.Cancel(); }

void SteamParserBridge::set_delegate(std::weak_ptr<ParserBridgeDelegate> delegate) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegate_ = std::move(delegate);
}

std::weak_ptr<ParserBridgeDelegate> SteamParserBridge::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_;
}

ParserObserverAdapter::ParserObserverAdapter(std::weak_ptr<SteamParserBridge> bridge,
                                             std::shared_ptr<const ScanCancelToken> token)
    : bridge_(std::move(bridge)), token_(std::move(token)) {}

void ParserObserverAdapter::OnParsed(ParsedApp app) {
  auto bridge = bridge_.lock();
  if (!bridge) return;
  if (token_ && token_->cancelled) {
    // The scan was cancelled before this parse began: end it here.
    bridge->Cancel();
    return;
  }
  // Each field is checked on its own, so a game whose name is not valid UTF-8 is still posted,
  // with an empty name.
  ParsedApp text{ValidUtf8OrEmpty(app.id), ValidUtf8OrEmpty(app.name), ValidUtf8OrEmpty(app.cmd),
                 ValidUtf8OrEmpty(app.store), ValidUtf8OrEmpty(app.icon_url)};
  std::weak_ptr<SteamParserBridge> weak = bridge;
  bridge->ui_task_runner().PostTask([weak, token = token_, text = std::move(text)] {
    auto bridge = weak.lock();
    if (!bridge || (token && token->cancelled)) return;
    // delegate() releases the mutex before the call is made, so the delegate may call set_delegate
    // from inside OnAppParsed.
    if (auto delegate = bridge->delegate().lock()) {
      delegate->OnAppParsed(text.id, text.name, text.cmd, text.store, text.icon_url);
    }
  });
}

}  // namespace gamelist
