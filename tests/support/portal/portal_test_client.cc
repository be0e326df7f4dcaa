/*
 * Speaks to the desktop portal over a D-Bus connection of its own, as an application would, and
 * turns the asynchronous answers into calls a test can make in sequence. A request subscribes to a
 * path worked out beforehand, makes the method call, then runs a private main context until the
 * signal handler has stored the Response under that path. Session closures are recorded the same
 * way. The handler runs while that context is iterated, on the waiting thread, so the shared maps
 * have no lock. A session has to be created first, since its path goes into the later calls.
 */
#include "tests/support/portal/portal_test_client.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <vector>

#include "platform/wayland/gio_handles.h"

namespace velmora::test {
namespace {

using wayland::ConnectionPtr;
using wayland::ErrorPtr;
using wayland::GCharPtr;
using wayland::MainContextPtr;
using wayland::UnixFdListPtr;
using wayland::VariantPtr;

constexpr char kName[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";

// Prints without type annotations, so a uint32 3 becomes "3" while a string keeps its quotes. The
// temporary owner frees GLib's buffer only after the std::string has copied it.
std::string Printed(GVariant* value) { return GCharPtr(g_variant_print(value, FALSE)).get(); }

// Takes the short name the tests use: "ScreenCast" becomes "org.freedesktop.portal.ScreenCast".
std::string Interface(const std::string& short_name) {
  return "org.freedesktop.portal." + short_name;
}

}  // namespace

struct PortalTestClient::Impl {
  // Declared before the connection, so it is destroyed after it.
  MainContextPtr context{g_main_context_new()};
  ConnectionPtr connection;
  std::string sender;  // the unique name as object paths spell it
  // Shared by both ways of making a request, so no two requests of a client get the same path.
  unsigned next_token = 1;
  // Responses by request path, and the sessions the portal closed.
  std::map<std::string, VariantPtr> responses;
  std::set<std::string> closed;
  std::vector<unsigned> subscriptions;

  // The signal handlers hold a bare pointer to this object, so they are unsubscribed before the
  // connection closes and the members go.
  ~Impl() {
    if (!connection) return;
    for (unsigned id : subscriptions) g_dbus_connection_signal_unsubscribe(connection.get(), id);
    g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    // What the subscriptions left queued.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
  }

  // GDBus delivers a signal to the context that was the thread's default when it was subscribed.
  // Pushing ours here is what makes the handler run inside Wait; without it the signal would go to
  // a context nobody here iterates.
  void Subscribe(const char* interface, const char* member, const std::string& path) {
    g_main_context_push_thread_default(context.get());
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        connection.get(), kName, interface, member, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* member,
           GVariant* parameters, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          if (std::string(member) == "Closed") {
            self->closed.insert(path);
          } else if (!self->responses.count(path)) {
            // The parameters are only lent to the handler, so a reference is taken to keep them.
            // The first Response for a path stays; a later one is ignored.
            self->responses[path] = VariantPtr(g_variant_ref(parameters));
          }
        },
        this, nullptr));
    g_main_context_pop_thread_default(context.get());
  }

  // Runs the context until `done` or the deadline.
  bool Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    // GLib's monotonic clock counts microseconds: a timeout of 500 ms adds 500000.
    const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
    while (!done()) {
      // Checked before the context is run, so a zero timeout dispatches nothing and succeeds only
      // if the condition already holds.
      if (g_get_monotonic_time() >= deadline) return false;
      while (g_main_context_iteration(context.get(), FALSE)) {
      }
      // Tested again after dispatching, so a signal that has just arrived does not cost another 5
      // ms sleep.
      if (done()) break;
      g_usleep(5000);
    }
    return true;
  }

  // Blocks for at most 10 seconds, which bounds the method's own reply and not the user's
  // decision, since that comes later as a signal. Floating `args` are consumed by the call. A
  // reply of another type than `reply_type` counts as a failure; null accepts any type.
  VariantPtr Call(const std::string& interface, const char* method, GVariant* args,
                  const char* reply_type, std::string* error, UnixFdListPtr* fds = nullptr) {
    GError* raw = nullptr;
    GUnixFDList* out_fds = nullptr;
    VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
        connection.get(), kName, kPath, interface.c_str(), method, args,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        fds ? &out_fds : nullptr, nullptr, &raw));
    ErrorPtr failure(raw);
    if (fds) fds->reset(out_fds);
    if (!reply && error) *error = failure ? failure->message : "failed";
    return reply;
  }

  // A method of another object of the portal, without an answer to read.
  bool CallOn(const std::string& path, const char* interface, const char* method) {
    // True means the object replied without an error within 5 seconds. The error itself is
    // dropped.
    return VariantPtr(g_dbus_connection_call_sync(connection.get(), kName, path.c_str(), interface,
                                                  method, nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, nullptr)) != nullptr;
  }
};

PortalTestClient::PortalTestClient(const std::string& bus_address) : impl_(new Impl) {
  g_main_context_push_thread_default(impl_->context.get());
  // A private connection instead of the process's shared one, so that several clients can exist at
  // once, each with its own unique name. The message-bus flag makes GDBus say Hello, which is what
  // assigns that name.
  impl_->connection.reset(g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
  g_main_context_pop_thread_default(impl_->context.get());
  // The other methods use the connection unchecked, so a caller must see ok() return true first.
  if (!impl_->connection) return;
  // A test may take the bus down; that must not end the test process too.
  g_dbus_connection_set_exit_on_close(impl_->connection.get(), FALSE);
  // Without the ':', dots as underscores.
  std::string sender = g_dbus_connection_get_unique_name(impl_->connection.get()) + 1;
  // A unique name ":1.42" ends up as "1_42", since an object path element allows neither colon nor
  // dot.
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  impl_->sender = sender;
}

PortalTestClient::~PortalTestClient() = default;

bool PortalTestClient::ok() const { return impl_->connection != nullptr; }

// Returns without waiting for consent, so a test can answer or close the dialog in between. An
// empty string means the call itself failed.
std::string PortalTestClient::StartAsync(const std::string& interface, const std::string& session,
                                         std::string* error) {
  // The portal hands the request's path back at once; the answer comes with
  // its Response, after the desktop asked.
  const std::string token = "velmora" + std::to_string(impl_->next_token++);
  // The portal builds the request's path from the sender and our token, for example
  // "/org/freedesktop/portal/desktop/request/1_42/velmora3". Knowing it beforehand allows
  // subscribing before the call; a quick Response could otherwise be missed.
  const std::string request = std::string(kPath) + "/request/" + impl_->sender + "/" + token;
  impl_->Subscribe("org.freedesktop.portal.Request", "Response", request);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (!impl_->Call(Interface(interface), "Start",
                   g_variant_new("(osa{sv})", session.c_str(), "", &options), "(o)", error)) {
    return "";
  }
  return request;
}

// On a timeout only `error` is set. The stored signal is not removed, so waiting again for an
// answered request returns the same response at once.
PortalTestClient::Response PortalTestClient::WaitForResponse(const std::string& request,
                                                             std::chrono::milliseconds timeout) {
  Response response;
  if (!impl_->Wait([&] { return impl_->responses.count(request) > 0; }, timeout)) {
    response.error = "no response to " + request;
    return response;
  }
  GVariant* signal = impl_->responses[request].get();
  uint32_t code = 0;
  g_variant_get_child(signal, 0, "u", &code);
  response.code = code;
  VariantPtr results(g_variant_get_child_value(signal, 1));
  GVariantIter iter;
  g_variant_iter_init(&iter, results.get());
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  // The key is borrowed from the dictionary, but each value comes with a reference of its own,
  // which `value` releases.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &raw)) {
    VariantPtr value(raw);
    response.results[key] = Printed(value.get());
  }
  return response;
}

// The common path of CreateSession and the Select calls: parse the options, add the token,
// subscribe, call, wait. Options that do not parse, or a failed call, return early with `error`
// set and no waiting.
PortalTestClient::Response PortalTestClient::Request(const std::string& interface,
                                                     const std::string& method,
                                                     const std::string& session,
                                                     const std::string& options_text,
                                                     std::chrono::milliseconds timeout) {
  Response response;
  GError* raw = nullptr;
  // The expected type is given because "{}" alone does not tell what kind of dictionary it is.
  VariantPtr options(
      g_variant_parse(G_VARIANT_TYPE_VARDICT, options_text.c_str(), nullptr, nullptr, &raw));
  ErrorPtr parse_error(raw);
  if (!options) {
    response.error = std::string("bad options: ") + (parse_error ? parse_error->message : "");
    return response;
  }
  const std::string token = "velmora" + std::to_string(impl_->next_token++);
  const std::string request = std::string(kPath) + "/request/" + impl_->sender + "/" + token;
  impl_->Subscribe("org.freedesktop.portal.Request", "Response", request);
  GVariantDict dict;
  g_variant_dict_init(&dict, options.get());
  // Inserted after the caller's options, so it replaces a handle_token given there; the Response
  // would otherwise come on a path nobody subscribed to.
  g_variant_dict_insert(&dict, "handle_token", "s", token.c_str());
  // CreateSession also needs a name for the session's path. The request's token serves, as
  // sessions and requests live under different paths.
  if (method == "CreateSession") {
    g_variant_dict_insert(&dict, "session_handle_token", "s", token.c_str());
  }
  GVariant* all = g_variant_dict_end(&dict);
  // CreateSession has no session to name yet, so its arguments are the options alone.
  GVariant* args = method == "CreateSession" ? g_variant_new("(@a{sv})", all)
                                             : g_variant_new("(o@a{sv})", session.c_str(), all);
  if (!impl_->Call(Interface(interface), method.c_str(), args, "(o)", &response.error)) {
    return response;
  }
  return WaitForResponse(request, timeout);
}

// `session` is written only on response 0 with a handle present; otherwise it keeps what it held.
// Subscribing to Closed here is what lets WaitForClosed work for sessions made by this client.
PortalTestClient::Response PortalTestClient::CreateSession(const std::string& interface,
                                                           std::string* session) {
  Response response = Request(interface, "CreateSession", "", "{}", std::chrono::seconds(10));
  auto handle = response.results.find("session_handle");
  if (response.code == 0u && handle != response.results.end()) {
    // Printed as a quoted string.
    *session = handle->second.substr(1, handle->second.size() - 2);
    impl_->Subscribe("org.freedesktop.portal.Session", "Closed", *session);
  }
  return response;
}

PortalTestClient::Response PortalTestClient::SelectDevices(const std::string& session,
                                                           const std::string& options) {
  return Request("RemoteDesktop", "SelectDevices", session, options, std::chrono::seconds(10));
}

PortalTestClient::Response PortalTestClient::SelectSources(const std::string& session,
                                                           const std::string& options) {
  return Request("ScreenCast", "SelectSources", session, options, std::chrono::seconds(10));
}

// `timeout` covers the wait for the Response; the call before it has its own limit.
PortalTestClient::Response PortalTestClient::Start(const std::string& interface,
                                                   const std::string& session,
                                                   std::chrono::milliseconds timeout) {
  Response response;
  const std::string request = StartAsync(interface, session, &response.error);
  return request.empty() ? response : WaitForResponse(request, timeout);
}

bool PortalTestClient::CloseRequest(const std::string& request) {
  return impl_->CallOn(request, "org.freedesktop.portal.Request", "Close");
}

// Returns a descriptor the caller must close, or -1.
int PortalTestClient::OpenPipeWireRemote(const std::string& session, std::string* error) {
  UnixFdListPtr fds;
  VariantPtr reply =
      impl_->Call(Interface("ScreenCast"), "OpenPipeWireRemote",
                  g_variant_new("(oa{sv})", session.c_str(), nullptr), "(h)", error, &fds);
  if (!reply) return -1;
  int32_t index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  // The reply carries an index into the descriptor list sent beside it. Getting it duplicates the
  // descriptor, so the result outlives `fds`.
  const int fd = fds ? g_unix_fd_list_get(fds.get(), index, nullptr) : -1;
  if (fd < 0 && error) *error = "no descriptor in the answer";
  return fd;
}

// `args_text` is a tuple of what follows the session and options: "(30, uint32 1)" is sent as
// (session, {}, 30, 1). No Response follows these calls, so success means the portal accepted the
// call, not that a client received the input.
bool PortalTestClient::Notify(const std::string& method, const std::string& session,
                              const std::string& args_text, std::string* error) {
  GError* raw = nullptr;
  // Parsed without an expected type, so the text must carry the types itself: a plain 30 is an
  // int32, 321.0 a double, and unsigned values need "uint32".
  VariantPtr args(g_variant_parse(nullptr, args_text.c_str(), nullptr, nullptr, &raw));
  ErrorPtr parse_error(raw);
  if (!args || !g_variant_is_of_type(args.get(), G_VARIANT_TYPE_TUPLE)) {
    if (error) *error = "bad arguments: " + (parse_error ? parse_error->message : args_text);
    return false;
  }
  // The session and empty options, then the given arguments.
  GVariantBuilder full;
  g_variant_builder_init(&full, G_VARIANT_TYPE_TUPLE);
  g_variant_builder_add(&full, "o", session.c_str());
  g_variant_builder_add_value(&full, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
  for (size_t i = 0; i < g_variant_n_children(args.get()); ++i) {
    // Fetching a child gives a full reference and the builder takes its own, so `arg` releases
    // ours.
    VariantPtr arg(g_variant_get_child_value(args.get(), i));
    g_variant_builder_add_value(&full, arg.get());
  }
  return impl_->Call(Interface("RemoteDesktop"), ("Notify" + method).c_str(),
                     g_variant_builder_end(&full), nullptr, error) != nullptr;
}

// Ends the session from the application's side, unlike PortalFixture::CloseSession, which acts as
// the desktop.
bool PortalTestClient::CloseSession(const std::string& session) {
  return impl_->CallOn(session, "org.freedesktop.portal.Session", "Close");
}

// A closure recorded during an earlier wait counts too, so this may return at once.
bool PortalTestClient::WaitForClosed(const std::string& session,
                                     std::chrono::milliseconds timeout) {
  return impl_->Wait([&] { return impl_->closed.count(session) > 0; }, timeout);
}

}  // namespace velmora::test
