// The feedback form: the user writes a suggestion and sends it to the
// backend's suggestions endpoint, which records it with the client's
// operating system. Its Qt Quick view binds to this. UI loop only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/state/container.h"
#include "platform/state/task.h"

namespace velmora::widgets {

inline constexpr char kFeedbackTitle[] = "How can we make Velmora better?";
inline constexpr char kFeedbackIntro[] =
    "Have an idea, suggestion, or something you'd like to see improved? Let us know! You can also "
    "contact us at ";
inline constexpr char kSupportEmail[] = "support@velmora.com";
inline constexpr char kFeedbackError[] =
    "An error occurred while posting your feedback. Please try again later.";
inline constexpr char kFeedbackThanks[] =
    "Your feedback has been successfully submitted. Thank you for helping us make things better.";
inline constexpr char kCancelLabel[] = "Cancel";
inline constexpr char kSendFeedbackButton[] = "Send feedback";
inline constexpr char kDoneLabel[] = "Done";
// Characters the field accepts.
inline constexpr int kFeedbackMaxLength = 1000;

// POST /suggestions with the text exactly as typed and this client's
// operating system. True for a status from 200 to 299; otherwise fails:
// "API not set" while nobody is signed in, "Suggestion post failed not set"
// for any other status (logged on "FeedbackDialog" with the status) and for
// a request that failed.
state::Task<bool> postFeedback(state::ProviderContainer& container, std::string suggestion);

class UserFeedbackDialog {
 public:
  enum class State { kNotSent, kSending, kFailed, kSent };

  struct Options {
    // Opens the "mailto:" link of the support address; none: xdg-open.
    std::function<bool(const std::string& url)> openMail;
  };

  UserFeedbackDialog(state::ProviderContainer& container, Options options = {});
  ~UserFeedbackDialog();

  State state() const { return state_; }
  // Called after every change of what the dialog shows.
  void setOnChanged(std::function<void()> f) { on_changed_ = std::move(f); }

  // The field's text; kept across failed sends. Longer text is cut at
  // kFeedbackMaxLength characters.
  const std::string& text() const { return text_; }
  void setText(std::string text);
  // "<characters>/1000".
  std::string counterText() const;

  bool formVisible() const { return state_ == State::kNotSent || state_ == State::kFailed; }
  bool progressVisible() const { return state_ == State::kSending; }
  bool errorVisible() const { return state_ == State::kFailed; }
  bool thanksVisible() const { return state_ == State::kSent; }
  bool cancelVisible() const { return formVisible(); }
  bool sendVisible() const { return formVisible(); }
  bool doneVisible() const { return state_ == State::kSent; }

  // Whether the field holds anything but blanks: "Send feedback" is
  // offered only then, since an empty suggestion tells nobody anything.
  bool sendEnabled() const;
  // "Send feedback": sends the field's text as typed; nothing while it is
  // empty or blank.
  void send();
  // The support address's link.
  void openSupportEmail();

 private:
  state::ProviderContainer& container_;
  Options options_;
  std::function<void()> on_changed_;
  State state_ = State::kNotSent;
  std::string text_;
  // Completions that arrive after the dialog has gone do nothing.
  std::shared_ptr<UserFeedbackDialog*> alive_;
};

// Characters (code points) of a UTF-8 text.
std::size_t CountCharacters(const std::string& text);

}  // namespace velmora::widgets
