/*
 * Asks the local user to allow or deny a connection and reports the answer to the observer.
 * ShowDialog cleans the name and posts to the main queue, where Present opens the alert and starts
 * a one-second countdown. A button, the end of the countdown and a missing display all lead to
 * TakeAnswer, which lets only the first answer for a Shown through. Callbacks hold weak pointers
 * to the dialog and its Shown, so they do nothing after either has gone.
 */
#include "remoting/src/remoting_impl/attended_dialog/attended_dialog_osx.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <mutex>
#include <utility>

namespace remoting {
namespace {

constexpr char kTitle[] = "Incoming remote connection";
constexpr char kDefaultName[] = "Workspace Member";

// Decodes one UTF-8 sequence at `at`; false for an invalid one.
bool DecodeUtf8(const std::string& text, size_t* at, char32_t* out) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  size_t length;
  char32_t code;
  if (lead < 0x80) {
    length = 1, code = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07;
  } else {
    return false;
  }
  // A sequence cut off by the end of the text is rejected before its missing bytes are read.
  if (*at + length > text.size()) return false;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) return false;
    code = (code << 6) | (byte(*at + i) & 0x3F);
  }
  // Smallest code point allowed for each length, indexed by `length`. It rejects overlong forms:
  // C0 80 decodes to 0, below the 0x80 that two bytes must reach. Surrogates and values above
  // 0x10FFFF are invalid too. `at` and `out` change only on success, so the caller must step past
  // a bad byte itself.
  static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMinimum[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return false;
  }
  *at += length;
  *out = code;
  return true;
}

// Expects a valid code point, as DecodeUtf8 delivers. U+20AC, for example, takes the three-byte
// branch and becomes E2 82 AC.
void AppendUtf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Characters that could hide or reorder what the local user reads.
bool Hidden(char32_t c) {
  // Covers control characters including newlines, so a name cannot add lines of its own to the
  // prompt, as well as zero-width characters, direction marks, embeddings and isolates, line and
  // paragraph separators and the byte order mark.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

struct AttendedDialogOSX::Shown {
  int64_t seconds_left = kCountdownSeconds;
  std::unique_ptr<window_x11::Timer> timer;
  std::unique_ptr<window_x11::Alert> alert;
  bool answered = false;
};

AttendedDialogOSX::AttendedDialogOSX(std::shared_ptr<window_x11::AlertSystem> alerts)
    : alerts_(alerts ? std::move(alerts) : window_x11::AlertSystem::Default()),
      self_(std::make_shared<AttendedDialogOSX*>(this)) {}

AttendedDialogOSX::~AttendedDialogOSX() {
  *self_ = nullptr;
  // Marking the dialog answered before closing it means that its destruction reports no result to
  // the observer.
  if (shown_) {
    shown_->answered = true;
    if (shown_->timer) shown_->timer->Invalidate();
    if (shown_->alert) shown_->alert->AbortModal();
  }
}

std::string AttendedDialogOSX::SanitizeMemberName(const std::string& name) {
  std::string out;
  size_t kept = 0;
  bool cut = false;
  for (size_t at = 0; at < name.size();) {
    char32_t code;
    if (!DecodeUtf8(name, &at, &code)) {
      // Only one byte is skipped, so decoding resumes at the next possible start: in E2 82 41 the
      // first two bytes are dropped one after the other and the "A" is kept.
      ++at;  // an invalid byte is dropped
      continue;
    }
    if (Hidden(code)) continue;
    if (code == U' ' && (out.empty() || out.back() == ' ')) continue;
    // The limit counts code points, not bytes, and is tested after the filters. A name of exactly
    // kMaxNameLength characters followed only by hidden ones therefore gets no ellipsis.
    if (kept == kMaxNameLength) {
      cut = true;
      break;
    }
    AppendUtf8(code, &out);
    ++kept;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (cut) out += "\u2026";
  // A name made up entirely of dropped characters ends up empty, and the prompt then shows the
  // default name instead of a blank.
  return out.empty() ? kDefaultName : out;
}

std::string AttendedDialogOSX::GetMessage(int64_t seconds_left) const {
  return "The following user requests to connect to this computer:\n\n" + member_name_ +
         "\n\nHint: This prompt is skipped when Connect Unattended " +
         "permission is enabled for this user.\n\n(auto-deny in " + std::to_string(seconds_left) +
         "s)";
}

void AttendedDialogOSX::ShowDialog(const std::string& member_name) {
  member_name_ = SanitizeMemberName(member_name);
  alerts_->PostToMain([self = std::weak_ptr<AttendedDialogOSX*>(self_)] {
    auto strong = self.lock();
    if (!strong || !*strong) return;
    AttendedDialogOSX* dialog = *strong;
    auto shown = std::make_shared<Shown>();
    dialog->shown_ = shown;
    dialog->Present(shown);
  });
}

void AttendedDialogOSX::Present(const std::shared_ptr<Shown>& shown) {
  shown->alert = alerts_->CreateAlert();
  if (!shown->alert) {
    spdlog::error("No display to ask the local user; attended session denied");
    // Nobody can be asked, so the answer is a denial at once; no timer has been started at this
    // point.
    TakeAnswer(shown, false);
    return;
  }
  auto& alert = *shown->alert;
  alert.SetMessageText(kTitle);
  alert.SetInformativeText(GetMessage(kCountdownSeconds));
  alert.AddButton("Allow");
  alert.AddButton("Deny");
  // Return and Escape never let anyone in.
  alert.SetKeyEquivalentButton(1);
  shown->seconds_left = kCountdownSeconds;
  shown->answered = false;
  std::weak_ptr<AttendedDialogOSX*> self = self_;
  std::weak_ptr<Shown> weak_shown = shown;
  shown->timer = alerts_->ScheduleRepeatingTimer(std::chrono::seconds(1), [self, weak_shown] {
    auto strong = self.lock();
    auto state = weak_shown.lock();
    if (!strong || !*strong || !state || state->answered) return;
    state->seconds_left -= 1;
    // The last text shown says 1s; the tick after it denies. Should closing the alert already run
    // the completion handler, TakeAnswer still reports just one result.
    if (state->seconds_left < 1) {
      state->timer->Invalidate();
      if (state->alert) state->alert->AbortModal();
      (*strong)->TakeAnswer(state, false);
      return;
    }
    if (state->alert) state->alert->SetInformativeText((*strong)->GetMessage(state->seconds_left));
  });
  // Responses follow the order in which the buttons were added, so only the first, "Allow", yields
  // true. Any other response counts as a denial.
  alert.BeginModal([self, weak_shown](window_x11::ModalResponse response) {
    auto strong = self.lock();
    auto state = weak_shown.lock();
    if (!strong || !*strong || !state) return;
    (*strong)->TakeAnswer(state, response == window_x11::kAlertFirstButtonReturn);
    state->alert.reset();  // closed by now
  });
}

void AttendedDialogOSX::TakeAnswer(const std::shared_ptr<Shown>& shown, bool allowed) {
  if (shown->answered) return;
  // Set before the observer is called, so an answer that arrives during that call is ignored.
  shown->answered = true;
  if (shown->timer) shown->timer->Invalidate();
  // Last step on purpose to keep: no member is touched after the call. Without an observer the
  // answer is dropped.
  if (observer()) observer()->OnAttendedDialogResult(allowed);
}

}  // namespace remoting
