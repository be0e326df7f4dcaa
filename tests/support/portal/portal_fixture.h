// The desktop portal for tests, as a desktop other than GNOME has it: the
// real xdg-desktop-portal with a backend of ours
// (velmora_test_portal_backend) for remote desktop and screen cast, on a
// session bus of its own where GNOME's services do not answer (as on KDE
// Plasma), or on the HeadlessCompositor's bus beside them. The backend
// makes each started session a real one of the headless compositor, so the
// stream in Start's "streams" is the compositor's PipeWire node
// (OpenPipeWireRemote hands a descriptor that sees it) and input sent
// through the portal reaches Wayland clients. The test answers the
// desktop's consent and reads what the backend was asked. A Start the
// desktop holds waits as long as the test lets it (the frontend sets no
// time-out on the backend's answer).
//
//   velmora::test::HeadlessCompositor compositor;
//   velmora::test::PortalFixture portal(compositor);
//   ASSERT_TRUE(portal.ok()) << portal.error();
//   options.env = portal.Env();   // a program in this desktop session (its bus)
//   portal.UseInThisProcess();    // or this process (SavedEnvironment of EnvNames() first)
//
// The frontend finds only our backend: its portal folder is private and the
// desktop's name (XDG_CURRENT_DESKTOP) is our own. Test code only.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/common/test_common.h"
#include "tests/support/wayland/headless_compositor.h"

namespace velmora::test {

class PortalFixture {
 public:
  // How the desktop answers a Start that asks (a dialog).
  enum class Consent {
    kGrant,
    kRefuse,  // response 1: the user said no
    kClose,   // response 2: the dialog was closed
    kHold,    // no answer until Answer(): the dialog stays up
  };
  struct Options {
    Consent consent = Consent::kGrant;
    // The backend's interface versions. RemoteDesktop 1 cannot persist (the
    // desktop asks each time); ScreenCast 4 remembers with restore data.
    // Clients read the frontend's own versions (xdg-desktop-portal 1.16
    // offers RemoteDesktop 1, and refuses persist_mode on a remote-desktop
    // session, whatever the backend says).
    uint32_t remote_desktop_version = 1;
    uint32_t screen_cast_version = 4;
    std::string desktop = "velmora-test";
    // The portal on the compositor's own bus, where GNOME's services answer
    // too; by default it has a bus of its own (the backend alone reaches
    // the compositor's).
    bool share_compositor_bus = false;
  };

  // What the backend was asked, in order. `method` is "RemoteDesktop.Start",
  // "ScreenCast.SelectSources", "RemoteDesktop.NotifyKeyboardKeycode",
  // "Session.Close", "Request.Close" (the client closed a waiting Start), or
  // "Dialog" (a Start the desktop asked about; none for restored ones).
  struct Call {
    std::string method;
    std::string session;  // the session's object path
    std::string app_id;
    // Each option's value printed as GVariant text without types:
    // persist_mode "2", types "3", restore_data "('VelmoraTest', 1, <'token-1'>)".
    std::map<std::string, std::string> options;
    // The call's other arguments, printed: "(1, 1)" for a key press of
    // keycode 1, "('')" for Start's parent window.
    std::string args;
  };
  struct Session {
    std::string path;
    bool started = false;
    uint32_t node_id = 0;  // the compositor's stream, once started
  };

  explicit PortalFixture(const HeadlessCompositor& compositor);
  PortalFixture(const HeadlessCompositor& compositor, const Options& options);
  ~PortalFixture();
  PortalFixture(const PortalFixture&) = delete;
  PortalFixture& operator=(const PortalFixture&) = delete;

  // Started (and stays so after StopFrontend).
  bool ok() const { return started_ && error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& desktop() const { return options_.desktop; }

  // The session bus the portal answers on, "unix:path=...".
  const std::string& bus_address() const { return bus_address_; }
  // The compositor's variables with the portal's bus and XDG_CURRENT_DESKTOP.
  std::map<std::string, std::optional<std::string>> Env() const;
  static std::vector<const char*> EnvNames();
  void UseInThisProcess() const;

  // Consent for the Starts to come.
  bool SetConsent(Consent consent);
  // Starts waiting for an answer (Consent::kHold).
  int Held() const;
  bool WaitForHeld(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Answers the oldest waiting Start; false when none waits.
  bool Answer(Consent consent);

  std::vector<Call> Calls() const;
  std::vector<Call> Calls(const std::string& method) const;
  // Waits until the backend was asked `method` at least `count` times.
  bool WaitForCalls(const std::string& method, size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  void ClearCalls();
  std::vector<Session> Sessions() const;
  // Ends a session from the desktop's side (the user stopped sharing):
  // the backend emits Closed and stops the compositor's session.
  bool CloseSession(const std::string& path);
  // The desktop forgets what it remembered: restore data handed out so far
  // is refused (the desktop asks again).
  bool ForgetRestoreData();

  // Stops the frontend, as when the portal goes away.
  void StopFrontend();
  // What the frontend and the backend logged, for a failure message.
  std::string LogText() const;

 private:
  void Launch(const HeadlessCompositor& compositor);

  Options options_;
  TempDir dir_{"velmora-portal"};
  std::map<std::string, std::optional<std::string>> env_;
  std::string bus_address_;
  std::vector<std::unique_ptr<Subprocess>> bus_daemon_;  // the portal's own bus, if any
  std::unique_ptr<Subprocess> backend_;
  std::unique_ptr<Subprocess> frontend_;
  struct Bus;
  std::unique_ptr<Bus> bus_;
  bool started_ = false;
  std::string error_;
};

}  // namespace velmora::test
