// velmora_test_portal_backend: the tests' desktop portal backend (see
// test_portal_backend.h) on the session bus until SIGTERM or the bus goes.
//   velmora_test_portal_backend [--portal-bus ADDRESS] [--remote-desktop-version N]
//       [--screen-cast-version N] [--consent grant|refuse|close|hold]
// The portal side is served on --portal-bus (default: the session bus); the
// compositor is always reached on the session bus.
#include <gio/gio.h>
#include <glib-unix.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/wayland/gio_handles.h"
#include "tests/support/portal/test_portal_backend.h"

int main(int argc, char** argv) {
  velmora::test::portal::TestPortalBackend::Options options;
  std::string portal_bus;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--remote-desktop-version") {
      options.remote_desktop_version = static_cast<uint32_t>(std::stoul(value));
    } else if (flag == "--screen-cast-version") {
      options.screen_cast_version = static_cast<uint32_t>(std::stoul(value));
    } else if (flag == "--portal-bus") {
      portal_bus = value;
    } else if (flag == "--consent") {
      options.consent = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", flag.c_str());
      return 2;
    }
  }
  GError* raw = nullptr;
  wayland::ConnectionPtr connection(
      portal_bus.empty()
          ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw)
          : g_dbus_connection_new_for_address_sync(
                portal_bus.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &raw));
  wayland::ErrorPtr error(raw);
  if (!connection) {
    std::fprintf(stderr, "no portal bus: %s\n", wayland::ErrorText(error.get()).c_str());
    return 1;
  }
  // Gone with the bus.
  g_dbus_connection_set_exit_on_close(connection.get(), TRUE);
  wayland::MainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  {
    velmora::test::portal::TestPortalBackend backend(options);
    std::string why;
    if (!backend.Register(connection.get(), &why)) {
      std::fprintf(stderr, "portal backend: %s\n", why.c_str());
      return 1;
    }
    g_unix_signal_add(
        SIGTERM,
        [](gpointer data) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop.get());
    std::fprintf(stderr, "portal backend: ready\n");
    g_main_loop_run(loop.get());
  }
  return 0;
}
