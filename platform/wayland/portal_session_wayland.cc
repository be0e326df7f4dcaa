// The desktop portal's RemoteDesktop + ScreenCast behind RemoteDesktopSession.
// Every portal call that may ask the user answers through a Request object
// whose path follows from our unique name and the handle_token we pass: its
// Response is subscribed to before the call, so it cannot be missed.
#include "platform/wayland/portal_session_wayland.h"

#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <utility>

namespace wayland {
namespace {

// The interfaces below are called on this one name and path. Signals differ: a request's Response
// and the session's Closed come from object paths of their own, while the clipboard's signals come
// from kPortalPath and carry the session as an argument.
constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr char kClipboard[] = "org.freedesktop.portal.Clipboard";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
constexpr char kSession[] = "org.freedesktop.portal.Session";

// Device and source types, cursor modes, persist modes.
constexpr uint32_t kDeviceKeyboard = 1;
constexpr uint32_t kDevicePointer = 2;
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kCursorMetadata = 4;
constexpr uint32_t kPersistUntilRevoked = 2;

// KEY_F24 wakes the compositor's new virtual keyboard (see the GNOME
// session: the first event of a new device is lost).
constexpr uint32_t kWakeKey = 194;
// Start sleeps this long after queuing the wake events, so that its caller's first real input
// comes after the new devices have had time to appear.
constexpr int kWakeMs = 250;
// How long one input call may take to be answered.
constexpr int kInputCallTimeoutMs = 1000;
// Applies in both directions: a longer restore token is neither passed to the portal nor taken
// from it, so a token kept from one session is not too long for the next.
constexpr size_t kMaxTokenLength = 512;

// New GVariants start with a floating reference. Sinking it makes the VariantPtr a true owner, so
// the value is freed on every path, early returns included.
VariantPtr Sink(GVariant* value) { return VariantPtr(g_variant_ref_sink(value)); }

// An empty array has no child to take its type from, so the element type is spelled out. The
// result is floating and is consumed by the "@a{sv}" it is passed to, which is why each call
// builds a new one.
GVariant* EmptyOptions() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// Rounds up, so a short timeout is not reported as 0 s: 1000 ms gives 1999 / 1000 = 1, and 1500 ms
// gives 2499 / 1000 = 2.
std::string Seconds(int ms) { return std::to_string((ms + 999) / 1000) + " s"; }

}  // namespace

// Missing options, options of another type and a "mime_types" entry that is not a string array all
// give an empty list, so callers need no type checks of their own.
std::vector<std::string> PortalSelectionMimeTypes(GVariant* options) {
  if (!options || !g_variant_is_of_type(options, G_VARIANT_TYPE_VARDICT)) return {};
  VariantPtr types(g_variant_lookup_value(options, "mime_types", G_VARIANT_TYPE_STRING_ARRAY));
  if (!types) return {};
  return DistinctStrings(types.get());
}

std::unique_ptr<PortalRemoteDesktop> CreatePortalSession(const PortalOptions& options,
                                                         std::string* error) {
  return PortalSession::Create(options, error);
}

// Makes a session that is prepared but not yet started: the bus is opened, then Prepare runs the
// calls that come before Start. On failure the result is null and the reason is in error.
std::unique_ptr<PortalSession> PortalSession::Create(const PortalOptions& options,
                                                     std::string* error) {
  std::unique_ptr<PrivateBus> bus = PrivateBus::Open(error);
  if (!bus) return nullptr;
  std::unique_ptr<PortalSession> session(new PortalSession(std::move(bus)));
  if (!session->Prepare(options, error)) return nullptr;  // the destructor closes what was made
  return session;
}

// The token becomes the last element of an object path, where only letters, digits and underscores
// are allowed; hence the underscores as separators. The process-wide serial keeps tokens apart
// between sessions in this process, and the random part makes a clash with another run unlikely. A
// result looks like velmora_48213_3_2.
std::string PortalSession::NewToken() {
  static std::atomic<unsigned> process_serial{0};
  std::random_device random;
  return "velmora_" + std::to_string(random() % 100000) + "_" +
         std::to_string(++process_serial) + "_" + std::to_string(++token_serial_);
}

VariantPtr PortalSession::PortalProperty(const char* interface, const char* property,
                                         int timeout_ms) {
  return bus_->GetProperty(kPortalName, kPortalPath, interface, property, timeout_ms, nullptr);
}

// Returns 0 when the property cannot be read or has the wrong type, which callers treat as the
// interface not being there. An unanswered read therefore looks the same as a missing interface.
uint32_t PortalSession::InterfaceVersion(const char* interface, int timeout_ms) {
  VariantPtr version = PortalProperty(interface, "version", timeout_ms);
  if (!version || !g_variant_is_of_type(version.get(), G_VARIANT_TYPE_UINT32)) return 0;
  return g_variant_get_uint32(version.get());
}

// Makes one portal call and blocks until its Response arrives. An empty result means that no
// answer came, with the reason in error, which must not be null. A refusal is still an answer, so
// callers must check response as well. The token must be the very handle_token inside args, or the
// wait is on the wrong path. The timeout covers the call and then the wait separately, so the two
// together can take about twice timeout_ms.
std::optional<PortalSession::Answer> PortalSession::Ask(const char* interface, const char* method,
                                                        const std::string& token, GVariant* args,
                                                        int timeout_ms, std::string* error) {
  // Takes over the floating args before anything else, so they live until the call has been made
  // and are released on every return.
  VariantPtr held = Sink(args);
  std::string sender = g_dbus_connection_get_unique_name(bus_->connection());
  // The portal writes the caller's unique name into the request path without the leading colon and
  // with dots turned into underscores: ":1.42" becomes "1_42", giving
  // /org/freedesktop/portal/desktop/request/1_42/ followed by the token.
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  std::replace(sender.begin(), sender.end(), '.', '_');
  const std::string request_path = std::string(kPortalPath) + "/request/" + sender + "/" + token;

  // Shared with the handler, which may run after the wait gave up.
  struct Pending {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Answer> answer;
  };
  // Held by both this frame and the handler's capture, so a Response that comes after the return
  // still writes to live memory.
  auto pending = std::make_shared<Pending>();
  bus_->Subscribe(kPortalName, kRequest, "Response", request_path.c_str(), nullptr,
                  [pending](GVariant* parameters) {
                    // Unpacking a value of another shape would be a GLib error, so such a signal
                    // is ignored and the wait goes on.
                    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
                    Answer answer;
                    GVariant* results = nullptr;
                    // "@a{sv}" hands back a new reference, which answer.results takes over on the
                    // next line.
                    g_variant_get(parameters, "(u@a{sv})", &answer.response, &results);
                    answer.results.reset(results);
                    std::lock_guard<std::mutex> lock(pending->mutex);
                    pending->answer = std::move(answer);
                    pending->cv.notify_all();
                  });
  std::string why;
  // The returned object path is not read, since the Response is already awaited on the path worked
  // out above. This reply only shows that the portal accepted the call.
  VariantPtr reply = bus_->Call(kPortalName, kPortalPath, interface, method, held.get(), "(o)",
                                timeout_ms, &why);
  if (!reply) {
    *error = why;
    return std::nullopt;
  }
  // Waited in short steps, so that the session's end is seen too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The answer is tested before the first wait, so a Response that arrived while the call was
  // still under way is picked up at once. OnClosed does not signal this condition variable; the
  // 100 ms steps are what let a change of closed_ be noticed.
  std::unique_lock<std::mutex> lock(pending->mutex);
  while (!pending->answer && !closed_.load() && !cancelled_.load() &&
         std::chrono::steady_clock::now() < deadline) {
    pending->cv.wait_for(lock, std::chrono::milliseconds(100));
  }
  // Tested ahead of the flags and the clock: an answer that came in during the last step counts
  // even if the deadline passed or the session closed meanwhile.
  if (!pending->answer) {
    *error = closed_.load()      ? std::string(method) + ": the portal ended the session"
             : cancelled_.load() ? std::string(method) + ": given up, the session is ending"
                                 : std::string(method) + ": no answer within " + Seconds(timeout_ms);
    // Once closed_ is set the session or the portal is already gone, so no request is left to take
    // down.
    if (!closed_.load()) {
      // The dialog may still be up: closing our request takes it down.
      bus_->Send(kPortalName, request_path.c_str(), kRequest, "Close", nullptr);
    }
    return std::nullopt;
  }
  return std::move(pending->answer);
}

// Works through the portal's required order: create the session, select devices, select sources,
// ask for the clipboard. Start comes afterwards. A failure may leave a session open on the portal;
// session_path_ is then set, and Stop, run by the destructor, closes it.
bool PortalSession::Prepare(const PortalOptions& options, std::string* error) {
  const int timeout = options.session.timeout_ms;
  const uint32_t remote_version = InterfaceVersion(kRemoteDesktop, timeout);
  const uint32_t cast_version = InterfaceVersion(kScreenCast, timeout);
  if (remote_version == 0 || cast_version == 0) {
    *error = "the desktop portal offers no remote desktop (org.freedesktop.portal.RemoteDesktop "
             "and .ScreenCast)";
    return false;
  }

  // The session.
  GVariantBuilder create;
  g_variant_builder_init(&create, G_VARIANT_TYPE_VARDICT);
  std::string token = NewToken();
  g_variant_builder_add(&create, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // Two different tokens: handle_token names the request that Ask waits on, session_handle_token
  // goes into the path of the session itself. Only the first is needed again here.
  g_variant_builder_add(&create, "{sv}", "session_handle_token",
                        g_variant_new_string(NewToken().c_str()));
  std::string why;
  std::optional<Answer> answer = Ask(kRemoteDesktop, "CreateSession", token,
                                     g_variant_new("(a{sv})", &create), timeout, &why);
  // A string naming an object path (or, from some portals, the path itself).
  VariantPtr handle;
  if (answer && answer->response == 0 && answer->results) {
    // No expected type is given, because a type mismatch would make the lookup return null and
    // lose the variant spelling that the checks below accept.
    handle.reset(g_variant_lookup_value(answer->results.get(), "session_handle", nullptr));
  }
  if (!handle ||
      !(g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(handle.get(), G_VARIANT_TYPE_OBJECT_PATH)) ||
      !g_variant_is_object_path(g_variant_get_string(handle.get(), nullptr))) {
    *error = "the portal made no remote-desktop session" + (why.empty() ? "" : ": " + why);
    return false;
  }
  // The path was checked as a valid object path above, because g_variant_new requires that for the
  // "o" in the later calls.
  session_path_ = g_variant_get_string(handle.get(), nullptr);
  // Has to follow the assignment of session_path_, which the Closed subscription matches on. Doing
  // it before the next requests means a session that ends during them sets closed_ and stops their
  // wait in Ask.
  Subscribe();

  // Keyboard and pointer, remembered where the portal can persist.
  VariantPtr available = PortalProperty(kRemoteDesktop, "AvailableDeviceTypes", timeout);
  // Starts from both bits, 1 | 2 = 3, and keeps those the portal reports: 7 leaves 3, while 2
  // leaves the pointer alone. If the property cannot be read, both are requested.
  uint32_t devices = kDeviceKeyboard | kDevicePointer;
  if (available && g_variant_is_of_type(available.get(), G_VARIANT_TYPE_UINT32)) {
    devices &= g_variant_get_uint32(available.get());
  }
  if (devices == 0) {
    *error = "the portal's remote desktop offers neither keyboard nor pointer";
    return false;
  }
  // persist_mode and restore_token exist from version 2 of RemoteDesktop on. Start uses the same
  // flag to decide whether to look for a new token.
  persists_ = remote_version >= 2;
  // A token that is empty, too long or not valid UTF-8 is left out and the session goes on as if
  // none had been given. The UTF-8 check matters because g_variant_new_string demands it.
  const bool with_token = persists_ && !options.restore_token.empty() &&
                          options.restore_token.size() <= kMaxTokenLength &&
                          g_utf8_validate(options.restore_token.c_str(), -1, nullptr);
  GVariantBuilder select;
  g_variant_builder_init(&select, G_VARIANT_TYPE_VARDICT);
  token = NewToken();
  g_variant_builder_add(&select, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&select, "{sv}", "types", g_variant_new_uint32(devices));
  if (persists_) {
    g_variant_builder_add(&select, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
  }
  if (with_token) {
    g_variant_builder_add(&select, "{sv}", "restore_token",
                          g_variant_new_string(options.restore_token.c_str()));
  }
  answer = Ask(kRemoteDesktop, "SelectDevices", token,
               g_variant_new("(oa{sv})", session_path_.c_str(), &select), timeout, &why);
  if (!answer || answer->response != 0) {
    *error = "the portal took no keyboard and pointer" + (why.empty() ? "" : ": " + why);
    return false;
  }

  // One monitor, the cursor as metadata where offered (and asked for).
  GVariantBuilder sources;
  g_variant_builder_init(&sources, G_VARIANT_TYPE_VARDICT);
  token = NewToken();
  g_variant_builder_add(&sources, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_variant_builder_add(&sources, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
  // One stream at most is wanted, which is why ReadStreams looks at the first entry alone.
  g_variant_builder_add(&sources, "{sv}", "multiple", g_variant_new_boolean(FALSE));
  // Older ScreenCast versions know no cursor_mode, so it is neither queried nor sent to them.
  if (cast_version >= 2) {
    VariantPtr modes = PortalProperty(kScreenCast, "AvailableCursorModes", timeout);
    const uint32_t offered = modes && g_variant_is_of_type(modes.get(), G_VARIANT_TYPE_UINT32)
                                 ? g_variant_get_uint32(modes.get())
                                 : 0;
    // With 7 offered, metadata gives 7 & 4, so mode 4, if the caller asked for it, and otherwise
    // mode 2. If neither mode is offered, mode stays 0 and the key is left out, leaving the choice
    // to the portal.
    uint32_t mode = 0;
    if (options.session.cursor_as_metadata && (offered & kCursorMetadata)) {
      mode = kCursorMetadata;
    } else if (offered & kCursorEmbedded) {
      mode = kCursorEmbedded;
    }
    if (mode) g_variant_builder_add(&sources, "{sv}", "cursor_mode", g_variant_new_uint32(mode));
  }
  answer = Ask(kScreenCast, "SelectSources", token,
               g_variant_new("(oa{sv})", session_path_.c_str(), &sources), timeout, &why);
  if (!answer || answer->response != 0) {
    *error = "the portal took no monitor to cast" + (why.empty() ? "" : ": " + why);
    return false;
  }

  // The clipboard, asked for before Start where the portal has one.
  if (InterfaceVersion(kClipboard, timeout) >= 1) {
    // This call has no Request object, so it goes straight to the bus instead of through Ask. Its
    // failure does not fail Prepare; the session just runs without a clipboard. Success is
    // provisional, as Start checks what was really granted.
    clipboard_ = bus_->Call(kPortalName, kPortalPath, kClipboard, "RequestClipboard",
                            g_variant_new("(o@a{sv})", session_path_.c_str(), EmptyOptions()),
                            nullptr, timeout, nullptr) != nullptr;
  }
  return true;
}

// Asks the user, then takes in the granted stream and gets input going. On any result but
// kStarted, line holds a sentence saying why. It blocks for as long as the dialog is open, up to
// the timeout, and for kWakeMs more on success.
PortalAnswer PortalSession::Start(int timeout_ms, std::string* line) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  const std::string token = NewToken();
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  std::string why;
  std::optional<Answer> answer =
      Ask(kRemoteDesktop, "Start", token,
          g_variant_new("(osa{sv})", session_path_.c_str(), "", &options), timeout_ms, &why);
  if (!answer) {
    *line = "The desktop did not start the remote session: " + why;
    return PortalAnswer::kFailed;
  }
  // Response codes: 0 is success, 1 means the user cancelled, and other values mean the
  // interaction ended some other way.
  if (answer->response == 1) {
    *line = "The desktop's user refused the remote session";
    return PortalAnswer::kRefused;
  }
  if (answer->response != 0) {
    *line = "The desktop's dialog was closed without allowing the remote session";
    return PortalAnswer::kDialogClosed;
  }
  GVariant* results = answer->results.get();
  gboolean clipboard_enabled = FALSE;
  // The earlier request only asked. The clipboard stays on only if the results say that it was
  // enabled; a missing entry counts as no.
  if (clipboard_.load() &&
      !(g_variant_lookup(results, "clipboard_enabled", "b", &clipboard_enabled) &&
        clipboard_enabled)) {
    clipboard_ = false;
  }
  const gchar* restore = nullptr;
  // "&s" borrows the text from results, so it is copied into new_restore_token_ while answer is
  // still alive.
  if (persists_ && g_variant_lookup(results, "restore_token", "&s", &restore) &&
      std::strlen(restore) <= kMaxTokenLength) {
    new_restore_token_ = restore;
  }
  ReadStreams(results);
  // Node 0 stands for no stream: ReadStreams leaves node_id alone when the results carry none.
  if (stream_.node_id == 0) {
    *line = "The desktop started the remote session without a screen cast stream";
    return PortalAnswer::kFailed;
  }
  if (!OpenPipeWireRemote(timeout_ms, &why)) {
    *line = "The desktop's screen cast cannot be read: " + why;
    return PortalAnswer::kFailed;
  }
  // Set only once the stream and its descriptor are there, since the public input and clipboard
  // calls do nothing before that. WakeInputDevices relies on the thread started next to send what
  // it queues.
  started_ = true;
  input_thread_ = std::thread([this] { SendInput(); });
  WakeInputDevices();
  return PortalAnswer::kStarted;
}

// Fills stream_ from the first stream in the Start results. Position and size are optional
// properties; where one is missing, the fields keep the values they had.
void PortalSession::ReadStreams(GVariant* results) {
  VariantPtr streams(g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})")));
  if (!streams || g_variant_n_children(streams.get()) == 0) return;
  VariantPtr first(g_variant_get_child_value(streams.get(), 0));
  uint32_t node = 0;
  GVariant* properties = nullptr;
  g_variant_get(first.get(), "(u@a{sv})", &node, &properties);
  // Owns the dictionary reference that "@a{sv}" returned; properties stays usable through it until
  // the end of the method.
  VariantPtr held(properties);
  stream_.node_id = node;
  int32_t a = 0, b = 0;
  if (g_variant_lookup(properties, "position", "(ii)", &a, &b)) {
    stream_.x = a;
    stream_.y = b;
  }
  if (g_variant_lookup(properties, "size", "(ii)", &a, &b)) {
    stream_.width = a;
    stream_.height = b;
  }
}

// Gets the descriptor for reading the cast from PipeWire. The reply's "h" is an index into the
// descriptor list sent beside the message, not a descriptor itself, so both are needed to get at
// it.
bool PortalSession::OpenPipeWireRemote(int timeout_ms, std::string* error) {
  UnixFdListPtr fds;
  VariantPtr reply = bus_->Call(kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
                                g_variant_new("(o@a{sv})", session_path_.c_str(), EmptyOptions()),
                                "(h)", timeout_ms, error, &fds);
  if (!reply) return false;
  const int fd = TakeReplyFd(reply.get(), fds.get());
  if (fd < 0) {
    *error = "OpenPipeWireRemote handed no descriptor";
    return false;
  }
  // Kept until the destructor closes it, after Stop has run.
  stream_.pipewire_fd = fd;
  return true;
}

// Needs session_path_ to be set. The three ways a session can end (closed by the portal, portal
// gone from the bus, bus connection lost) all lead to OnClosed.
void PortalSession::Subscribe() {
  bus_->Subscribe(kPortalName, kSession, "Closed", session_path_.c_str(), nullptr,
                  [this](GVariant*) { OnClosed("the desktop portal closed the session"); });
  bus_->Subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                  "/org/freedesktop/DBus", kPortalName, [this](GVariant* parameters) {
                    const gchar* new_owner = "";
                    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
                      g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
                    }
                    // An empty new owner means that the name was given up. The session lived in
                    // the process that held it, so it is over even if the portal is started again
                    // later.
                    if (!*new_owner) OnClosed("the desktop portal left the session bus");
                  });
  // Clipboard signals are sent from the portal's shared path, so the handlers compare the session
  // argument with session_path_ themselves.
  bus_->Subscribe(kPortalName, kClipboard, "SelectionOwnerChanged", kPortalPath, nullptr,
                  [this](GVariant* parameters) { OnSelectionOwnerChanged(parameters); });
  bus_->Subscribe(kPortalName, kClipboard, "SelectionTransfer", kPortalPath, nullptr,
                  [this](GVariant* parameters) { OnSelectionTransfer(parameters); });
  bus_->SetLostHandler([this](const std::string& reason) { OnClosed(reason); });
}

// Sends a key press, its release and a motion by zero, which leaves the pointer where it is. They
// go through Notify, and so ahead of input queued later. The sleep counts from the queuing, not
// from the portal's replies.
void PortalSession::WakeInputDevices() {
  Notify("NotifyKeyboardKeycode",
         g_variant_new("(o@a{sv}iu)", session_path_.c_str(), EmptyOptions(), kWakeKey, 1u));
  Notify("NotifyKeyboardKeycode",
         g_variant_new("(o@a{sv}iu)", session_path_.c_str(), EmptyOptions(), kWakeKey, 0u));
  Notify("NotifyPointerMotion",
         g_variant_new("(o@a{sv}dd)", session_path_.c_str(), EmptyOptions(), 0.0, 0.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(kWakeMs));
}

PortalSession::~PortalSession() {
  // Ends the input thread and the session before the descriptor is closed and the members go away.
  Stop();
  if (stream_.pipewire_fd >= 0) close(stream_.pipewire_fd);
}

// The order matters throughout: stopped_ first, so that a Closed signal during shutdown is not
// reported as a surprise; then the input thread; then the session; the bus last, because both need
// it. With calls still queued, the join can take up to kInputCallTimeoutMs for each.
void PortalSession::Stop() {
  stopped_.store(true);
  // What input was queued goes out first (keys let go of at the end, say).
  {
    std::lock_guard<std::mutex> lock(input_lock_);
    input_stop_ = true;
  }
  input_wake_.notify_all();
  // Must come before closed_ is set below, since SendInput throws away queued calls once it sees
  // that flag, and the last key releases would be lost.
  if (input_thread_.joinable()) input_thread_.join();
  // The exchange lets the session be closed at most once, and not at all if the portal ended it
  // first. The path is empty when Prepare failed before it had a session.
  if (!closed_.exchange(true) && !session_path_.empty()) {
    bus_->Call(kPortalName, session_path_.c_str(), kSession, "Close", nullptr, nullptr, 1000,
               nullptr);
  }
  bus_->Close();
}

// Sets closed_ even during Stop, so that waits and queued input give up, but reports the reason
// only when the end was not our own doing.
void PortalSession::OnClosed(const std::string& reason) {
  closed_.store(true);
  if (stopped_.load()) return;
  closed_notice_.Report(reason);
}

void PortalSession::SetClosedHandler(std::function<void(const std::string& reason)> handler) {
  closed_notice_.SetHandler(std::move(handler));
}

void PortalSession::Notify(const char* method, GVariant* args) {
  Notify(kRemoteDesktop, method, args);
}

// Queues a call for the input thread and returns without waiting for the portal, so a failed call
// is not reported to the caller. Calls made after the session closed or Stop began are dropped;
// args are sunk first, so they are freed then too.
void PortalSession::Notify(const char* interface, const char* method, GVariant* args) {
  VariantPtr held = Sink(args);
  if (closed_.load()) return;
  {
    std::lock_guard<std::mutex> lock(input_lock_);
    // Checked under the same lock that Stop sets it with, so nothing joins the queue after the
    // thread has found it empty and left.
    if (input_stop_) return;
    input_queue_.push_back(InputCall{interface, method, std::move(held)});
  }
  input_wake_.notify_one();
}

void PortalSession::SendInput() {
  // Linux limits thread names to 15 characters; this one has 12.
  pthread_setname_np(pthread_self(), "portal-input");
  for (;;) {
    InputCall call;
    {
      std::unique_lock<std::mutex> lock(input_lock_);
      // A stop request alone does not end the loop: with calls still queued the wait returns at
      // once for each, until the queue is empty.
      input_wake_.wait(lock, [&] { return input_stop_ || !input_queue_.empty(); });
      if (input_queue_.empty()) return;  // stopping, and all sent
      // Moved out so that the lock is free during the bus call, which may take up to a second;
      // Notify can go on queuing meanwhile.
      call = std::move(input_queue_.front());
      input_queue_.pop_front();
    }
    // Drops the call but keeps looping, so the rest of the queue is emptied quickly and the thread
    // then waits for Stop to end it.
    if (closed_.load()) continue;
    // Waited for: the portal handles each call on a thread of its own, so
    // calls sent back to back may reach the desktop out of order (a key's
    // release before its press); one at a time they keep their order.
    bus_->Call(kPortalName, kPortalPath, call.interface, call.method, call.args.get(), nullptr,
               kInputCallTimeoutMs, nullptr);
  }
}

// The position is tied to the cast stream by node_id, which is known only after Start.
void PortalSession::NotifyPointerMotionAbsolute(double x, double y) {
  if (!started()) return;
  Notify("NotifyPointerMotionAbsolute", g_variant_new("(o@a{sv}udd)", session_path_.c_str(),
                                                      EmptyOptions(), stream_.node_id, x, y));
}

void PortalSession::NotifyPointerMotionRelative(double dx, double dy) {
  if (!started()) return;
  Notify("NotifyPointerMotion",
         g_variant_new("(o@a{sv}dd)", session_path_.c_str(), EmptyOptions(), dx, dy));
}

void PortalSession::NotifyPointerButton(int32_t evdev_button, bool pressed) {
  if (!started()) return;
  Notify("NotifyPointerButton", g_variant_new("(o@a{sv}iu)", session_path_.c_str(),
                                              EmptyOptions(), evdev_button, pressed ? 1u : 0u));
}

// The Axis value goes onto the bus as it is, so its enumerators have to match the portal's axis
// numbers.
void PortalSession::NotifyPointerAxisDiscrete(Axis axis, int32_t steps) {
  if (!started()) return;
  Notify("NotifyPointerAxisDiscrete",
         g_variant_new("(o@a{sv}ui)", session_path_.c_str(), EmptyOptions(),
                       static_cast<uint32_t>(axis), steps));
}

// Queues two calls: the scroll distance, then a zero distance with "finish" set, which tells the
// desktop that this scrolling is over. Each call is thus a complete scroll of its own.
void PortalSession::NotifyPointerAxis(double dx, double dy) {
  if (!started()) return;
  GVariantBuilder finish;
  g_variant_builder_init(&finish, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&finish, "{sv}", "finish", g_variant_new_boolean(TRUE));
  Notify("NotifyPointerAxis",
         g_variant_new("(o@a{sv}dd)", session_path_.c_str(), EmptyOptions(), dx, dy));
  Notify("NotifyPointerAxis",
         g_variant_new("(oa{sv}dd)", session_path_.c_str(), &finish, 0.0, 0.0));
}

// The portal takes the keycode as a signed integer, hence the cast to match the "i" in the format.
void PortalSession::NotifyKeyboardKeycode(uint32_t evdev_keycode, bool pressed) {
  if (!started()) return;
  Notify("NotifyKeyboardKeycode",
         g_variant_new("(o@a{sv}iu)", session_path_.c_str(), EmptyOptions(),
                       static_cast<int32_t>(evdev_keycode), pressed ? 1u : 0u));
}

// Announces the types alone; the data is asked for later through SelectionTransfer. Unlike input,
// this goes past the queue and blocks for up to 2 seconds; true means the portal answered without
// an error.
bool PortalSession::SetSelection(const std::vector<std::string>& mime_types) {
  if (!clipboard_.load() || !started() || closed_.load()) return false;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "mime_types", StringArray(mime_types));
  return bus_->Call(kPortalName, kPortalPath, kClipboard, "SetSelection",
                    g_variant_new("(oa{sv})", session_path_.c_str(), &options), nullptr, 2000,
                    nullptr) != nullptr;
}

// The portal answers with a descriptor to read the data from, not with the data. timeout_ms is
// given to the call and again to the reading, so the whole can take longer than that.
std::optional<std::string> PortalSession::ReadSelection(const std::string& mime_type,
                                                        size_t max_bytes, int timeout_ms) {
  if (!clipboard_.load() || !started() || closed_.load()) return std::nullopt;
  FdReply answer;
  answer.reply = bus_->Call(kPortalName, kPortalPath, kClipboard, "SelectionRead",
                            g_variant_new("(os)", session_path_.c_str(), mime_type.c_str()),
                            "(h)", timeout_ms, nullptr, &answer.fds);
  return SessionClipboard::Read(answer, max_bytes, timeout_ms);
}

void PortalSession::SetSelectionOwnerChangedHandler(SelectionOwnerChanged handler) {
  selection_.SetOwnerChangedHandler(std::move(handler));
}

void PortalSession::SetSelectionTransferHandler(SelectionTransfer handler) {
  selection_.SetTransferHandler(std::move(handler));
}

void PortalSession::OnSelectionOwnerChanged(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa{sv})"))) return;
  const gchar* session = nullptr;
  GVariant* raw = nullptr;
  // "&o" borrows the session path from parameters, while "@a{sv}" returns a reference that options
  // then owns.
  g_variant_get(parameters, "(&o@a{sv})", &session, &raw);
  VariantPtr options(raw);
  if (session_path_ != session) return;  // another session's
  // Stays FALSE if the portal leaves the entry out, so the selection then counts as another
  // client's.
  gboolean is_ours = FALSE;
  g_variant_lookup(options.get(), "session_is_owner", "b", &is_ours);
  selection_.OwnerChanged(PortalSelectionMimeTypes(options.get()), is_ours != FALSE);
}

// Another client wants to paste what we offered. The serial names this one transfer and must go
// back unchanged in both SelectionWrite, which fetches the descriptor to write to, and
// SelectionWriteDone, which reports how it went.
void PortalSession::OnSelectionTransfer(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osu)"))) return;
  const gchar* session = nullptr;
  const gchar* mime_type = nullptr;
  uint32_t serial = 0;
  g_variant_get(parameters, "(&o&su)", &session, &mime_type, &serial);
  if (session_path_ != session) return;
  selection_.Transfer(
      mime_type,
      [&] {
        FdReply answer;
        answer.reply = bus_->Call(kPortalName, kPortalPath, kClipboard, "SelectionWrite",
                                  g_variant_new("(ou)", session_path_.c_str(), serial), "(h)",
                                  2000, nullptr, &answer.fds);
        return answer;
      },
      [&](bool written) {
        // Uses the input queue, so this does not wait for the portal's reply; the result is sent
        // for failed writes too, with written false.
        Notify(kClipboard, "SelectionWriteDone",
               g_variant_new("(oub)", session_path_.c_str(), serial, written));
      });
}

}  // namespace wayland
