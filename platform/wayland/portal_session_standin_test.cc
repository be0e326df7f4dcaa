// The portal's session against a stand-in portal frontend of the test's own
// on a private session bus, for what the real frontend here (1.16) does not
// offer: a RemoteDesktop that persists (version 2: persist_mode and the
// restore token) and the portal's Clipboard. The stand-in answers every
// Request at once and records what it was asked.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/wayland/portal_restore_token.h"
#include "platform/wayland/remote_desktop_session.h"
#include "platform/wayland/selection_fd.h"
#include "tests/support/common/test_common.h"

namespace wayland {
namespace {

using namespace std::chrono_literals;
using velmora::test::WaitUntil;

// All three interfaces are registered at this path, and the request and session handles are built
// beneath it.
constexpr char kPath[] = "/org/freedesktop/portal/desktop";
// GDBus checks incoming calls against this description before OnCall sees them, so a method the
// tests need must be listed here with its exact signature as well as handled there.
constexpr char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectDevices"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="NotifyPointerMotion"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/></method>
    <method name="NotifyKeyboardKeycode"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="in"/></method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="OpenPipeWireRemote"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/><arg type="h" direction="out"/></method>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Clipboard">
    <method name="RequestClipboard"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="SetSelection"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="SelectionWrite"><arg type="o" direction="in"/><arg type="u" direction="in"/><arg type="h" direction="out"/></method>
    <method name="SelectionWriteDone"><arg type="o" direction="in"/><arg type="u" direction="in"/><arg type="b" direction="in"/></method>
    <method name="SelectionRead"><arg type="o" direction="in"/><arg type="s" direction="in"/><arg type="h" direction="out"/></method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// The frontend: org.freedesktop.portal.Desktop on a bus of its own.
class StandInPortal {
 public:
  // One recorded method call, its arguments as GVariant text so that tests can search them for a
  // key and its value.
  struct Call {
    std::string method;
    std::string args;  // printed
  };

  // Brings up the bus, connects to it, registers the interfaces, starts the serving thread and
  // takes the portal's name, in that order. A failure to get the socket or the connection returns
  // early and leaves ok_ false, so tests check ok() before anything else.
  explicit StandInPortal(uint32_t remote_desktop_version) : version_(remote_desktop_version) {
    chmod(dir_.path().c_str(), 0700);
    address_ = "unix:path=" + dir_.File("bus");
    velmora::test::Subprocess::Options options;
    options.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_};
    options.stdout_path = dir_.File("bus.out");
    options.stderr_path = dir_.File("bus.err");
    options.pipe_stdin = false;
    daemon_ = std::make_unique<velmora::test::Subprocess>(options);
    // The daemon is started without waiting for it; its socket file appearing is the sign that
    // connecting can be tried.
    if (!WaitUntil([&] { return std::filesystem::exists(dir_.File("bus")); }, 10s)) return;
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return;
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {&StandInPortal::OnCall, &StandInPortal::OnGet,
                                                nullptr, {}};
    // Calls are served on the thread below, which runs this context.
    g_main_context_push_thread_default(context_);
    // GDBus remembers the context that is the thread's default at registration and dispatches the
    // calls there. Registered outside the push and pop, the calls would go to the test thread's
    // default context, which nothing here runs.
    for (GDBusInterfaceInfo** info = info_->interfaces; *info; ++info) {
      g_dbus_connection_register_object(connection_, kPath, *info, &vtable, this, nullptr, nullptr);
    }
    g_main_context_pop_thread_default(context_);
    thread_ = std::thread([this] {
      while (!stop_) g_main_context_iteration(context_, TRUE);
    });
    // The name comes last: a client that finds it on the bus then also finds the objects
    // registered and a thread answering for them.
    GVariant* owned = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ok_ = owned != nullptr;
    if (owned) g_variant_unref(owned);
  }
  // The flag is set before the wakeup, since the thread may be blocked in an iteration and looks
  // at the flag only between two of them. Joining comes before the connection and context go, so
  // no call is served from half-destroyed members.
  ~StandInPortal() {
    stop_ = true;
    g_main_context_wakeup(context_);
    if (thread_.joinable()) thread_.join();
    if (connection_) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    if (info_) g_dbus_node_info_unref(info_);
    g_main_context_unref(context_);
    if (remote_end_ >= 0) close(remote_end_);
  }
  bool ok() const { return ok_; }
  const std::string& address() const { return address_; }

  // Returns copies made under the lock, because OnCall goes on appending from the serving thread
  // while a test looks at its result.
  std::vector<Call> Calls(const std::string& method) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Call> matching;
    for (const auto& call : calls_) {
      if (call.method == method) matching.push_back(call);
    }
    return matching;
  }
  // Refuses the restore tokens it handed so far: a SelectDevices with one
  // fails (as a portal may when it forgot them).
  void RefuseTokens() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Good for one refusal: the SelectDevices that is turned down clears the flag again, so the
    // client's next try is judged afresh.
    refuse_tokens_ = true;
  }
  std::string session() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return session_;
  }
  // What SelectionRead hands out.
  void SetClipboardContent(const std::string& content) {
    std::lock_guard<std::mutex> lock(mutex_);
    content_ = content;
  }
  // What a paste through SelectionWrite got (once written and closed).
  std::string Pasted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pasted_;
  }
  // For our client's session, or another.
  void EmitOwnerChanged(const char* options, const std::string& session_path = "") {
    // An empty session_path stands for the session created last, so a test names a path only to
    // play somebody else's session.
    Emit("SelectionOwnerChanged",
         g_variant_new("(o@a{sv})", session_path.empty() ? session().c_str() : session_path.c_str(),
                       g_variant_parse(G_VARIANT_TYPE_VARDICT, options, nullptr, nullptr, nullptr)));
  }
  void EmitTransfer(const char* mime_type, uint32_t serial) {
    Emit("SelectionTransfer", g_variant_new("(osu)", session().c_str(), mime_type, serial));
  }

 private:
  // Signals go to client_ alone, the bus name of the latest caller, so a client must have made at
  // least one call before a test emits anything.
  void Emit(const char* signal, GVariant* args) {
    g_dbus_connection_emit_signal(connection_, client_.c_str(), kPath,
                                  "org.freedesktop.portal.Clipboard", signal, args, nullptr);
  }

  // Only RemoteDesktop reports the version the test chose; the other interfaces say 1. After the
  // two names tested for, AvailableDeviceTypes is the one property left, and its 3 agrees with the
  // devices in Start's results.
  static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                         const gchar* property, GError**, gpointer data) {
    auto* self = static_cast<StandInPortal*>(data);
    const std::string name = property;
    if (name == "version") {
      return g_variant_new_uint32(std::string(interface) == "org.freedesktop.portal.RemoteDesktop"
                                      ? self->version_
                                      : 1);
    }
    if (name == "AvailableCursorModes") return g_variant_new_uint32(2 | 4);
    return g_variant_new_uint32(1 | 2);
  }

  // Answers the Request `token` names at once.
  void Respond(const std::string& sender, GVariant* options, GVariant* results) {
    const gchar* token = "";
    g_variant_lookup(options, "handle_token", "&s", &token);
    std::string name = sender.substr(1);
    std::replace(name.begin(), name.end(), '.', '_');
    const std::string request = std::string(kPath) + "/request/" + name + "/" + token;
    g_dbus_connection_emit_signal(connection_, sender.c_str(), request.c_str(),
                                  "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(u@a{sv})", 0u, results), nullptr);
  }
  static GVariant* Results(const std::string& text) {
    return g_variant_parse(G_VARIANT_TYPE_VARDICT, text.c_str(), nullptr, nullptr, nullptr);
  }
  // Hands `fd` over (the list owns it from here).
  static void ReturnFd(GDBusMethodInvocation* invocation, int fd) {
    GUnixFDList* list = g_unix_fd_list_new_from_array(&fd, 1);
    // An "h" value is an index into the descriptor list and not a descriptor, hence the 0 for a
    // list of one.
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0),
                                                            list);
    g_object_unref(list);
  }

  // Runs on the serving thread for every method of the three interfaces. Calls that open a Request
  // get a handle as their reply and then a Response signal from Respond; the clipboard and stream
  // calls return a descriptor or nothing.
  static void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                     const gchar* method_name, GVariant* parameters,
                     GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInPortal*>(data);
    const std::string method = method_name;
    // Printed without type annotations at the top level, but GVariant still annotates what is
    // inside a variant. So a serial shows as plain 7, while an option shows as <uint32 2>, and the
    // tests search for exactly these forms.
    gchar* printed = g_variant_print(parameters, FALSE);
    {
      // Recorded before any reply goes out, so a test whose call has returned is sure to find it
      // in Calls.
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->calls_.push_back({method, printed});
      self->client_ = sender;
    }
    g_free(printed);
    // The handle in the replies is this fixed one, while Respond signals on the path made from
    // sender and token. A client therefore has to listen on the path it worked out itself.
    const std::string request = std::string(kPath) + "/request/x";
    // The session path ends in the client's own token, for example "/session/x/s1" for the token
    // "s1". It is kept for the clipboard signals, which have to name the session they are meant
    // for.
    if (method == "CreateSession") {
      GVariant* options = g_variant_get_child_value(parameters, 0);
      const gchar* token = "";
      g_variant_lookup(options, "session_handle_token", "&s", &token);
      const std::string session = std::string(kPath) + "/session/x/" + token;
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->session_ = session;
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      self->Respond(sender, options, Results("{'session_handle': <'" + session + "'>}"));
      g_variant_unref(options);
      return;
    }
    if (method == "SelectDevices" || method == "SelectSources" || method == "Start") {
      // Start has a string between the session and the options, which moves its options from index
      // 1 to 2.
      GVariant* options = g_variant_get_child_value(parameters, method == "Start" ? 2 : 1);
      std::string results = "@a{sv} {}";
      if (method == "Start") {
        // What Start reports depends on the calls before it: a token only if the last
        // SelectDevices carried persist_mode, and the clipboard only after RequestClipboard. Node
        // 42 and the size of 640 by 360 are what the tests look for in the stream.
        std::lock_guard<std::mutex> lock(self->mutex_);
        results = "{'devices': <uint32 3>, 'streams': <[(uint32 42, {'position': <(0, 0)>, "
                  "'size': <(640, 360)>})]>";
        if (self->persist_asked_) {
          // Counted up before use, so the first token is "token-1", and each Start that was asked
          // to persist hands out a new one.
          results += ", 'restore_token': <'token-" + std::to_string(++self->tokens_) + "'>";
        }
        if (self->clipboard_requested_) results += ", 'clipboard_enabled': <true>";
        results += "}";
      } else if (method == "SelectDevices") {
        std::lock_guard<std::mutex> lock(self->mutex_);
        // Set anew by every SelectDevices, so a session that does not ask to persist gets no token
        // because of an earlier one.
        self->persist_asked_ = g_variant_lookup_value(options, "persist_mode", nullptr) != nullptr;
        // The refusal is an error reply to the call itself, with no Response after it. It happens
        // before any Start, so it uses up no token number.
        if (self->refuse_tokens_ && g_variant_lookup_value(options, "restore_token", nullptr)) {
          self->refuse_tokens_ = false;
          g_variant_unref(options);
          g_dbus_method_invocation_return_dbus_error(
              invocation, "org.freedesktop.portal.Error.InvalidArgument", "unknown restore token");
          return;
        }
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
      self->Respond(sender, options, Results(results));
      g_variant_unref(options);
      return;
    }
    // No return here: the call falls through to the empty reply at the end, and the flag takes
    // effect in the next Start.
    if (method == "RequestClipboard") {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->clipboard_requested_ = true;
    }
    if (method == "OpenPipeWireRemote") {
      // The client needs a real descriptor, though nothing is ever sent through it. The other end
      // is kept in remote_end_ until the destructor, so the client's end does not see a hang-up.
      int pair[2];
      socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
      ReturnFd(invocation, pair[0]);
      self->remote_end_ = pair[1];
      return;
    }
    // The whole content goes into the pipe before the client has its end, so it must fit into the
    // pipe's buffer; a larger one would make WriteAll fail after 1000 ms. Closing the writing end
    // then lets the client's read reach its end.
    if (method == "SelectionRead") {
      int fds[2];
      EXPECT_EQ(pipe(fds), 0);
      std::string content;
      {
        std::lock_guard<std::mutex> lock(self->mutex_);
        content = self->content_;
      }
      EXPECT_TRUE(WriteAll(fds[1], content, 1000));
      close(fds[1]);
      ReturnFd(invocation, fds[0]);
      return;
    }
    if (method == "SelectionWrite") {
      int fds[2];
      EXPECT_EQ(pipe(fds), 0);
      ReturnFd(invocation, fds[1]);
      // The client writes only after it has the descriptor, and its SelectionWriteDone must be
      // served meanwhile, so the reading cannot happen on the serving thread. The thread is
      // detached and still uses self at its end: a test has to wait for Pasted before the portal
      // goes out of scope.
      std::thread([self, fd = fds[0]] {
        auto pasted = ReadToEnd(fd, 1 << 20, 5000);
        close(fd);
        std::lock_guard<std::mutex> lock(self->mutex_);
        // A read that failed or ran out of time leaves this text, so a waiting test shows it
        // instead of an empty string.
        self->pasted_ = pasted.value_or("(failed)");
      }).detach();
      return;
    }
    // The empty reply for the methods without a result, among them SetSelection,
    // SelectionWriteDone and the input calls, which need only be recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  const uint32_t version_;
  // Declared before daemon_ and so destroyed after it: the folder with the socket and the output
  // files outlasts the process using it.
  velmora::test::TempDir dir_{"velmora-standin-portal"};
  std::string address_;
  std::unique_ptr<velmora::test::Subprocess> daemon_;
  GMainContext* context_ = g_main_context_new();
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  int remote_end_ = -1;

  // Guards the record and the answers below, shared by the serving thread, the paste thread and
  // the test. It is mutable because the const getters lock it too.
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::string client_;
  std::string session_;
  bool persist_asked_ = false;
  bool clipboard_requested_ = false;
  bool refuse_tokens_ = false;
  int tokens_ = 0;
  std::string content_;
  std::string pasted_;
};

class PortalStandInTest : public ::testing::Test {
 protected:
  // Has to come before the code under test connects, since the address of the session bus is taken
  // from the environment.
  void Use(const StandInPortal& portal) {
    setenv("DBUS_SESSION_BUS_ADDRESS", portal.address().c_str(), 1);
  }
  velmora::test::SavedEnvironment saved_{"DBUS_SESSION_BUS_ADDRESS"};
};

TEST_F(PortalStandInTest, APersistingRemoteDesktopIsAskedToRememberAndHandsAToken) {
  StandInPortal portal(/*remote_desktop_version=*/2);
  ASSERT_TRUE(portal.ok());
  Use(portal);
  EXPECT_EQ(DetectService(), Service::kPortal);

  std::string error, line;
  // Default options carry no stored token, so the SelectDevices recorded below must ask to persist
  // without sending one.
  auto session = CreatePortalSession(PortalOptions{}, &error);
  ASSERT_TRUE(session) << error;
  EXPECT_TRUE(session->persists());
  ASSERT_EQ(session->Start(5000, &line), PortalAnswer::kStarted) << line;
  EXPECT_EQ(session->restore_token(), "token-1");
  EXPECT_EQ(session->stream().node_id, 42u);
  EXPECT_EQ(session->stream().width, 640);
  // Here the descriptor is the one OpenPipeWireRemote handed out, so any valid number will do.
  EXPECT_GE(session->stream().pipewire_fd, 0);

  const auto devices = portal.Calls("SelectDevices");
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_NE(devices[0].args.find("'persist_mode': <uint32 2>"), std::string::npos) << devices[0].args;
  EXPECT_EQ(devices[0].args.find("restore_token"), std::string::npos) << devices[0].args;
  // The screen cast of a remote-desktop session is not asked to persist on
  // its own (the portal refuses that).
  const auto sources = portal.Calls("SelectSources");
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].args.find("persist_mode"), std::string::npos) << sources[0].args;
}

// The token as the host keeps it: stored for this user only, sent next time,
// replaced by the next one; one the portal refuses is dropped and the
// session made without it.
TEST_F(PortalStandInTest, TheStoredTokenIsSentNextTimeAndDroppedWhenRefused) {
  StandInPortal portal(/*remote_desktop_version=*/2);
  ASSERT_TRUE(portal.ok());
  Use(portal);
  velmora::test::TempDir folder;
  RestoreTokenStore store(folder.path());
  // One session as the host runs it: prepared with what is stored, started,
  // what the portal handed kept.
  const auto run = [&](bool* sent, std::string* note) {
    std::string error, line;
    auto session = CreatePortalSessionWithStoredToken(store, SessionOptions{}, sent, note, &error);
    // An ASSERT inside the lambda returns from the lambda only, which is why each run below is
    // wrapped in ASSERT_NO_FATAL_FAILURE to end the test as well.
    ASSERT_TRUE(session) << error;
    const PortalAnswer answer = session->Start(5000, &line);
    ASSERT_EQ(answer, PortalAnswer::kStarted) << line;
    KeepRestoreToken(store, *sent, answer, session->restore_token());
  };
  // Starts as true, so the false expected after the first run must have been written by it.
  bool sent = true;
  std::string note;
  ASSERT_NO_FATAL_FAILURE(run(&sent, &note));
  EXPECT_FALSE(sent);
  EXPECT_EQ(store.Load(), "token-1");
  struct stat info {};
  ASSERT_EQ(stat(store.path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  ASSERT_NO_FATAL_FAILURE(run(&sent, &note));
  EXPECT_TRUE(sent);
  EXPECT_EQ(store.Load(), "token-2");
  const auto devices = portal.Calls("SelectDevices");
  // One SelectDevices for each run so far. The second carries token-1, which the first run's Start
  // handed out and the store kept.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_NE(devices[1].args.find("'restore_token': <'token-1'>"), std::string::npos)
      << devices[1].args;

  portal.RefuseTokens();
  ASSERT_NO_FATAL_FAILURE(run(&sent, &note));
  // The run started with a stored token but succeeded without one, and it is the successful try
  // that counts here. KeepRestoreToken then has nothing of ours to drop and simply saves the new
  // token.
  EXPECT_FALSE(sent);
  EXPECT_NE(note.find("dropped, trying without"), std::string::npos) << note;
  // Made again without it, and the new one kept in its place.
  EXPECT_EQ(portal.Calls("SelectDevices").size(), 4u);
  // The four calls are two from the earlier runs, the refused one and its repetition; the last one
  // must no longer carry a token.
  EXPECT_EQ(portal.Calls("SelectDevices").back().args.find("restore_token"), std::string::npos);
  // Still number 3 after four tries, because the refused one never reached Start.
  EXPECT_EQ(store.Load(), "token-3");
}

TEST_F(PortalStandInTest, TheClipboardGoesThroughThePortalsWhereItHasOne) {
  // Version 1 is the RemoteDesktop without persistence, while the Clipboard interface is there all
  // the same: the two do not depend on each other.
  StandInPortal portal(/*remote_desktop_version=*/1);
  ASSERT_TRUE(portal.ok());
  Use(portal);
  std::string error, line;
  auto session = CreatePortalSession(PortalOptions{}, &error);
  ASSERT_TRUE(session) << error;
  // Asked for before Start, as the portal needs.
  EXPECT_EQ(portal.Calls("RequestClipboard").size(), 1u);
  EXPECT_TRUE(portal.Calls("Start").empty());
  EXPECT_FALSE(session->persists());
  ASSERT_EQ(session->Start(5000, &line), PortalAnswer::kStarted) << line;
  ASSERT_TRUE(session->ClipboardAvailable());

  // Ours announced.
  EXPECT_TRUE(session->SetSelection({kMimeTextUtf8, kMimePng}));
  const auto set = portal.Calls("SetSelection");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_NE(set[0].args.find("'mime_types': <['text/plain;charset=utf-8', 'image/png']>"),
            std::string::npos)
      << set[0].args;

  // Another owner's, named and read; another session's news is not ours.
  std::mutex lock;
  // Filled by the handler, which may run on another thread, and therefore used only under the
  // lock.
  std::vector<std::pair<std::vector<std::string>, bool>> owners;
  session->SetSelectionOwnerChangedHandler(
      [&](const std::vector<std::string>& types, bool is_ours) {
        std::lock_guard<std::mutex> guard(lock);
        owners.emplace_back(types, is_ours);
      });
  // The foreign session's signal goes out first on purpose. Signals from one sender arrive in
  // order, so once the second one is seen the first has been dealt with, and a count of one shows
  // that it was ignored.
  portal.EmitOwnerChanged("{'mime_types': <['image/png']>}",
                          std::string(kPath) + "/session/x/another");
  portal.EmitOwnerChanged("{'mime_types': <['text/plain;charset=utf-8']>, "
                          "'session_is_owner': <false>}");
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> guard(lock);
    return !owners.empty();
  }, 5s));
  {
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(owners.size(), 1u);
    EXPECT_EQ(owners[0].first, std::vector<std::string>{kMimeTextUtf8});
    EXPECT_FALSE(owners[0].second);
  }
  portal.SetClipboardContent("from the desktop");
  EXPECT_EQ(session->ReadSelection(kMimeTextUtf8, 1000, 2000), "from the desktop");
  // The content is 16 bytes against a bound of 4: the answer is nothing at all and not a shortened
  // text.
  EXPECT_EQ(session->ReadSelection(kMimeTextUtf8, 4, 2000), std::nullopt);  // over its bound

  // A paste of ours: our bytes go into the portal's pipe, and it hears how
  // that went.
  session->SetSelectionTransferHandler([](const std::string& mime_type) -> std::optional<std::string> {
    if (mime_type != kMimeTextUtf8) return std::nullopt;
    return std::string("from the viewer");
  });
  // The serial 7 ties the steps together: it comes with the transfer signal and must return in
  // SelectionWriteDone, there with true for a successful write.
  portal.EmitTransfer(kMimeTextUtf8, 7);
  ASSERT_TRUE(WaitUntil([&] { return !portal.Calls("SelectionWriteDone").empty(); }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return portal.Pasted() == "from the viewer"; }, 5s))
      << portal.Pasted();
  EXPECT_NE(portal.Calls("SelectionWriteDone")[0].args.find(", 7, true)"), std::string::npos)
      << portal.Calls("SelectionWriteDone")[0].args;
}

}  // namespace
}  // namespace wayland
