// The remote-desktop session over GNOME's own services
// (org.gnome.Mutter.RemoteDesktop and .ScreenCast): made, started, driven
// and stopped on a private session-bus connection.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/wayland/closed_notice.h"
#include "platform/wayland/private_bus.h"
#include "platform/wayland/remote_desktop_session.h"
#include "platform/wayland/session_clipboard.h"

namespace wayland {

// Whether an introspection document lists `method` on `interface` (the
// selection calls are not in every version of the service). False for a
// document that does not parse.
bool IntrospectionHasMethod(const std::string& xml, const char* interface, const char* method);

// The MIME types of a SelectionOwnerChanged's options, each once, in their
// order; none for an owner that offers nothing or options of another shape.
std::vector<std::string> SelectionMimeTypes(GVariant* options);

class GnomeSession : public RemoteDesktopSession {
 public:
  static std::unique_ptr<GnomeSession> Create(const SessionOptions& options, std::string* error);
  ~GnomeSession() override;

  const StreamInfo& stream() const override { return stream_; }

  void NotifyPointerMotionAbsolute(double x, double y) override;
  void NotifyPointerMotionRelative(double dx, double dy) override;
  void NotifyPointerButton(int32_t evdev_button, bool pressed) override;
  void NotifyPointerAxisDiscrete(Axis axis, int32_t steps) override;
  void NotifyPointerAxis(double dx, double dy) override;
  void NotifyKeyboardKeycode(uint32_t evdev_keycode, bool pressed) override;

  bool ClipboardAvailable() const override { return clipboard_; }
  bool SetSelection(const std::vector<std::string>& mime_types) override;
  std::optional<std::string> ReadSelection(const std::string& mime_type, size_t max_bytes,
                                           int timeout_ms) override;
  void SetSelectionOwnerChangedHandler(SelectionOwnerChanged handler) override;
  void SetSelectionTransferHandler(SelectionTransfer handler) override;
  void SetClosedHandler(std::function<void(const std::string& reason)> handler) override;

  void Stop() override;

 private:
  explicit GnomeSession(std::unique_ptr<PrivateBus> bus) : bus_(std::move(bus)) {}
  bool Start(const SessionOptions& options, std::string* error);
  void Subscribe();
  void ReadStreamParameters(int timeout_ms);
  void WakeInputDevices();
  void OnClosed(const std::string& reason);
  void OnSelectionOwnerChanged(GVariant* parameters);
  void OnSelectionTransfer(GVariant* parameters);
  void Notify(const char* method, GVariant* args);

  std::unique_ptr<PrivateBus> bus_;
  std::string session_path_;         // the remote-desktop session
  std::string screen_cast_path_;     // its screen-cast session
  std::string stream_path_;
  StreamInfo stream_;
  bool clipboard_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<bool> stopped_{false};  // by Stop

  std::mutex lock_;
  std::condition_variable node_arrived_;
  bool have_node_ = false;
  ClosedNotice closed_notice_;  // the compositor's end, once seen
  SessionClipboard selection_;
};

}  // namespace wayland
