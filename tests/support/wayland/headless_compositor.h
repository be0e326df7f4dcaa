// A headless GNOME compositor for tests, as a user's Wayland desktop has
// it: a private session bus with PipeWire and its session manager, and
// `mutter --headless --virtual-monitor WxH --wayland --no-x11` on it, all in
// a private runtime folder (0700). Ready once the compositor's
// remote-desktop and screen-cast services answer; everything stops when the
// object goes away.
//
//   velmora::test::HeadlessCompositor compositor;
//   ASSERT_TRUE(compositor.ok()) << compositor.error();
//   options.env = compositor.Env();      // a child in the Wayland session
//   compositor.UseInThisProcess();       // or this process (save the variables first)
//
// Test code only.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/common/test_common.h"

namespace velmora::test {

class HeadlessCompositor {
 public:
  struct Options {
    int width = 1280;
    int height = 720;
  };
  HeadlessCompositor();
  explicit HeadlessCompositor(const Options& options);
  ~HeadlessCompositor();
  HeadlessCompositor(const HeadlessCompositor&) = delete;
  HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;

  bool ok() const { return compositor_ != nullptr; }
  const std::string& error() const { return error_; }
  int width() const { return options_.width; }
  int height() const { return options_.height; }
  // "unix:path=<runtime folder>/bus".
  const std::string& bus_address() const { return bus_address_; }
  const std::string& wayland_display() const { return wayland_display_; }
  const std::string& runtime_dir() const { return dir_.path(); }

  // The variables of a program in this Wayland session:
  // DBUS_SESSION_BUS_ADDRESS, WAYLAND_DISPLAY, XDG_RUNTIME_DIR,
  // XDG_SESSION_TYPE=wayland (and no DISPLAY: no X server is there).
  std::map<std::string, std::optional<std::string>> Env() const;
  // The names Env() sets or removes, for a SavedEnvironment.
  static std::vector<const char*> EnvNames();
  // Sets them in this process.
  void UseInThisProcess() const;

  // The object paths of the compositor's remote-desktop (or screen-cast)
  // sessions that exist now; null when the compositor cannot be asked.
  std::optional<std::vector<std::string>> RemoteDesktopSessions() const;
  std::optional<std::vector<std::string>> ScreenCastSessions() const;

  // Stops the compositor (its bus and PipeWire stay), as when the desktop
  // session ends.
  void StopCompositor();
  // What the compositor and its helpers logged, for a failure message.
  std::string LogText() const;

 private:
  void Launch();

  Options options_;
  TempDir dir_{"velmora-wayland"};
  std::vector<std::unique_ptr<Subprocess>> helpers_;  // bus, pipewire, wireplumber
  std::unique_ptr<Subprocess> compositor_;
  std::string bus_address_;
  std::string wayland_display_;
  std::string error_;
};

}  // namespace velmora::test
