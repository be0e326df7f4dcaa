// The remote-desktop session over the desktop portal
// (org.freedesktop.portal.Desktop): RemoteDesktop and ScreenCast on one
// portal session, and the portal's Clipboard where it has one. Every call
// goes out on one private connection: the portal ties the session to the
// connection that made it and ends it when that connection goes away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wayland/closed_notice.h"
#include "platform/wayland/private_bus.h"
#include "platform/wayland/remote_desktop_session.h"
#include "platform/wayland/session_clipboard.h"

namespace wayland {

// The MIME types of a portal SelectionOwnerChanged's options ("mime_types"),
// each once, in their order.
std::vector<std::string> PortalSelectionMimeTypes(GVariant* options);

class PortalSession : public PortalRemoteDesktop {
 public:
  // Null with `error` set (a line for the log) when the portal is missing
  // or a preparing step fails.
  static std::unique_ptr<PortalSession> Create(const PortalOptions& options, std::string* error);
  ~PortalSession() override;

  PortalAnswer Start(int timeout_ms, std::string* line) override;
  void CancelStart() override { cancelled_.store(true); }
  bool persists() const override { return persists_; }
  const std::string& restore_token() const override { return new_restore_token_; }

  const StreamInfo& stream() const override { return stream_; }

  void NotifyPointerMotionAbsolute(double x, double y) override;
  void NotifyPointerMotionRelative(double dx, double dy) override;
  void NotifyPointerButton(int32_t evdev_button, bool pressed) override;
  void NotifyPointerAxisDiscrete(Axis axis, int32_t steps) override;
  void NotifyPointerAxis(double dx, double dy) override;
  void NotifyKeyboardKeycode(uint32_t evdev_keycode, bool pressed) override;

  // True from Create when the portal's Clipboard was requested; false again
  // when Start's answer says the desktop did not enable it.
  bool ClipboardAvailable() const override { return clipboard_.load(); }
  bool SetSelection(const std::vector<std::string>& mime_types) override;
  std::optional<std::string> ReadSelection(const std::string& mime_type, size_t max_bytes,
                                           int timeout_ms) override;
  void SetSelectionOwnerChangedHandler(SelectionOwnerChanged handler) override;
  void SetSelectionTransferHandler(SelectionTransfer handler) override;
  void SetClosedHandler(std::function<void(const std::string& reason)> handler) override;

  void Stop() override;

 private:
  struct Answer {
    uint32_t response = 2;
    VariantPtr results;  // a{sv}
  };
  explicit PortalSession(std::unique_ptr<PrivateBus> bus) : bus_(std::move(bus)) {}
  bool Prepare(const PortalOptions& options, std::string* error);
  // Calls `method` with `args`, whose options carry `token` as handle_token,
  // and waits for the Request's Response. Null with `error` set when the
  // call fails or no answer comes in time.
  std::optional<Answer> Ask(const char* interface, const char* method, const std::string& token,
                            GVariant* args, int timeout_ms, std::string* error);
  std::string NewToken();
  uint32_t InterfaceVersion(const char* interface, int timeout_ms);
  VariantPtr PortalProperty(const char* interface, const char* property, int timeout_ms);
  void Subscribe();
  void ReadStreams(GVariant* results);
  bool OpenPipeWireRemote(int timeout_ms, std::string* error);
  void WakeInputDevices();
  void OnClosed(const std::string& reason);
  void OnSelectionOwnerChanged(GVariant* parameters);
  void OnSelectionTransfer(GVariant* parameters);
  void Notify(const char* method, GVariant* args);
  // Queues an input (or clipboard) call for the input thread.
  void Notify(const char* interface, const char* method, GVariant* args);
  void SendInput();
  bool started() const { return started_.load(); }

  std::unique_ptr<PrivateBus> bus_;
  std::string session_path_;
  StreamInfo stream_;
  bool persists_ = false;
  std::string new_restore_token_;
  unsigned token_serial_ = 0;
  std::atomic<bool> clipboard_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> stopped_{false};  // by Stop
  std::atomic<bool> cancelled_{false};

  struct InputCall {
    const char* interface = nullptr;
    const char* method = nullptr;
    VariantPtr args;
  };
  std::thread input_thread_;
  std::mutex input_lock_;
  std::condition_variable input_wake_;
  std::deque<InputCall> input_queue_;
  bool input_stop_ = false;

  ClosedNotice closed_notice_;
  SessionClipboard selection_;
};

}  // namespace wayland
