// A RemoteDesktopSession that records the calls made on it, with a scripted
// clipboard, for tests of what sits on top of a session.
#pragma once

#include <algorithm>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/wayland/remote_desktop_session.h"

namespace wayland {

class FakeRemoteDesktopSession : public RemoteDesktopSession {
 public:
  // One recorded call: its name ("motion", "relative", "button", "discrete",
  // "axis", "key") and numbers.
  struct Call {
    std::string what;
    double a = 0;
    double b = 0;
    bool operator==(const Call&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Call& call) {
      return out << call.what << "(" << call.a << ", " << call.b << ")";
    }
  };

  explicit FakeRemoteDesktopSession(StreamInfo stream = {}) : stream_(stream) {}

  // A session whose screen cast is the PipeWire node `node` of the default
  // daemon (a test's own producer).
  static std::shared_ptr<FakeRemoteDesktopSession> OfNode(uint32_t node) {
    StreamInfo stream;
    stream.node_id = node;
    return std::make_shared<FakeRemoteDesktopSession>(stream);
  }

  const StreamInfo& stream() const override { return stream_; }
  // As a session that learns its monitor when it starts (the portal's).
  void set_stream(const StreamInfo& stream) { stream_ = stream; }

  void NotifyPointerMotionAbsolute(double x, double y) override { Record({"motion", x, y}); }
  void NotifyPointerMotionRelative(double dx, double dy) override { Record({"relative", dx, dy}); }
  void NotifyPointerButton(int32_t button, bool pressed) override {
    Record({"button", static_cast<double>(button), pressed ? 1.0 : 0.0});
  }
  void NotifyPointerAxisDiscrete(Axis axis, int32_t steps) override {
    Record({"discrete", static_cast<double>(axis), static_cast<double>(steps)});
  }
  void NotifyPointerAxis(double dx, double dy) override { Record({"axis", dx, dy}); }
  void NotifyKeyboardKeycode(uint32_t keycode, bool pressed) override {
    Record({"key", static_cast<double>(keycode), pressed ? 1.0 : 0.0});
  }

  bool ClipboardAvailable() const override { return clipboard_available; }
  bool SetSelection(const std::vector<std::string>& mime_types) override {
    std::lock_guard<std::mutex> lock(lock_);
    announced.push_back(mime_types);
    return clipboard_available;
  }
  std::optional<std::string> ReadSelection(const std::string& mime_type, size_t max_bytes,
                                           int) override {
    std::lock_guard<std::mutex> lock(lock_);
    reads.push_back(mime_type);
    auto it = std::find_if(content.begin(), content.end(),
                           [&](const auto& item) { return item.first == mime_type; });
    if (it == content.end() || it->second.size() > max_bytes) return std::nullopt;
    return it->second;
  }
  void SetSelectionOwnerChangedHandler(SelectionOwnerChanged handler) override {
    owner_changed = std::move(handler);
  }
  void SetSelectionTransferHandler(SelectionTransfer handler) override {
    transfer = std::move(handler);
  }
  void SetClosedHandler(std::function<void(const std::string&)> handler) override {
    closed = std::move(handler);
  }
  void Stop() override { stopped = true; }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(lock_);
    return calls_;
  }

  // The scripted clipboard: what another owner offers, by MIME type.
  bool clipboard_available = true;
  std::vector<std::pair<std::string, std::string>> content;
  std::vector<std::vector<std::string>> announced;
  std::vector<std::string> reads;
  SelectionOwnerChanged owner_changed;
  SelectionTransfer transfer;
  std::function<void(const std::string&)> closed;
  bool stopped = false;

 private:
  void Record(Call call) {
    std::lock_guard<std::mutex> lock(lock_);
    calls_.push_back(std::move(call));
  }

  StreamInfo stream_;
  mutable std::mutex lock_;
  std::vector<Call> calls_;
};

}  // namespace wayland
