/*
 * Opens a connection to the session bus and runs its main context on a thread until a shared stop
 * flag is set. Call blocks the calling thread for the reply, while Send returns at once.
 * Subscriptions are made on the bus thread through RunOnThread, because GDBus delivers a signal to
 * the context that was the thread default when it was subscribed. A signal finds its handler
 * through a record whose address was given to GDBus. Close undoes this in order: subscriptions,
 * the "closed" signal, the connection, then the thread.
 */
#include "platform/wayland/private_bus.h"

#include <future>
#include <utility>
#include <vector>

namespace wayland {

// GDBus holds this record's address as user data, so it must not move. That is why the list keeps
// unique_ptrs: when the vector grows, the pointers move and the records stay.
struct PrivateBus::Subscription {
  unsigned id = 0;
  SignalHandler handler;
};

PrivateBus::PrivateBus() : context_(g_main_context_new()) {}

std::unique_ptr<PrivateBus> PrivateBus::Open(std::string* error) {
  GError* raw = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  ErrorPtr address_error(raw);
  if (!address) {
    *error = "no session bus: " + ErrorText(address_error.get());
    return nullptr;
  }
  std::unique_ptr<PrivateBus> bus(new PrivateBus());
  // Made with the bus's context as the thread default: the connection's own
  // signals ("closed") are delivered there.
  g_main_context_push_thread_default(bus->context_.get());
  // GLib wants the error location to be null on entry, and the earlier value now belongs to
  // address_error.
  raw = nullptr;
  bus->connection_.reset(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  ErrorPtr connect_error(raw);
  if (bus->connection_) {
    // With exit-on-close on, GDBus would end the process when the bus goes away. Off, the loss
    // only arrives as the "closed" signal.
    g_dbus_connection_set_exit_on_close(bus->connection_.get(), FALSE);
    bus->closed_handler_id_ =
        g_signal_connect(bus->connection_.get(), "closed", G_CALLBACK(&PrivateBus::OnClosed),
                         bus.get());
  }
  // Popped before the failure check, so the caller's thread gets its own default context back on
  // both paths.
  g_main_context_pop_thread_default(bus->context_.get());
  if (!bus->connection_) {
    *error = "cannot connect to the session bus: " + ErrorText(connect_error.get());
    return nullptr;
  }
  // The thread holds its own references: it may outlive the object when the
  // last owner lets go of it from a handler.
  GMainContext* context = g_main_context_ref(bus->context_.get());
  std::shared_ptr<std::atomic<bool>> stop = bus->stop_;
  bus->thread_ = std::thread([context, stop] {
    pthread_setname_np(pthread_self(), "wayland-dbus");
    g_main_context_push_thread_default(context);
    while (!stop->load()) g_main_context_iteration(context, TRUE);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  });
  return bus;
}

PrivateBus::~PrivateBus() { Close(); }

VariantPtr PrivateBus::Call(const char* name, const char* path, const char* interface,
                            const char* method, GVariant* args, const char* reply_type,
                            int timeout_ms, std::string* error, UnixFdListPtr* fds) {
  GError* raw = nullptr;
  GUnixFDList* out_fds = nullptr;
  // A null reply_type accepts any reply; otherwise a reply of another type counts as a failed
  // call. Descriptors are asked for only when the caller passes `fds`, which ends up empty if the
  // call fails.
  VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_sync(
      connection_.get(), name, path, interface, method, args,
      reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
      nullptr, fds ? &out_fds : nullptr, nullptr, &raw));
  ErrorPtr call_error(raw);
  if (fds) fds->reset(out_fds);
  if (!reply && error) *error = std::string(method) + " failed: " + ErrorText(call_error.get());
  return reply;
}

VariantPtr PrivateBus::GetProperty(const char* name, const char* path, const char* interface,
                                   const char* property, int timeout_ms, std::string* error) {
  VariantPtr reply = Call(name, path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", interface, property), "(v)", timeout_ms, error);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // The "v" format hands out a reference of its own, so the value outlives the reply it came in.
  g_variant_get(reply.get(), "(v)", &value);
  return VariantPtr(value);
}

void PrivateBus::Send(const char* name, const char* path, const char* interface,
                      const char* method, GVariant* args) {
  // Without a callback GDBus marks the call as wanting no reply.
  g_dbus_connection_call(connection_.get(), name, path, interface, method, args, nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

unsigned PrivateBus::Subscribe(const char* sender, const char* interface, const char* member,
                               const char* path, const char* arg0, SignalHandler handler) {
  auto subscription = std::make_unique<Subscription>();
  // Set before subscribing, since a signal may reach the bus thread before this function returns.
  subscription->handler = std::move(handler);
  // Delivered in the thread-default context of the subscribing call: the
  // bus thread's.
  Subscription* record = subscription.get();
  // The task captures locals by reference, which works because RunOnThread returns only after the
  // task has run.
  RunOnThread([&] {
    record->id = g_dbus_connection_signal_subscribe(
        connection_.get(), sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
        &PrivateBus::OnSignal, record, nullptr);
  });
  const unsigned id = subscription->id;
  subscriptions_.push_back(std::move(subscription));
  return id;
}

void PrivateBus::RunOnThread(const std::function<void()>& task) {
  // Waiting here on the bus thread would block forever, as that same thread would have to run the
  // queued task.
  if (OnThread()) {
    task();
    return;
  }
  struct Call {
    const std::function<void()>* task;
    std::promise<void> done;
  } call{&task, {}};
  std::future<void> done = call.done.get_future();
  g_main_context_invoke(
      context_.get(),
      [](gpointer data) -> gboolean {
        auto* call = static_cast<Call*>(data);
        (*call->task)();
        call->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  done.wait();
}

void PrivateBus::UnsubscribeAll() {
  for (const auto& subscription : subscriptions_) {
    g_dbus_connection_signal_unsubscribe(connection_.get(), subscription->id);
  }
  // The records stay until the thread stopped: a delivery may be queued.
}

void PrivateBus::SetLostHandler(std::function<void(const std::string& reason)> handler) {
  lost_handler_ = std::move(handler);
}

void PrivateBus::OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar*, GVariant* parameters, gpointer data) {
  static_cast<Subscription*>(data)->handler(parameters);
}

void PrivateBus::OnClosed(GDBusConnection*, gboolean, GError* error, gpointer data) {
  auto* bus = static_cast<PrivateBus*>(data);
  if (bus->lost_handler_) {
    bus->lost_handler_("the session bus connection closed" +
                       (error ? ": " + ErrorText(error) : std::string()));
  }
}

// This also runs for a bus whose Open failed while connecting. It then has no subscriptions, no
// connection and no running thread, hence the checks on each.
void PrivateBus::Close() {
  if (closed_) return;
  closed_ = true;
  UnsubscribeAll();
  // Disconnected before the connection is closed, so that our own close is not reported to the
  // lost handler.
  if (closed_handler_id_ && connection_) g_signal_handler_disconnect(connection_.get(), closed_handler_id_);
  closed_handler_id_ = 0;
  if (connection_) g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  // The flag is set before the wake-up. The other way round, the thread could wake, still read
  // false and block again in its next iteration.
  stop_->store(true);
  g_main_context_wakeup(context_.get());
  if (thread_.joinable()) {
    // From a handler the thread ends on its own once the handler returns.
    if (OnThread()) {
      // A thread cannot join itself. Once detached, its loop needs only the context reference and
      // the stop flag it holds itself.
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

}  // namespace wayland
