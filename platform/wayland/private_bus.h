// A connection of our own to the session bus (not the process's shared
// one), with a GLib main context and a thread that runs it: signals
// subscribed through it are delivered on that thread. A compositor session
// made on this connection lives as long as the connection does.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/wayland/gio_handles.h"

namespace wayland {

class PrivateBus {
 public:
  // Connects to $DBUS_SESSION_BUS_ADDRESS (or the bus GIO finds). Null with
  // `error` set when there is no session bus.
  static std::unique_ptr<PrivateBus> Open(std::string* error);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  GDBusConnection* connection() const { return connection_.get(); }
  bool OnThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // A method call, waited for (any thread but the bus's own when the answer
  // depends on a handler that runs there). Null with `error` set on failure.
  // Takes the floating reference of `args`. With `fds`, the reply's file
  // descriptors are handed over there.
  VariantPtr Call(const char* name, const char* path, const char* interface, const char* method,
                  GVariant* args, const char* reply_type, int timeout_ms, std::string* error,
                  UnixFdListPtr* fds = nullptr);
  // A property's value (the variant inside), or null with `error` set.
  VariantPtr GetProperty(const char* name, const char* path, const char* interface,
                         const char* property, int timeout_ms, std::string* error);
  // A method call sent without waiting for (or asking for) a reply. Calls
  // sent one after another reach the service in that order.
  void Send(const char* name, const char* path, const char* interface, const char* method,
            GVariant* args);

  // Subscribes to a signal; `handler` runs on the bus's thread with the
  // signal's parameters until Unsubscribe or the bus goes away.
  using SignalHandler = std::function<void(GVariant* parameters)>;
  unsigned Subscribe(const char* sender, const char* interface, const char* member,
                     const char* path, const char* arg0, SignalHandler handler);
  void UnsubscribeAll();

  // `handler` runs (once, on the bus's thread) when the connection closes
  // without Close: the bus went away.
  void SetLostHandler(std::function<void(const std::string& reason)> handler);

  // Ends every subscription, closes the connection and stops the thread.
  // Idempotent.
  void Close();

 private:
  PrivateBus();
  // Runs `task` on the bus's thread and waits for it.
  void RunOnThread(const std::function<void()>& task);
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data);
  static void OnClosed(GDBusConnection*, gboolean remote_peer_vanished, GError* error,
                       gpointer data);

  MainContextPtr context_;
  ConnectionPtr connection_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
  bool closed_ = false;
  gulong closed_handler_id_ = 0;
  std::function<void(const std::string&)> lost_handler_;
  struct Subscription;
  std::vector<std::unique_ptr<Subscription>> subscriptions_;
};

}  // namespace wayland
