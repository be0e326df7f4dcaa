// A desktop portal backend for tests: serves the backend side of remote
// desktop and screen cast to the real xdg-desktop-portal, and makes each
// started session a real one of the headless GNOME compositor (its
// remote-desktop and screen-cast services), so frames and input are real.
// The desktop's consent is answered as the test says through the control
// interface; every call is recorded for the test to read. Runs on the
// default GLib main context. Test code only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/wayland/gio_handles.h"
#include "platform/wayland/remote_desktop_session.h"

namespace velmora::test::portal {

class TestPortalBackend {
 public:
  struct Options {
    uint32_t remote_desktop_version = 1;
    uint32_t screen_cast_version = 4;
    std::string consent = "grant";
  };
  explicit TestPortalBackend(Options options);
  ~TestPortalBackend();
  TestPortalBackend(const TestPortalBackend&) = delete;
  TestPortalBackend& operator=(const TestPortalBackend&) = delete;

  // Registers the objects and takes the bus name; false with `error` set.
  bool Register(GDBusConnection* connection, std::string* error);

 private:
  struct Session {
    std::string path;
    bool remote_desktop = false;
    uint32_t devices = 0;           // SelectDevices' types
    bool sources_selected = false;  // SelectSources called
    uint32_t cursor_mode = 0;
    uint32_t persist_mode = 0;
    bool restored = false;  // restore data of ours came with it
    unsigned registration = 0;
    std::unique_ptr<wayland::RemoteDesktopSession> compositor;  // once started
  };
  struct Held {
    GDBusMethodInvocation* invocation = nullptr;
    std::string request;
    std::string session;
    unsigned registration = 0;
  };

  static void OnMethod(GDBusConnection*, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* method, GVariant* parameters,
                       GDBusMethodInvocation* invocation, gpointer data);
  static GVariant* OnProperty(GDBusConnection*, const gchar* sender, const gchar* path,
                              const gchar* interface, const gchar* property, GError** error,
                              gpointer data);

  void Record(const std::string& method, const std::string& session, const std::string& app_id,
              GVariant* options, GVariant* args);
  void HandlePortal(const std::string& interface, const std::string& method, GVariant* parameters,
                    GDBusMethodInvocation* invocation);
  void HandleNotify(const std::string& method, GVariant* parameters,
                    GDBusMethodInvocation* invocation);
  void HandleControl(const std::string& method, GVariant* parameters,
                     GDBusMethodInvocation* invocation);
  void HandleSessionClose(const std::string& path, GDBusMethodInvocation* invocation);
  void HandleRequestClose(const std::string& path, GDBusMethodInvocation* invocation);

  Session* CreateSession(const std::string& path, bool remote_desktop);
  void TakeRestoreData(Session* session, GVariant* options);
  // Answers a Start as `answer` says; returns the (response, results) reply.
  GVariant* StartReply(const std::string& session_path, const std::string& answer);
  unsigned ExportRequest(const std::string& path);
  void Unexport(unsigned* registration);
  // Ends the session: the compositor's side stopped, the object gone, and
  // with `signal` the frontend told (Closed).
  void EndSession(const std::string& path, bool signal);

  Options options_;
  GDBusConnection* connection_ = nullptr;  // not owned
  wayland::NodeInfoPtr portal_info_;
  wayland::NodeInfoPtr session_info_;
  wayland::NodeInfoPtr request_info_;
  wayland::NodeInfoPtr control_info_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  std::deque<Held> held_;
  std::vector<wayland::VariantPtr> calls_;  // (sssa{sv}av)
  std::set<std::string> restore_tokens_;
  unsigned next_token_ = 1;
};

}  // namespace velmora::test::portal
