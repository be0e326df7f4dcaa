/*
 * Starts a private bus with PipeWire, then mutter on top of it, and waits until mutter's Wayland
 * socket and its two D-Bus services are there. The constructor does all this and reports failure
 * through error_ and a null compositor_, which is what ok() tests. Everything shares one temporary
 * folder: sockets, settings and logs. Env() hands the resulting addresses to client programs,
 * while the session queries open a bus connection of their own for each call. Stopping runs the
 * other way round, compositor first and helpers last.
 */
#include "tests/support/wayland/headless_compositor.h"

#include <gio/gio.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "tests/support/common/pipewire_daemons.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

constexpr char kDisplayName[] = "velmora-wayland-0";

// A connection of the test's own to the compositor's bus.
struct Bus {
  // Opens a separate connection to the given address, where g_bus_get_sync would share one chosen
  // from this process's environment. The message bus flag makes GLib register with the daemon,
  // which calls to named services need. Errors are dropped: a failed connect leaves `connection`
  // null, and each query checks for that.
  explicit Bus(const std::string& address) {
    connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  }
  ~Bus() {
    if (connection) g_object_unref(connection);
  }
  // Whether `name` answers for the property `Version` of `interface`.
  bool Answers(const char* name, const char* path) const {
    if (!connection) return false;
    // `name` is used twice, as the bus name and as the interface, so this suits services where the
    // two are equal. Only the arrival of a reply counts, not the version in it. A call gives up
    // after 1000 ms.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, name, path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", name, "Version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        1000, nullptr, nullptr);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
  }
  // The child nodes of `path` on `name`.
  std::optional<std::vector<std::string>> Children(const char* name, const char* path) const {
    if (!connection) return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, name, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!reply) return std::nullopt;
    const gchar* xml = nullptr;
    // "&s" borrows the string from `reply` without a copy, so the XML has to be parsed before the
    // reply is released.
    g_variant_get(reply, "(&s)", &xml);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_variant_unref(reply);
    if (!info) return std::nullopt;
    std::vector<std::string> children;
    // `nodes` ends with a null entry and may itself be null. Child names are relative, so a child
    // "u1" of "/a/Session" becomes "/a/Session/u1".
    for (GDBusNodeInfo** node = info->nodes; node && *node; ++node) {
      children.push_back(std::string(path) + "/" + (*node)->path);
    }
    g_dbus_node_info_unref(info);
    return children;
  }
  GDBusConnection* connection = nullptr;
};

}  // namespace

HeadlessCompositor::HeadlessCompositor() : HeadlessCompositor(Options{}) {}

HeadlessCompositor::HeadlessCompositor(const Options& options) : options_(options) { Launch(); }

HeadlessCompositor::~HeadlessCompositor() {
  // Mutter uses the bus and PipeWire, so it stops while they still run. The helpers then stop in
  // reverse order of their start. dir_ is declared before both and is therefore destroyed after
  // them.
  StopCompositor();
  for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) (*it)->Stop();
  helpers_.clear();
}

void HeadlessCompositor::Launch() {
  if (!HaveProgram("mutter")) {
    error_ = "mutter is not installed";
    return;
  }
  const std::string runtime = dir_.path();
  bus_address_ = PrivateBusAddress(runtime);
  wayland_display_ = kDisplayName;
  // An entry with nullopt stands for a variable to remove. Home and the XDG folders point into the
  // temporary folder to keep the user's own settings out, and the display variables are removed so
  // that no outer session is picked up.
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", runtime},
      {"XDG_RUNTIME_DIR", runtime},
      {"XDG_CONFIG_HOME", dir_.File("config")},
      {"XDG_STATE_HOME", dir_.File("state")},
      {"XDG_CACHE_HOME", dir_.File("cache")},
      {"XDG_DATA_HOME", dir_.File("data")},
      {"PIPEWIRE_RUNTIME_DIR", runtime},
      {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
      // Settings in memory: nothing read from or written to a dconf profile.
      {"GSETTINGS_BACKEND", "memory"},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"XDG_SESSION_TYPE", std::nullopt},
      {"PULSE_SERVER", std::nullopt},
      {"PIPEWIRE_REMOTE", std::nullopt}};
  // An empty string means success; otherwise it is the error text. The started processes are put
  // in helpers_, so the destructor stops them even when Launch() returns early.
  const std::string started = StartPipeWireOnPrivateBus(runtime, env, &helpers_);
  if (!started.empty()) {
    error_ = started;
    return;
  }
  Subprocess::Options options;
  options.argv = {"mutter",
                  "--headless",
                  "--virtual-monitor",
                  std::to_string(options_.width) + "x" + std::to_string(options_.height),
                  "--wayland",
                  "--no-x11",
                  "--wayland-display",
                  wayland_display_};
  options.env = env;
  options.stdout_path = dir_.File("mutter.out");
  options.stderr_path = dir_.File("mutter.err");
  options.pipe_stdin = false;
  compositor_ = std::make_unique<Subprocess>(options);
  // Opened only now, because the bus must already be listening. The one connection serves all the
  // polls below.
  Bus bus(bus_address_);
  const bool up = WaitUntil(
      [&] {
        // Ends the wait at once when mutter has exited, instead of using up the 20 seconds. Since
        // `up` is then true as well, Running() is asked again after the wait.
        if (!compositor_->Running()) return true;
        // The file test comes first because it is cheap, while each bus question can block for a
        // second.
        return std::filesystem::exists(dir_.File(wayland_display_)) &&
               bus.Answers("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop") &&
               bus.Answers("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast");
      },
      20s);
  if (!up || !compositor_->Running()) {
    error_ = "mutter did not start: " + LogText();
    // This is what makes ok() false after a failed start.
    compositor_.reset();
  }
}

// HOME and the XDG config, state, cache and data folders that mutter was given are not part of
// this, so a client keeps its own.
std::map<std::string, std::optional<std::string>> HeadlessCompositor::Env() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", bus_address_},
          {"WAYLAND_DISPLAY", wayland_display_},
          {"XDG_RUNTIME_DIR", dir_.path()},
          {"PIPEWIRE_RUNTIME_DIR", dir_.path()},
          {"XDG_SESSION_TYPE", "wayland"},
          {"DISPLAY", std::nullopt},
          {"PIPEWIRE_REMOTE", std::nullopt}};
}

std::vector<const char*> HeadlessCompositor::EnvNames() {
  // Has to list the same seven names as Env(), or a saved environment would not be fully restored.
  // Being static, it can be used before a compositor exists.
  return {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY",  "XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR",
          "XDG_SESSION_TYPE",         "DISPLAY",          "PIPEWIRE_REMOTE"};
}

void HeadlessCompositor::UseInThisProcess() const {
  for (const auto& [name, value] : Env()) {
    if (value) {
      // The 1 overwrites an existing value. Changing the environment is not thread-safe, so call
      // this before starting threads that read it.
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

std::optional<std::vector<std::string>> HeadlessCompositor::RemoteDesktopSessions() const {
  if (!ok()) return std::nullopt;
  return Bus(bus_address_)
      .Children("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop/Session");
}

std::optional<std::vector<std::string>> HeadlessCompositor::ScreenCastSessions() const {
  if (!ok()) return std::nullopt;
  return Bus(bus_address_)
      .Children("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast/Session");
}

void HeadlessCompositor::StopCompositor() {
  // May be called again: a second call, or the destructor after it, finds null and does nothing.
  // Afterwards ok() is false and the session queries return nullopt.
  if (compositor_) compositor_->Stop();
  compositor_.reset();
}

std::string HeadlessCompositor::LogText() const {
  std::string text;
  for (const char* name : {"mutter.err", "mutter.out", "bus.err", "pipewire.err",
                           "wireplumber.err"}) {
    const std::string path = dir_.File(name);
    // Logs that do not exist are skipped, so this also works when the start failed halfway.
    if (std::filesystem::exists(path)) text += std::string("--- ") + name + "\n" + ReadFile(path);
  }
  return text;
}

}  // namespace velmora::test
