/*
 * Checks which backing is chosen, how the desktop's answer is passed on and when a closed session
 * is reported, all without a real desktop. A Probe builds the HostBackingSystem handed to each
 * HostBacking; its functions return what the test set beforehand and count their calls. One
 * RecordingSession plays the compositor's session on both the GNOME and the portal path, so a test
 * can close it from outside and count its stops. The Probe must be declared before the backing and
 * outlive it, because those functions point back into it.
 */
#include "apps/session_app_osx/host_backing.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/screen_capture/screen_capture.h"

namespace session_app {
namespace {

using Kind = HostBacking::Kind;

// A compositor session that records what the backing does with it.
class RecordingSession : public wayland::RemoteDesktopSession {
 public:
  const wayland::StreamInfo& stream() const override { return stream_; }
  void NotifyPointerMotionAbsolute(double, double) override {}
  void NotifyPointerMotionRelative(double, double) override {}
  void NotifyPointerButton(int32_t, bool) override {}
  void NotifyPointerAxisDiscrete(wayland::Axis, int32_t) override {}
  void NotifyPointerAxis(double, double) override {}
  void NotifyKeyboardKeycode(uint32_t, bool) override {}
  bool ClipboardAvailable() const override { return false; }
  bool SetSelection(const std::vector<std::string>&) override { return false; }
  std::optional<std::string> ReadSelection(const std::string&, size_t, int) override {
    return std::nullopt;
  }
  void SetSelectionOwnerChangedHandler(SelectionOwnerChanged) override {}
  void SetSelectionTransferHandler(SelectionTransfer) override {}
  // Keeps only the latest handler; an empty one makes CloseFromCompositor do nothing.
  void SetClosedHandler(std::function<void(const std::string&)> handler) override {
    closed_ = std::move(handler);
  }
  // Only counts. It does not call the closed handler, so a test that wants a close after the
  // backing's own end has to send it itself.
  void Stop() override { ++stops; }

  // As the compositor does when the user stops sharing.
  void CloseFromCompositor(const std::string& reason) {
    // Runs on the caller's thread, and the handler stays set afterwards. A second close therefore
    // reaches it again, which is what the report-once test needs.
    if (closed_) closed_(reason);
  }
  int stops = 0;

 private:
  wayland::StreamInfo stream_;
  std::function<void(const std::string&)> closed_;
};

// The settable answers come first, then the counters the tests read. Defaults describe an X11
// desktop where every creation and start would succeed, so a test sets only what differs.
struct Probe {
  bool wayland = false;
  wayland::Service service = wayland::Service::kNone;
  bool session_starts = true;
  bool portal_prepares = true;
  wayland::PortalAnswer portal_answer = wayland::PortalAnswer::kStarted;
  int detections = 0;
  int creations = 0;
  int portal_creations = 0;
  int portal_starts = 0;
  int portal_start_timeout_ms = 0;
  std::vector<bool> installs;  // true: a session, false: the defaults back
  // Held here as well as by the backing, so `stops` can still be read after the backing is gone.
  std::shared_ptr<RecordingSession> session = std::make_shared<RecordingSession>();

  // Each function captures `this`: the Probe must not be moved or destroyed while a HostBacking
  // uses the result.
  HostBackingSystem System() {
    HostBackingSystem system;
    system.is_wayland_session = [this] { return wayland; };
    system.detect_service = [this] {
      ++detections;
      return service;
    };
    system.create_gnome_session =
        [this](std::string* error) -> std::shared_ptr<wayland::RemoteDesktopSession> {
      ++creations;
      if (!session_starts) {
        *error = "RecordMonitor failed: no monitor";
        return nullptr;
      }
      return session;
    };
    system.create_portal_session =
        [this](std::string* error) -> std::optional<HostBackingSystem::PortalSession> {
      ++portal_creations;
      if (!portal_prepares) {
        *error = "SelectSources failed: no monitor";
        return std::nullopt;
      }
      HostBackingSystem::PortalSession portal;
      portal.session = session;
      portal.start = [this](int timeout_ms, std::string* line) {
        ++portal_starts;
        portal_start_timeout_ms = timeout_ms;
        // Every answer but kStarted gets the same line, so one expected text serves the refused,
        // dialog-closed and failed cases.
        if (portal_answer != wayland::PortalAnswer::kStarted) *line = "The desktop's user refused";
        return portal_answer;
      };
      // Nothing to interrupt, since `start` above returns at once.
      portal.cancel = [] {};
      return portal;
    };
    system.install_session = [this](const std::shared_ptr<wayland::RemoteDesktopSession>& s) {
      if (s) {
        // Null is the request for the defaults, so only a real session is compared.
        EXPECT_EQ(s, session);
      }
      installs.push_back(s != nullptr);
    };
    return system;
  }
};

// What the host's capture reports when it asks for the displays.
std::optional<screen_capture::Error> ContentError() {
  // The callback may run on another thread; the future makes this a blocking call. If no answer
  // came, the test would hang here rather than fail.
  std::promise<std::optional<screen_capture::Error>> answer;
  screen_capture::GetShareableContent(
      [&](const std::optional<screen_capture::ShareableContent>&,
          const std::optional<screen_capture::Error>& error) { answer.set_value(error); });
  return answer.get_future().get();
}

TEST(HostBackingTest, ChoosesOnceFromTheSessionAndWhatAnswersOnTheBus) {
  struct Case {
    const char* name;
    bool wayland;
    wayland::Service service;
    // Also decides whether the portal can prepare its session, as both Probe flags are set from
    // it.
    bool session_starts;
    Kind kind;
    const char* error_names;  // a piece of the error line; null: no error
  };
  // The x11 row offers a GNOME service on purpose: the session type must win before any service is
  // looked at. The refused GNOME row must end as kUnavailable without trying the portal, which the
  // creation counts check.
  const Case cases[] = {
      {"x11", false, wayland::Service::kGnomeMutter, true, Kind::kX11, nullptr},
      {"gnome", true, wayland::Service::kGnomeMutter, true, Kind::kGnomeWayland, nullptr},
      {"gnome session refused", true, wayland::Service::kGnomeMutter, false, Kind::kUnavailable,
       "could not be started: RecordMonitor failed: no monitor"},
      {"no service", true, wayland::Service::kNone, true, Kind::kUnavailable,
       "(org.gnome.Mutter.RemoteDesktop does not answer on the session bus) and no desktop "
       "portal offers one"},
      {"portal only", true, wayland::Service::kPortal, true, Kind::kPortalWayland, nullptr},
      {"portal not prepared", true, wayland::Service::kPortal, false, Kind::kUnavailable,
       "could not be prepared: SelectSources failed: no monitor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.wayland = c.wayland;
    probe.service = c.service;
    probe.session_starts = c.session_starts;
    probe.portal_prepares = c.session_starts;
    const bool hosted = c.kind == Kind::kGnomeWayland || c.kind == Kind::kPortalWayland;
    {
      // The inner scope ends the backing before the checks on what its destructor did.
      HostBacking backing(probe.System(), [](const std::string&) {});
      EXPECT_EQ(backing.kind(), c.kind);
      // An X11 session asks nothing of the session bus.
      EXPECT_EQ(probe.detections, c.wayland ? 1 : 0);
      EXPECT_EQ(probe.creations, c.wayland && c.service == wayland::Service::kGnomeMutter ? 1 : 0);
      EXPECT_EQ(probe.portal_creations, c.wayland && c.service == wayland::Service::kPortal ? 1 : 0);
      // The portal's session is installed prepared: the core takes its parts
      // when it is made, before the desktop was asked.
      EXPECT_EQ(probe.installs, std::vector<bool>(hosted ? 1 : 0, true));
      // Preparing must not ask the desktop; only AskDesktop may.
      EXPECT_EQ(probe.portal_starts, 0);
      if (c.error_names) {
        EXPECT_NE(backing.error().find(c.error_names), std::string::npos) << backing.error();
        // A desktop that cannot be hosted at all says which can.
        if (c.service == wayland::Service::kNone) {
          EXPECT_NE(backing.error().find("GNOME on Wayland and on X11"), std::string::npos)
              << backing.error();
        }
        // The capture fails with that line, and makes no stream to show
        // a black picture from.
        const auto error = ContentError();
        // Fatal on purpose, because the next lines dereference `error`.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->domain, kUnhostableDesktopDomain);
        EXPECT_EQ(error->description, backing.error());
        // The failure must stay distinguishable from a user who declined the capture.
        EXPECT_NE(error->code, screen_capture::kErrorUserDeclined);
        EXPECT_EQ(screen_capture::CreateStream({}, {}), nullptr);
      } else {
        EXPECT_EQ(backing.error(), "");
      }
    }
    // The end puts the defaults back and ends the compositor's session.
    const std::vector<bool> installed_and_put_back = {true, false};
    // A hosted desktop records {true, false}: session in, defaults back. For the others
    // install_session must never be called, neither at the start nor at the end.
    EXPECT_EQ(probe.installs, hosted ? installed_and_put_back : std::vector<bool>{});
    EXPECT_EQ(probe.session->stops, hosted ? 1 : 0);
  }
}

// What AskDesktop answered.
struct Consent {
  bool allowed = false;
  std::string line;
};

// Turns the asynchronous answer into a return value. A second answer would throw from set_value,
// so this also relies on AskDesktop answering once.
Consent Ask(HostBacking& backing, bool attended) {
  std::promise<Consent> answered;
  backing.AskDesktop(attended, std::chrono::seconds(30), [&](bool allowed, const std::string& line) {
    answered.set_value(Consent{allowed, line});
  });
  return answered.get_future().get();
}

TEST(HostBackingTest, ThePortalsDesktopIsAskedAndItsAnswerPassedOn) {
  const struct {
    const char* name;
    wayland::PortalAnswer answer;
    bool allowed;
  } cases[] = {
      {"allowed", wayland::PortalAnswer::kStarted, true},
      {"refused", wayland::PortalAnswer::kRefused, false},
      {"dialog closed", wayland::PortalAnswer::kDialogClosed, false},
      {"no answer", wayland::PortalAnswer::kFailed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Probe probe;
    probe.wayland = true;
    probe.service = wayland::Service::kPortal;
    probe.portal_answer = c.answer;
    // Declared before the backing, whose callback writes to it, so it is destroyed after it.
    std::vector<std::string> closed;
    HostBacking backing(probe.System(), [&](const std::string& line) { closed.push_back(line); });
    // A close the portal reports while its dialog is up is the answer's
    // business, not a second end.
    probe.session->CloseFromCompositor("closed during the dialog");
    // Only "allowed" starts with an 'a', so that case asks as attended and the three others as
    // unattended. The 30 seconds in Ask must arrive at `start` as 30000 ms.
    const Consent consent = Ask(backing, c.name[0] == 'a');
    EXPECT_EQ(consent.allowed, c.allowed);
    EXPECT_EQ(probe.portal_starts, 1);
    // Within the session's own time-out.
    EXPECT_EQ(probe.portal_start_timeout_ms, 30000);
    if (!c.allowed) {
      EXPECT_NE(consent.line.find("The desktop's user refused; ending the session"),
                std::string::npos)
          << consent.line;
    }
    EXPECT_TRUE(closed.empty());
    // Once started, the desktop ending the session ends ours.
    probe.session->CloseFromCompositor("the user stopped sharing");
    // Two closes were sent in all. Only the one after a successful start counts, giving 1 when
    // allowed and 0 otherwise.
    EXPECT_EQ(closed.size(), c.allowed ? 1u : 0u);
  }

  // Desktops that do not ask are not asked.
  for (const wayland::Service service : {wayland::Service::kGnomeMutter, wayland::Service::kNone}) {
    Probe probe;
    probe.wayland = true;
    probe.service = service;
    HostBacking backing(probe.System(), [](const std::string&) {});
    // kNone leaves the backing kUnavailable, yet the answer is still yes: that desktop's failure
    // is reported by the capture, not by the consent.
    EXPECT_TRUE(Ask(backing, true).allowed);
    EXPECT_EQ(probe.portal_starts, 0);
  }
}

TEST(HostBackingTest, TheCompositorEndingItsSessionIsReportedOnceAndNotAfterOurEnd) {
  Probe probe;
  probe.wayland = true;
  probe.service = wayland::Service::kGnomeMutter;
  std::vector<std::string> lines;
  {
    HostBacking backing(probe.System(), [&](const std::string& line) { lines.push_back(line); });
    probe.session->CloseFromCompositor("the user stopped sharing");
    probe.session->CloseFromCompositor("the user stopped sharing");
  }
  // Two closes, one line. Fatal, since lines[0] is read next.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("The desktop ended its remote-desktop session (the user stopped sharing)"),
            std::string::npos)
      << lines[0];
  // The destructor stops the session once even though the compositor had already closed it.
  EXPECT_EQ(probe.session->stops, 1);

  // Our own end closes the compositor's session too; that is no news.
  Probe ours;
  ours.wayland = true;
  ours.service = wayland::Service::kGnomeMutter;
  int reported = 0;
  auto session = ours.session;
  {
    HostBacking backing(ours.System(), [&](const std::string&) { ++reported; });
  }
  // Sent after the destructor has finished, when a handler still held by the session must no
  // longer reach the callback.
  session->CloseFromCompositor("session stopped");
  EXPECT_EQ(reported, 0);
}

}  // namespace
}  // namespace session_app
