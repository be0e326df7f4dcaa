/*
 * Builds a private session bus in a temporary folder, then takes the Secret Service's name on it
 * through a connection whose filter swallows incoming method calls. The constructor goes step by
 * step and returns early on failure, leaving the connection null; the destructor then clears up
 * whatever had been made. Stopping closes the connection while the daemon lives on, so waiting
 * callers get an error from the bus.
 */
#include "tests/support/secret_service/silent_secret_service.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace velmora::test {

struct SilentSecretServiceFilter {
  // Drops every method call addressed to us: no answer ever goes back.
  static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer self) {
    // Only method calls are dropped. Replies and signals must pass, or the constructor's own
    // RequestName call would never see its answer.
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      ++static_cast<SilentSecretService*>(self)->held_;
      // A filter owns the message it is given, so one that returns null must release it.
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }
};

SilentSecretService::SilentSecretService() {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char pattern[] = "/tmp/velmora-bus-XXXXXX";
  if (!mkdtemp(pattern)) return;
  folder_ = pattern;
  // A session bus of our own, without service activation: nothing may
  // start a real keyring in place of this one.
  const std::string config = folder_ + "/bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << folder_
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
  int out[2];
  if (pipe(out) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string config_arg = "--config-file=" + config;
  char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                  const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
  const int spawned = posix_spawnp(&daemon_, "dbus-daemon", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // With our copy of the write end closed, the read below meets end of file if the daemon exits
  // without printing an address, instead of blocking for good.
  close(out[1]);
  if (spawned != 0) {
    // Keeps the destructor from signalling or waiting for a process that was never started.
    daemon_ = -1;
    close(out[0]);
    return;
  }
  // The daemon prints its address once it listens.
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  close(out[0]);
  if (line.empty()) return;
  address_ = line;

  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection) {
    std::fprintf(stderr, "silent secret service: %s\n", error ? error->message : "no connection");
    if (error) g_error_free(error);
    return;
  }
  // Installed before the name is requested, so no call sent to that name can arrive unfiltered.
  g_dbus_connection_add_filter(connection, &SilentSecretServiceFilter::Filter, this, nullptr);
  GVariant* reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  guint32 result = 0;
  if (reply) {
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
  }
  if (error) g_error_free(error);
  // A failed call leaves 0 here and a name already owned by another gives 3; both end with
  // running() false.
  if (result != 1 /* primary owner */) {
    g_object_unref(connection);
    return;
  }
  connection_ = connection;
}

void SilentSecretService::Stop() {
  // Makes a second call harmless, such as the destructor's after a test has stopped the service
  // itself.
  if (!connection_) return;
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  connection_ = nullptr;
}

SilentSecretService::~SilentSecretService() {
  Stop();
  if (daemon_ > 0) {
    kill(daemon_, SIGTERM);
    // Reaps the daemon and makes sure it has exited before the folder holding its socket is
    // removed.
    waitpid(daemon_, nullptr, 0);
  }
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

}  // namespace velmora::test
