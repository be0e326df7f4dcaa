/*
 * Chooses how the desktop can be hosted, installs the matching session and undoes that at the end.
 * The constructor settles kind_: X11 needs nothing more, Wayland goes through GNOME or the portal,
 * and a failure installs a capture backend that answers with the reason. A portal session must
 * also be started through AskDesktop, which waits on a thread of its own. A shared gate decides
 * whether the desktop's closing is reported, and the destructor shuts it before taking anything
 * down.
 */
#include "apps/session_app_osx/host_backing.h"

#include <atomic>
#include <mutex>

#include <spdlog/spdlog.h>

#include "platform/screen_capture/screen_capture.h"

namespace session_app {
namespace {

// The capture of a desktop that cannot be hosted: every request for the
// displays answers the reason, and no stream is made, so the host's capture
// fails as it does without a display.
class UnhostableCapture : public screen_capture::CaptureBackend {
 public:
  explicit UnhostableCapture(std::string reason) : reason_(std::move(reason)) {}
  void GetShareableContent(screen_capture::ShareableContentHandler handler) override {
    // The handler is meant to run on another thread than the caller's.
    queue_.Async([handler = std::move(handler), reason = reason_] {
      // The task owns copies of the handler and the reason, so it does not touch the object that
      // queued it.
      handler(std::nullopt,
              screen_capture::Error{kUnhostableDesktopDomain, kUnhostableDesktopCode, reason});
    });
  }
  std::unique_ptr<screen_capture::Stream> CreateStream(
      const screen_capture::ContentFilter&, const screen_capture::StreamConfiguration&) override {
    return nullptr;
  }

 private:
  const std::string reason_;
  screen_capture::DispatchQueue queue_{"capture.unhostable"};
};

constexpr char kHostThrough[] =
    " Hosting works on GNOME on Wayland and on X11 sessions (Xorg), and on Wayland desktops "
    "whose desktop portal offers a remote desktop.";

std::string WhyUnhostable() {
  return std::string(
             "This Wayland desktop offers no remote-desktop service "
             "(org.gnome.Mutter.RemoteDesktop does not answer on the session bus) and no "
             "desktop portal offers one: the screen cannot be captured.") +
         kHostThrough;
}

}  // namespace

// Lets the compositor's "closed" through until the backing begins to end.
struct HostBacking::ClosedGate {
  // Held while on_closed runs, so once the destructor has taken and released it, no report is
  // running or can begin. For the same reason on_closed must not destroy the backing on its own
  // thread: that would lock this mutex twice.
  std::mutex mutex;
  // Goes from true to false once, through the first closing or the destructor, so at most one
  // closing is reported.
  bool open = true;
  std::function<void(const std::string&)> on_closed;
};

HostBacking::HostBacking(HostBackingSystem system,
                         std::function<void(const std::string& line)> on_closed)
    : system_(std::move(system)), gate_(std::make_shared<ClosedGate>()) {
  gate_->on_closed = std::move(on_closed);
  if (!system_.is_wayland_session()) {
    kind_ = Kind::kX11;
    spdlog::info("Desktop session: X11");
    return;
  }
  const wayland::Service service = system_.detect_service();
  std::string why;
  if (service == wayland::Service::kGnomeMutter) {
    session_ = system_.create_gnome_session(&why);
    if (session_) {
      kind_ = Kind::kGnomeWayland;
      // The handler is set before the session is installed, so a closing is already watched for
      // when others can first use the session. The portal's session gets its handler only after it
      // has started.
      WatchClosed();
      system_.install_session(session_);
      spdlog::info("Desktop session: Wayland, hosted through GNOME's remote-desktop session");
      return;
    }
    error_ = "GNOME's remote-desktop session could not be started: " + why + ".";
  } else if (service == wayland::Service::kPortal) {
    portal_ = system_.create_portal_session(&why);
    if (portal_) {
      kind_ = Kind::kPortalWayland;
      session_ = portal_->session;
      // Installed now, as the session core takes its parts when it is made;
      // the picture, input and clipboard flow once the desktop allowed the
      // session.
      system_.install_session(session_);
      spdlog::info("Desktop session: Wayland, hosted through the desktop portal's remote desktop");
      if (!session_->ClipboardAvailable()) {
        spdlog::warn(
            "The desktop portal offers no clipboard (org.freedesktop.portal.Clipboard): the "
            "session goes on without clipboard");
      }
      return;
    }
    error_ = "The desktop portal's remote desktop could not be prepared: " + why + "." +
             kHostThrough;
  } else {
    error_ = WhyUnhostable();
  }
  // Reached when no service was detected or when the detected one failed; error_ holds the reason
  // by now, and the backend set below repeats it to whoever asks for the displays.
  kind_ = Kind::kUnavailable;
  spdlog::error("{}", error_);
  screen_capture::SetCaptureBackend(std::make_shared<UnhostableCapture>(error_));
}

void HostBacking::WatchClosed() {
  // Captures the gate rather than this, so a handler that fires after the backing is gone still
  // finds a valid mutex and a shut gate.
  session_->SetClosedHandler([gate = gate_](const std::string& reason) {
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (!gate->open) return;
    gate->open = false;
    if (gate->on_closed) {
      gate->on_closed("The desktop ended its remote-desktop session (" + reason +
                      "); ending the session");
    }
  });
}

void HostBacking::AskDesktop(bool attended, std::chrono::milliseconds timeout,
                             std::function<void(bool allowed, const std::string& line)> answer) {
  // Without a portal there is nobody to ask, so the answer comes at once on the caller's thread.
  // asking_ stays joinable until the destructor joins it, so the portal is started at most once.
  if (kind_ != Kind::kPortalWayland || asking_.joinable()) {
    answer(true, "");
    return;
  }
  if (attended) {
    spdlog::info("Approved here; the desktop asks its user as well before it shares the screen");
  } else {
    spdlog::info(
        "Waiting up to {} s for the desktop to start the session: its portal may ask the local "
        "user before it shares the screen and takes input",
        std::chrono::duration_cast<std::chrono::seconds>(timeout).count());
  }
  // Using this is sound because the destructor joins the thread before any member goes. The answer
  // is called on this thread, so it must not destroy the backing itself: the thread would then be
  // joining itself.
  asking_ = std::thread([this, timeout, answer = std::move(answer)] {
    std::string line;
    const wayland::PortalAnswer result =
        portal_->start(static_cast<int>(timeout.count()), &line);
    if (result == wayland::PortalAnswer::kStarted) {
      spdlog::info("The desktop started its remote-desktop session");
      // Watching begins before the answer is given, so a closing that follows straight after the
      // approval is not missed.
      WatchClosed();
      answer(true, "");
      return;
    }
    answer(false, line + "; ending the session");
  });
}

HostBacking::~HostBacking() {
  {
    std::lock_guard<std::mutex> lock(gate_->mutex);
    // Shut first, so that a closing brought about by the Stop below is not reported as the
    // desktop's doing.
    gate_->open = false;
  }
  if (asking_.joinable()) {
    // Cancel comes before the join, which would otherwise last as long as start() keeps waiting.
    // The join in turn comes before the session is stopped, because the thread may still be
    // setting its closed handler.
    portal_->cancel();
    asking_.join();
  }
  switch (kind_) {
    case Kind::kX11:
      break;
    case Kind::kGnomeWayland:
    case Kind::kPortalWayland:
      // Withdrawn before it is stopped, so the session is no longer the installed one when it
      // ends.
      system_.install_session(nullptr);
      session_->Stop();
      spdlog::info("Remote-desktop session of the desktop ended");
      break;
    case Kind::kUnavailable:
      // Takes back the backend that the constructor set for the whole process, so later captures
      // no longer get this desktop's error.
      screen_capture::SetCaptureBackend(nullptr);
      break;
  }
}

}  // namespace session_app
