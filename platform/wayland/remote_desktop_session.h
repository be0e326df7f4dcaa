// A remote-desktop session of the Wayland compositor: the screen cast of one
// monitor (a PipeWire stream) and the input and clipboard calls that go with
// it. GNOME's own services back it (org.gnome.Mutter.RemoteDesktop and
// .ScreenCast on the session bus); the desktop portal can back it the same
// way. The compositor ties the session to the D-Bus connection that made
// it: every call of a session goes out on that one connection, and the
// compositor drops the session when the connection goes away (the process
// ended or was killed).
//
// Threads: every method may be called from any thread; the session
// serialises its D-Bus calls on a thread of its own. Handlers run on that
// thread and must not call back into the session synchronously.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wayland {

// What answers on the session bus for hosting this Wayland session.
enum class Service {
  kNone,          // neither GNOME's services nor a usable portal
  kGnomeMutter,   // org.gnome.Mutter.RemoteDesktop (+ .ScreenCast)
  kPortal,        // org.freedesktop.portal.RemoteDesktop (+ .ScreenCast)
};

// True when this process runs in a Wayland session ($WAYLAND_DISPLAY set, or
// $XDG_SESSION_TYPE=wayland).
bool IsWaylandSession();

// Which service answers on the session bus (within `timeout_ms`).
Service DetectService(int timeout_ms = 2000);

// How a desktop that asks its user (the desktop portal's dialog) answered
// the start of a session.
enum class PortalAnswer {
  kStarted,
  kRefused,       // the user said no
  kDialogClosed,  // the dialog was closed, or the portal ended it
  kFailed,        // the portal failed, or gave no answer in time
};

// Where the picture comes from: a PipeWire node, on the default PipeWire
// daemon of the session when `pipewire_fd` is -1, else on the remote that the
// descriptor (owned by the session) connects to.
struct StreamInfo {
  uint32_t node_id = 0;
  int pipewire_fd = -1;
  // The monitor's position and size in the compositor's logical
  // coordinates, as far as the service tells them (0 when it does not).
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

// Wheel axes of NotifyPointerAxisDiscrete.
enum class Axis : uint32_t { kVertical = 0, kHorizontal = 1 };

// Clipboard content types offered over the session.
inline constexpr const char* kMimeTextUtf8 = "text/plain;charset=utf-8";
inline constexpr const char* kMimePng = "image/png";

class RemoteDesktopSession {
 public:
  virtual ~RemoteDesktopSession() = default;

  // The screen cast's stream. Valid once Create returned the session.
  virtual const StreamInfo& stream() const = 0;

  // The size of the stream's pictures in pixels, as the capture negotiated
  // it: on a scaled monitor its logical size times the scale. Told by the
  // capture, read by input; any thread. 0 x 0 until then.
  void SetPictureSize(int32_t width, int32_t height) {
    picture_size_.store(static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32 |
                        static_cast<uint32_t>(height));
  }
  std::pair<int32_t, int32_t> picture_size() const {
    const uint64_t packed = picture_size_.load();
    return {static_cast<int32_t>(packed >> 32), static_cast<int32_t>(packed & 0xffffffffu)};
  }

  // Input. Pointer positions are in the stream's coordinates (the
  // monitor's pixels, 0,0 at its top left). Buttons and keys are evdev
  // codes (linux/input-event-codes.h: BTN_LEFT, KEY_A, ...). Wheel steps are
  // whole notches, positive down / right. Calls are sent in order; a call
  // after the session closed does nothing.
  virtual void NotifyPointerMotionAbsolute(double x, double y) = 0;
  // Motion by a distance in the stream's pixels, as a mouse reports it
  // (what a program that locked the pointer reads).
  virtual void NotifyPointerMotionRelative(double dx, double dy) = 0;
  virtual void NotifyPointerButton(int32_t evdev_button, bool pressed) = 0;
  virtual void NotifyPointerAxisDiscrete(Axis axis, int32_t steps) = 0;
  // Smooth scrolling in pixels (dx, dy), ended with a finish flag by the
  // backing where the service needs one.
  virtual void NotifyPointerAxis(double dx, double dy) = 0;
  virtual void NotifyKeyboardKeycode(uint32_t evdev_keycode, bool pressed) = 0;

  // Clipboard. False when the service offers no clipboard calls (checked
  // against its version), or when they failed; the session then goes on
  // without a clipboard.
  virtual bool ClipboardAvailable() const = 0;
  // Announces that we own the selection with these MIME types; an empty list
  // gives it up.
  virtual bool SetSelection(const std::vector<std::string>& mime_types) = 0;
  // Reads the current owner's content of `mime_type`, at most `max_bytes`,
  // within `timeout_ms`; null when there is none or it failed.
  virtual std::optional<std::string> ReadSelection(const std::string& mime_type, size_t max_bytes,
                                                   int timeout_ms) = 0;
  // The selection changed owner: the MIME types the new owner offers, and
  // whether that owner is this session. Set before content is expected; a
  // handler set after the service named an owner is called at once with
  // the last one.
  using SelectionOwnerChanged =
      std::function<void(const std::vector<std::string>& mime_types, bool is_ours)>;
  virtual void SetSelectionOwnerChangedHandler(SelectionOwnerChanged handler) = 0;
  // Another program pastes what we announced: answer with the bytes for the
  // MIME type (null: none). Runs on the session's thread.
  using SelectionTransfer = std::function<std::optional<std::string>(const std::string& mime_type)>;
  virtual void SetSelectionTransferHandler(SelectionTransfer handler) = 0;

  // The compositor ended the session (the user stopped sharing, the
  // compositor went away). Runs once, with a line saying why; at once when
  // that happened before the handler was set. Not after our own Stop.
  virtual void SetClosedHandler(std::function<void(const std::string& reason)> handler) = 0;

  // Ends the compositor's session; also done by the destructor. Idempotent.
  virtual void Stop() = 0;

 private:
  std::atomic<uint64_t> picture_size_{0};
};

// The monitor in the stream's pixels, the one space for pictures and
// pointer: the pictures' size (the logical size until the capture told it),
// at the monitor's logical position times its scale (picture width over
// logical width). A point of it less its origin is a position in the stream.
struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};
inline PixelRect MonitorInPixels(const StreamInfo& stream, std::pair<int32_t, int32_t> picture) {
  if (picture.first <= 0 || picture.second <= 0) {
    return {stream.x, stream.y, std::max(stream.width, 0), std::max(stream.height, 0)};
  }
  const double scale_x = stream.width > 0 ? double(picture.first) / stream.width : 1.0;
  const double scale_y = stream.height > 0 ? double(picture.second) / stream.height : 1.0;
  return {static_cast<int32_t>(std::lround(stream.x * scale_x)),
          static_cast<int32_t>(std::lround(stream.y * scale_y)), picture.first, picture.second};
}
inline PixelRect MonitorInPixels(const RemoteDesktopSession& session) {
  return MonitorInPixels(session.stream(), session.picture_size());
}

struct SessionOptions {
  // Show the cursor as stream metadata (true) or drawn into the picture.
  bool cursor_as_metadata = true;
  int timeout_ms = 5000;
};

// Creates and starts a session on GNOME's services: RemoteDesktop.CreateSession,
// ScreenCast.CreateSession with its "remote-desktop-session-id", RecordMonitor
// of the first monitor, Start, and the stream's PipeWireStreamAdded node.
// Null with `error` set (a line for the log) when any step fails.
std::unique_ptr<RemoteDesktopSession> CreateGnomeSession(const SessionOptions& options,
                                                         std::string* error);

struct PortalOptions {
  SessionOptions session;
  // A restore token the portal handed an earlier session; empty for none.
  // Sent only where the portal's RemoteDesktop can persist (version 2 on).
  std::string restore_token;
};

// A session over the desktop portal (org.freedesktop.portal.Desktop), made in
// two steps: made, it is prepared (devices, the monitor source, the
// clipboard request), which asks nobody; Start is where the desktop may ask
// its user, so the caller decides when that happens. Until it started, its
// stream is empty and input does nothing.
class PortalRemoteDesktop : public RemoteDesktopSession {
 public:
  // Starts the session: the desktop may show its dialog here. Waits for the
  // answer at most `timeout_ms`. On anything but kStarted, `line` says what
  // happened and the session is over. Once only.
  virtual PortalAnswer Start(int timeout_ms, std::string* line) = 0;
  // Any thread: a Start under way gives up (kFailed) within a moment.
  virtual void CancelStart() = 0;
  // Whether the portal's RemoteDesktop can persist (a restore token was
  // asked for), and the token it handed at Start (empty: none).
  virtual bool persists() const = 0;
  virtual const std::string& restore_token() const = 0;
};

// Prepares a session on the desktop portal: the interfaces' versions read,
// CreateSession, SelectDevices (keyboard and pointer), SelectSources (one
// monitor), RequestClipboard where the portal has a clipboard. Null with
// `error` set (a line for the log) when the portal is missing or a step
// fails.
std::unique_ptr<PortalRemoteDesktop> CreatePortalSession(const PortalOptions& options,
                                                         std::string* error);

}  // namespace wayland
