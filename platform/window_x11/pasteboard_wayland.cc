// The Wayland backing of Pasteboard. The compositor tells who owns the
// selection and what they offer; content is read when asked for, and what
// we wrote is handed over each time another program pastes it.
#include "platform/window_x11/pasteboard_wayland.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/wayland/remote_desktop_session.h"

namespace window_x11 {
namespace {

// Content read from another program beyond this is refused, as on X11.
constexpr size_t kMaxReadBytes = 64u * 1024 * 1024;
// How long the owner may take to hand all of it over.
constexpr int kReadTimeoutMs = 5000;

// The text types we read, best first, and those we offer ours as.
const std::vector<std::string>& TextMimeTypes() {
  static const auto* types = new std::vector<std::string>{
      wayland::kMimeTextUtf8, "UTF8_STRING", "text/plain", "TEXT", "STRING"};
  return *types;
}
const std::vector<std::string>& OfferedTextMimeTypes() {
  static const auto* types =
      new std::vector<std::string>{wayland::kMimeTextUtf8, "UTF8_STRING", "text/plain"};
  return *types;
}

bool Offers(const std::vector<std::string>& offered, const std::string& type) {
  return std::find(offered.begin(), offered.end(), type) != offered.end();
}

// Shared with the session's handlers, which may run while the pasteboard
// goes away.
struct State {
  std::mutex lock;
  int64_t change_count = 0;
  // What we announced and serve, while the selection is ours.
  std::optional<PasteboardType> served_type;
  std::shared_ptr<const std::string> served;
  // What another owner offers.
  std::vector<std::string> offered;
};

class WaylandPasteboard : public Pasteboard {
 public:
  explicit WaylandPasteboard(std::shared_ptr<wayland::RemoteDesktopSession> session)
      : session_(session && session->ClipboardAvailable() ? std::move(session) : nullptr) {
    if (!session_) return;
    std::weak_ptr<State> weak = state_;
    session_->SetSelectionTransferHandler(
        [weak](const std::string& mime_type) -> std::optional<std::string> {
          auto state = weak.lock();
          if (!state) return std::nullopt;
          std::lock_guard<std::mutex> guard(state->lock);
          if (!state->served || !state->served_type) return std::nullopt;
          const bool text = Offers(OfferedTextMimeTypes(), mime_type);
          if ((*state->served_type == PasteboardType::kString) != text) return std::nullopt;
          if (*state->served_type == PasteboardType::kPNG && mime_type != wayland::kMimePng) {
            return std::nullopt;
          }
          return *state->served;
        });
    session_->SetSelectionOwnerChangedHandler(
        [weak](const std::vector<std::string>& mime_types, bool is_ours) {
          auto state = weak.lock();
          if (!state) return;
          std::lock_guard<std::mutex> guard(state->lock);
          // Our own announcement is counted by the write itself.
          if (is_ours) return;
          state->served.reset();
          state->served_type.reset();
          state->offered = mime_types;
          ++state->change_count;
        });
  }

  ~WaylandPasteboard() override {
    if (!session_) return;
    session_->SetSelectionTransferHandler(nullptr);
    session_->SetSelectionOwnerChangedHandler(nullptr);
  }

  int64_t ChangeCount() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->change_count;
  }

  std::vector<PasteboardType> Types() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->served_type) return {*state_->served_type};
    std::vector<PasteboardType> types;
    if (std::any_of(TextMimeTypes().begin(), TextMimeTypes().end(),
                    [&](const std::string& type) { return Offers(state_->offered, type); })) {
      types.push_back(PasteboardType::kString);
    }
    if (Offers(state_->offered, wayland::kMimePng)) types.push_back(PasteboardType::kPNG);
    return types;
  }

  std::optional<std::string> StringForType(PasteboardType type) override {
    if (type != PasteboardType::kString) return std::nullopt;
    std::optional<std::string> mime_type;
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      if (state_->served_type) {
        if (*state_->served_type != PasteboardType::kString) return std::nullopt;
        return *state_->served;
      }
      for (const auto& candidate : TextMimeTypes()) {
        if (Offers(state_->offered, candidate)) {
          mime_type = candidate;
          break;
        }
      }
    }
    if (!mime_type) return std::nullopt;
    std::optional<std::string> text = Read(*mime_type);
    // STRING is Latin-1 by its definition.
    if (text && *mime_type == "STRING") return Latin1ToUtf8(*text);
    return text;
  }

  std::optional<std::string> DataForType(PasteboardType type) override {
    if (type == PasteboardType::kString) return StringForType(type);
    {
      std::lock_guard<std::mutex> guard(state_->lock);
      if (state_->served_type) {
        if (*state_->served_type != type) return std::nullopt;
        return *state_->served;
      }
      if (!Offers(state_->offered, wayland::kMimePng)) return std::nullopt;
    }
    std::optional<std::string> png = Read(wayland::kMimePng);
    // Only whole images are handed on.
    if (png && !PasteboardImage::FromPNGData(*png)) return std::nullopt;
    return png;
  }

  int64_t ClearContents() override {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->served.reset();
    state_->served_type.reset();
    return ++state_->change_count;
  }

  bool SetString(const std::string& utf8) override {
    return Own(PasteboardType::kString, OfferedTextMimeTypes(), utf8);
  }

  bool WriteImage(const PasteboardImage& image) override {
    return Own(PasteboardType::kPNG, {wayland::kMimePng}, image.png_data());
  }

 private:
  static std::string Latin1ToUtf8(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (unsigned char c : latin1) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
    return out;
  }

  std::optional<std::string> Read(const std::string& mime_type) {
    if (!session_) return std::nullopt;
    // One transfer at a time: the compositor serves one read per session.
    std::lock_guard<std::mutex> one_at_a_time(read_lock_);
    std::optional<std::string> data = session_->ReadSelection(mime_type, kMaxReadBytes, kReadTimeoutMs);
    if (!data) spdlog::info("Pasteboard: could not read the clipboard's {}", mime_type);
    return data;
  }

  bool Own(PasteboardType type, const std::vector<std::string>& mime_types,
           const std::string& bytes) {
    if (!session_) return false;
    {
      // Served from the moment it is announced: a paste may come at once.
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->served_type = type;
      state_->served = std::make_shared<const std::string>(bytes);
    }
    if (!session_->SetSelection(mime_types)) {
      std::lock_guard<std::mutex> guard(state_->lock);
      state_->served.reset();
      state_->served_type.reset();
      spdlog::error("Pasteboard: could not take the clipboard");
      return false;
    }
    std::lock_guard<std::mutex> guard(state_->lock);
    ++state_->change_count;
    return true;
  }

  const std::shared_ptr<wayland::RemoteDesktopSession> session_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::mutex read_lock_;
};

}  // namespace

std::shared_ptr<Pasteboard> CreateWaylandPasteboard(
    std::shared_ptr<wayland::RemoteDesktopSession> session) {
  return std::make_shared<WaylandPasteboard>(std::move(session));
}

}  // namespace window_x11
