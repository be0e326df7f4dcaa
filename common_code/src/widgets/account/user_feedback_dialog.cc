/*
 * Holds the feedback text and carries it through one send at a time. send() moves the state to
 * kSending and starts postFeedback(), whose outcome sets kSent or kFailed; a failed send can be
 * repeated with the same text. Length is counted in code points both for the limit and for the
 * counter. The callback from setOnChanged() runs after each change of text or state.
 */
#include "common_code/src/widgets/account/user_feedback_dialog.h"

#include <algorithm>
#include <cctype>

#include <stdexcept>

#include "common_code/src/api/client_provider/api_notifier.h"
#include "common_code/src/api/models/enums.h"
#include "platform/window_x11/workspace.h"
#include "platform/state/named_logger.h"

namespace velmora::widgets {
namespace {

// UTF-8 bytes of the form 10xxxxxx continue a character, so counting the other bytes counts code
// points: the four bytes of an emoji count as 1.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The suggestion as it is sent: this client runs on Linux.
api::Suggestion Body(std::string text) {
  return api::Suggestion{.suggestion = std::move(text), .clientOs = api::OperatingSystem::linux};
}

}  // namespace

std::size_t CountCharacters(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += IsContinuation(c) ? 0 : 1;
  return n;
}

// The suggestion is taken by value because the coroutine still needs it after its first
// suspension, when a caller's string could be gone.
state::Task<bool> postFeedback(state::ProviderContainer& container, std::string suggestion) {
  auto logger = state::namedLogger("FeedbackDialog");
  std::shared_ptr<api::Openapi> client = co_await container.readFuture(api::apiProvider);
  if (!client) throw std::runtime_error("API not set");
  // The reply of any status, or none when the request itself failed.
  using Reply = std::optional<api::Response<api::StatusResponse>>;
  // Turns the client's callback into something the coroutine can await.
  state::Completer<Reply> done;
  client->suggestionsPost(Body(std::move(suggestion)),
                          [done](api::ApiResult<api::Response<api::StatusResponse>> result) {
                            done.Complete(result.ok() ? Reply(std::move(result).value()) : Reply());
                          });
  const Reply reply = co_await done.task();
  if (!reply) throw std::runtime_error("Suggestion post failed not set");
  // A 204 succeeds; a 500 is logged and throws. The task never yields false, so callers need only
  // check for failure.
  if (reply->statusCode >= 200 && reply->statusCode <= 299) co_return true;
  logger->error("Failed to post suggestion: {}", reply->statusCode);
  throw std::runtime_error("Suggestion post failed not set");
}

UserFeedbackDialog::UserFeedbackDialog(state::ProviderContainer& container, Options options)
    : container_(container), options_(std::move(options)),
      alive_(std::make_shared<UserFeedbackDialog*>(this)) {
  if (!options_.openMail) {
    options_.openMail = [](const std::string& url) {
      return window_x11::Workspace::Shared()->OpenURL(url);
    };
  }
}

// Empties the slot shared with pending sends, so even a continuation that has already locked it
// finds null.
UserFeedbackDialog::~UserFeedbackDialog() { *alive_ = nullptr; }

void UserFeedbackDialog::setText(std::string text) {
  if (CountCharacters(text) > kFeedbackMaxLength) {
    std::size_t n = 0, i = 0;
    for (; i < text.size(); ++i) {
      // Stops at the first byte of character 1001, so no character is split: 999 letters, an emoji
      // and "Q" are cut to 1003 bytes.
      if (!IsContinuation(static_cast<unsigned char>(text[i])) && n++ == kFeedbackMaxLength) break;
    }
    text.resize(i);
  }
  if (text == text_) return;
  text_ = std::move(text);
  if (on_changed_) on_changed_();
}

std::string UserFeedbackDialog::counterText() const {
  return std::to_string(CountCharacters(text_)) + "/" + std::to_string(kFeedbackMaxLength);
}

bool UserFeedbackDialog::sendEnabled() const {
  // The cast matters: isspace() is undefined for negative char values, which UTF-8 bytes can be.
  return std::any_of(text_.begin(), text_.end(),
                     [](char c) { return !std::isspace(static_cast<unsigned char>(c)); });
}

void UserFeedbackDialog::send() {
  // kFailed passes, which allows the retry.
  if (state_ == State::kSending || state_ == State::kSent || !sendEnabled()) return;
  // Set before the post starts, so a second click returns at the check above.
  state_ = State::kSending;
  if (on_changed_) on_changed_();
  std::weak_ptr<UserFeedbackDialog*> alive = alive_;
  // Passes a copy; text_ stays for a retry.
  postFeedback(container_, text_).then([alive](const state::Task<bool>& task) {
    auto self = alive.lock();
    if (!self || !*self) return;
    UserFeedbackDialog& dialog = **self;
    dialog.state_ = task.failed() ? State::kFailed : State::kSent;
    if (dialog.on_changed_) dialog.on_changed_();
  });
}

void UserFeedbackDialog::openSupportEmail() {
  // The address is our own constant; the opener reports whether it could
  // start, and nothing is shown either way.
  options_.openMail(std::string("mailto:") + kSupportEmail);
}

}  // namespace velmora::widgets
