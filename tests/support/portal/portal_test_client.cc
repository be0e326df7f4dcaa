#include "tests/support/portal/portal_test_client.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <vector>

namespace velmora::test {
namespace {

constexpr char kName[] = "org.freedesktop.portal.Desktop";
constexpr char kPath[] = "/org/freedesktop/portal/desktop";

std::string Printed(GVariant* value) {
  gchar* text = g_variant_print(value, FALSE);
  std::string printed = text;
  g_free(text);
  return printed;
}

std::string Interface(const std::string& short_name) {
  return "org.freedesktop.portal." + short_name;
}

}  // namespace

struct PortalTestClient::Impl {
  GMainContext* context = g_main_context_new();
  GDBusConnection* connection = nullptr;
  std::string sender;  // the unique name as object paths spell it
  unsigned next_token = 1;
  // Responses by request path, and the sessions the portal closed.
  std::map<std::string, GVariant*> responses;
  std::set<std::string> closed;
  std::vector<unsigned> subscriptions;

  ~Impl() {
    for (unsigned id : subscriptions) g_dbus_connection_signal_unsubscribe(connection, id);
    for (auto& [path, response] : responses) g_variant_unref(response);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
  }

  void Subscribe(const char* interface, const char* member, const std::string& path) {
    g_main_context_push_thread_default(context);
    subscriptions.push_back(g_dbus_connection_signal_subscribe(
        connection, kName, interface, member, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* member,
           GVariant* parameters, gpointer data) {
          auto* self = static_cast<Impl*>(data);
          if (std::string(member) == "Closed") {
            self->closed.insert(path);
          } else if (!self->responses.count(path)) {
            self->responses[path] = g_variant_ref(parameters);
          }
        },
        this, nullptr));
    g_main_context_pop_thread_default(context);
  }

  // Runs the context until `done` or the deadline.
  bool Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
    while (!done()) {
      if (g_get_monotonic_time() >= deadline) return false;
      while (g_main_context_iteration(context, FALSE)) {
      }
      if (done()) break;
      g_usleep(5000);
    }
    return true;
  }

  GVariant* Call(const std::string& interface, const char* method, GVariant* args,
                 const char* reply_type, std::string* error, GUnixFDList** fds = nullptr) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection, kName, kPath, interface.c_str(), method, args,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        fds, nullptr, &raw);
    if (!reply && error) *error = raw ? raw->message : "failed";
    if (raw) g_error_free(raw);
    return reply;
  }
};

PortalTestClient::PortalTestClient(const std::string& bus_address) : impl_(new Impl) {
  g_main_context_push_thread_default(impl_->context);
  impl_->connection = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_main_context_pop_thread_default(impl_->context);
  if (!impl_->connection) return;
  g_dbus_connection_set_exit_on_close(impl_->connection, FALSE);
  std::string sender = g_dbus_connection_get_unique_name(impl_->connection) + 1;  // without ':'
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  impl_->sender = sender;
}

PortalTestClient::~PortalTestClient() = default;

bool PortalTestClient::ok() const { return impl_->connection != nullptr; }

std::string PortalTestClient::StartAsync(const std::string& interface,
                                         const std::string& session) {
  // Start's answer comes after the desktop asked: sent on its own, the
  // Response waited for later.
  const std::string token = "velmora" + std::to_string(impl_->next_token++);
  const std::string request =
      std::string(kPath) + "/request/" + impl_->sender + "/" + token;
  impl_->Subscribe("org.freedesktop.portal.Request", "Response", request);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_dbus_connection_call(impl_->connection, kName, kPath, Interface(interface).c_str(), "Start",
                         g_variant_new("(osa{sv})", session.c_str(), "", &options), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  return request;
}

PortalTestClient::Response PortalTestClient::WaitForResponse(const std::string& request,
                                                             std::chrono::milliseconds timeout) {
  Response response;
  if (!impl_->Wait([&] { return impl_->responses.count(request) > 0; }, timeout)) {
    response.error = "no response to " + request;
    return response;
  }
  GVariant* signal = impl_->responses[request];
  uint32_t code = 0;
  GVariantIter* results = nullptr;
  g_variant_get(signal, "(ua{sv})", &code, &results);
  response.code = code;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(results, "{&sv}", &key, &value)) {
    response.results[key] = Printed(value);
    g_variant_unref(value);
  }
  g_variant_iter_free(results);
  return response;
}

PortalTestClient::Response PortalTestClient::Request(const std::string& interface,
                                                     const std::string& method,
                                                     const std::string& session,
                                                     const std::string& options_text,
                                                     std::chrono::milliseconds timeout) {
  Response response;
  GError* raw = nullptr;
  GVariant* options = g_variant_parse(G_VARIANT_TYPE_VARDICT, options_text.c_str(), nullptr,
                                      nullptr, &raw);
  if (!options) {
    response.error = std::string("bad options: ") + (raw ? raw->message : "");
    if (raw) g_error_free(raw);
    return response;
  }
  const std::string token = "velmora" + std::to_string(impl_->next_token++);
  const std::string request = std::string(kPath) + "/request/" + impl_->sender + "/" + token;
  impl_->Subscribe("org.freedesktop.portal.Request", "Response", request);
  GVariantDict dict;
  g_variant_dict_init(&dict, options);
  g_variant_unref(g_variant_ref_sink(options));
  g_variant_dict_insert(&dict, "handle_token", "s", token.c_str());
  if (method == "CreateSession") {
    g_variant_dict_insert(&dict, "session_handle_token", "s", token.c_str());
  }
  GVariant* all = g_variant_dict_end(&dict);
  GVariant* args = method == "CreateSession"
                       ? g_variant_new("(@a{sv})", all)
                       : g_variant_new("(o@a{sv})", session.c_str(), all);
  GVariant* reply = impl_->Call(Interface(interface), method.c_str(), args, "(o)", &response.error);
  if (!reply) return response;
  g_variant_unref(reply);
  return WaitForResponse(request, timeout);
}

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

PortalTestClient::Response PortalTestClient::Start(const std::string& interface,
                                                   const std::string& session,
                                                   std::chrono::milliseconds timeout) {
  return WaitForResponse(StartAsync(interface, session), timeout);
}

bool PortalTestClient::CloseRequest(const std::string& request) {
  GVariant* reply = g_dbus_connection_call_sync(
      impl_->connection, kName, request.c_str(), "org.freedesktop.portal.Request", "Close",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

int PortalTestClient::OpenPipeWireRemote(const std::string& session, std::string* error) {
  GUnixFDList* fds = nullptr;
  GVariant* reply = impl_->Call(Interface("ScreenCast"), "OpenPipeWireRemote",
                                g_variant_new("(oa{sv})", session.c_str(), nullptr), "(h)", error,
                                &fds);
  if (!reply) return -1;
  int32_t index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  const int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
  if (fds) g_object_unref(fds);
  if (fd < 0 && error) *error = "no descriptor in the answer";
  return fd;
}

bool PortalTestClient::Notify(const std::string& method, const std::string& session,
                              const std::string& args_text, std::string* error) {
  GError* raw = nullptr;
  GVariant* args = g_variant_parse(nullptr, args_text.c_str(), nullptr, nullptr, &raw);
  if (!args || !g_variant_is_of_type(args, G_VARIANT_TYPE_TUPLE)) {
    if (error) *error = std::string("bad arguments: ") + (raw ? raw->message : args_text);
    if (raw) g_error_free(raw);
    if (args) g_variant_unref(args);
    return false;
  }
  std::vector<GVariant*> children = {g_variant_new_object_path(session.c_str()),
                                     g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)};
  for (size_t i = 0; i < g_variant_n_children(args); ++i) {
    children.push_back(g_variant_get_child_value(args, i));
  }
  GVariant* full = g_variant_new_tuple(children.data(), children.size());
  for (size_t i = 2; i < children.size(); ++i) g_variant_unref(children[i]);
  g_variant_unref(args);
  GVariant* reply = impl_->Call(Interface("RemoteDesktop"), ("Notify" + method).c_str(), full,
                                nullptr, error);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool PortalTestClient::CloseSession(const std::string& session) {
  GVariant* reply = g_dbus_connection_call_sync(
      impl_->connection, kName, session.c_str(), "org.freedesktop.portal.Session", "Close",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

bool PortalTestClient::WaitForClosed(const std::string& session,
                                     std::chrono::milliseconds timeout) {
  return impl_->Wait([&] { return impl_->closed.count(session) > 0; }, timeout);
}

}  // namespace velmora::test
