// GNOME's remote-desktop and screen-cast services behind
// RemoteDesktopSession. Everything goes out on one private connection: the
// compositor takes input only from the connection that made the session,
// and drops the session when that connection goes away.
#include "platform/wayland/gnome_session_wayland.h"

#include <chrono>
#include <thread>
#include <utility>

namespace wayland {
namespace {

// The two service names are also the interface names of their root objects, so Start passes each
// of them twice to CreateSession.
constexpr char kRemoteDesktopName[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kRemoteDesktopPath[] = "/org/gnome/Mutter/RemoteDesktop";
constexpr char kRemoteDesktopSession[] = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr char kScreenCastName[] = "org.gnome.Mutter.ScreenCast";
constexpr char kScreenCastPath[] = "/org/gnome/Mutter/ScreenCast";
constexpr char kScreenCastSession[] = "org.gnome.Mutter.ScreenCast.Session";
constexpr char kScreenCastStream[] = "org.gnome.Mutter.ScreenCast.Stream";

// RecordMonitor's "cursor-mode".
constexpr uint32_t kCursorEmbedded = 1;
constexpr uint32_t kCursorMetadata = 2;

// NotifyPointerAxis flags.
constexpr uint32_t kAxisFinish = 1u << 0;
// The flags are bits and combine: the event that ends a scroll carries 8 | 1 = 9.
constexpr uint32_t kAxisSourceContinuous = 1u << 3;

// The key that wakes the session's keyboard (KEY_F24), and how long the
// compositor takes to have its new devices.
constexpr uint32_t kWakeKey = 194;
// Slept through once in Start, on the caller's thread, and not counted against Start's deadline.
constexpr int kWakeMs = 250;

}  // namespace

// Unreadable XML and an unknown interface both give false, so the caller treats the feature as
// absent. The lookups return pointers into the parsed tree, which node has to keep alive until the
// answer is known.
bool IntrospectionHasMethod(const std::string& xml, const char* interface, const char* method) {
  NodeInfoPtr node(g_dbus_node_info_new_for_xml(xml.c_str(), nullptr));
  if (!node) return false;
  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node.get(), interface);
  return info && g_dbus_interface_info_lookup_method(info, method);
}

// Never fails: null options, a missing entry and an entry of another type all give an empty list,
// the same as an owner that offers nothing.
std::vector<std::string> SelectionMimeTypes(GVariant* options) {
  if (!options || !g_variant_is_of_type(options, G_VARIANT_TYPE_VARDICT)) return {};
  // An array, or (mutter 43) an array in a tuple.
  VariantPtr types(g_variant_lookup_value(options, "mime-types", nullptr));
  if (types && g_variant_is_of_type(types.get(), G_VARIANT_TYPE("(as)"))) {
    // Turns (['text/plain'],) into ['text/plain']. The child comes with a reference of its own and
    // is fetched before reset releases the tuple, so it stays valid.
    types.reset(g_variant_get_child_value(types.get(), 0));
  }
  if (!types || !g_variant_is_of_type(types.get(), G_VARIANT_TYPE_STRING_ARRAY)) return {};
  return DistinctStrings(types.get());
}

std::unique_ptr<RemoteDesktopSession> CreateGnomeSession(const SessionOptions& options,
                                                         std::string* error) {
  return GnomeSession::Create(options, error);
}

std::unique_ptr<GnomeSession> GnomeSession::Create(const SessionOptions& options,
                                                   std::string* error) {
  std::unique_ptr<PrivateBus> bus = PrivateBus::Open(error);
  if (!bus) return nullptr;
  std::unique_ptr<GnomeSession> session(new GnomeSession(std::move(bus)));
  if (!session->Start(options, error)) return nullptr;  // the destructor ends what was made
  return session;
}

// The order matters: the screen cast needs the remote-desktop session's id, the signal filters
// need all three object paths, and the stream's node is awaited only after the session starts.
// timeout_ms applies to each call by itself, while the deadline, taken at entry, bounds only the
// wait for the node. Every failure fills *error and leaves the cleanup to the destructor.
bool GnomeSession::Start(const SessionOptions& options, std::string* error) {
  const int timeout = options.timeout_ms;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  std::string why;
  VariantPtr reply = bus_->Call(kRemoteDesktopName, kRemoteDesktopPath, kRemoteDesktopName,
                                "CreateSession", nullptr, "(o)", timeout, &why);
  if (!reply) {
    *error = "the compositor's remote desktop: " + why;
    return false;
  }
  const gchar* path = nullptr;
  // The & makes path point into reply instead of copying. It is valid only until reply is assigned
  // again, so each path is stored in a member first.
  g_variant_get(reply.get(), "(&o)", &path);
  // From here on Stop has a session to end on the compositor's side.
  session_path_ = path;

  VariantPtr id = bus_->GetProperty(kRemoteDesktopName, path, kRemoteDesktopSession, "SessionId",
                                    timeout, &why);
  if (!id || !g_variant_is_of_type(id.get(), G_VARIANT_TYPE_STRING)) {
    *error = "the remote-desktop session has no id: " + why;
    return false;
  }

  // The id ties the screen cast to the remote-desktop session, so that the single Start and Stop
  // calls on the latter cover both.
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id",
                        g_variant_new_string(g_variant_get_string(id.get(), nullptr)));
  // g_variant_new ends the builder it is given, so the builder needs no clearing and cannot be
  // used again without a new init.
  reply = bus_->Call(kScreenCastName, kScreenCastPath, kScreenCastName, "CreateSession",
                     g_variant_new("(a{sv})", &properties), "(o)", timeout, &why);
  if (!reply) {
    *error = "the compositor's screen cast: " + why;
    return false;
  }
  g_variant_get(reply.get(), "(&o)", &path);
  screen_cast_path_ = path;

  // The primary monitor ("" names it).
  GVariantBuilder record;
  g_variant_builder_init(&record, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&record, "{sv}", "cursor-mode",
                        g_variant_new_uint32(options.cursor_as_metadata ? kCursorMetadata
                                                                        : kCursorEmbedded));
  reply = bus_->Call(kScreenCastName, screen_cast_path_.c_str(), kScreenCastSession,
                     "RecordMonitor", g_variant_new("(sa{sv})", "", &record), "(o)", timeout,
                     &why);
  if (!reply) {
    *error = "the compositor's screen cast: " + why;
    return false;
  }
  g_variant_get(reply.get(), "(&o)", &path);
  stream_path_ = path;

  // The selection calls came in a later version of the service; its version
  // number did not change with them, so the session's own interface tells.
  reply = bus_->Call(kRemoteDesktopName, session_path_.c_str(),
                     "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)", timeout,
                     &why);
  // A failed introspection is not an error: screen and input work without a clipboard, so Start
  // goes on.
  if (reply) {
    const gchar* xml = nullptr;
    g_variant_get(reply.get(), "(&s)", &xml);
    // EnableClipboard is called further down and SelectionRead by ReadSelection; with only one of
    // them the clipboard would be of no use.
    clipboard_ = IntrospectionHasMethod(xml, kRemoteDesktopSession, "EnableClipboard") &&
                 IntrospectionHasMethod(xml, kRemoteDesktopSession, "SelectionRead");
  }

  // Has to come before the Start call: the node may be announced before Start's reply is handled,
  // and a missed signal would leave the wait below running to its deadline.
  Subscribe();
  reply = bus_->Call(kRemoteDesktopName, session_path_.c_str(), kRemoteDesktopSession, "Start",
                     nullptr, nullptr, timeout, &why);
  if (!reply) {
    *error = "the remote-desktop session did not start: " + why;
    return false;
  }
  {
    std::unique_lock<std::mutex> lock(lock_);
    // Closing ends the wait too, so a compositor that quits fails the start at once. That is why
    // have_node_ is tested again afterwards. If the calls above used up the time, say 6 s of a 5 s
    // timeout, the condition is still tested once, and a node that has already arrived is
    // accepted.
    if (!node_arrived_.wait_until(lock, deadline, [&] { return have_node_ || closed_.load(); }) ||
        !have_node_) {
      *error = "the compositor's screen cast gave no PipeWire stream";
      return false;
    }
  }
  ReadStreamParameters(timeout);
  WakeInputDevices();

  if (clipboard_) {
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE("a{sv}"));
    // Comes after Subscribe, so the owner that the compositor names in answer to this call is not
    // missed.
    reply = bus_->Call(kRemoteDesktopName, session_path_.c_str(), kRemoteDesktopSession,
                       "EnableClipboard", g_variant_new("(a{sv})", &none), nullptr, timeout, &why);
    // A refusal only turns the clipboard off; SetSelection and ReadSelection then return at once
    // without a call.
    clipboard_ = reply != nullptr;
  }
  return true;
}

// The callbacks hold a bare this, so they must not run once the members are gone; the destructor
// closes bus_ through Stop before any member is destroyed.
void GnomeSession::Subscribe() {
  bus_->Subscribe(kScreenCastName, kScreenCastStream, "PipeWireStreamAdded",
                  stream_path_.c_str(), nullptr, [this](GVariant* parameters) {
                    // The type is checked before unpacking, since g_variant_get requires a format
                    // that matches the value.
                    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) return;
                    // The node id and its flag change under one lock, so the waiting Start never
                    // sees the flag without the id.
                    std::lock_guard<std::mutex> lock(lock_);
                    g_variant_get(parameters, "(u)", &stream_.node_id);
                    have_node_ = true;
                    node_arrived_.notify_all();
                  });
  bus_->Subscribe(kRemoteDesktopName, kRemoteDesktopSession, "Closed", session_path_.c_str(),
                  nullptr, [this](GVariant*) {
                    OnClosed("the compositor ended the remote-desktop session");
                  });
  bus_->Subscribe(kScreenCastName, kScreenCastSession, "Closed", screen_cast_path_.c_str(),
                  nullptr,
                  [this](GVariant*) { OnClosed("the compositor ended the screen cast"); });
  bus_->Subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                  "/org/freedesktop/DBus", kRemoteDesktopName, [this](GVariant* parameters) {
                    // The signal carries the name, its old owner and its new one. An empty new
                    // owner, as in (name, ":1.20", ""), means the service has gone; (name, "",
                    // ":1.31") is a service appearing and is ignored. Starting from "" makes a
                    // signal of another shape count as gone.
                    const gchar* new_owner = "";
                    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
                      g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
                    }
                    if (!*new_owner) OnClosed("the compositor left the session bus");
                  });
  bus_->Subscribe(kRemoteDesktopName, kRemoteDesktopSession, "SelectionOwnerChanged",
                  session_path_.c_str(), nullptr,
                  [this](GVariant* parameters) { OnSelectionOwnerChanged(parameters); });
  bus_->Subscribe(kRemoteDesktopName, kRemoteDesktopSession, "SelectionTransfer",
                  session_path_.c_str(), nullptr,
                  [this](GVariant* parameters) { OnSelectionTransfer(parameters); });
  // Covers the loss of the connection itself, after which no Closed signal could arrive.
  bus_->SetLostHandler([this](const std::string& reason) { OnClosed(reason); });
}

void GnomeSession::WakeInputDevices() {
  // The compositor makes a session's virtual keyboard and pointer at their
  // first event, and loses that event and those that follow it closely: the
  // first key typed would never arrive. A key nothing acts on (F24, whose
  // press is the one lost) and a motion by nothing make them now, and a
  // moment later they take input.
  Notify("NotifyKeyboardKeycode", g_variant_new("(ub)", kWakeKey, TRUE));
  // The release keeps the key from staying held if the press did get through.
  Notify("NotifyKeyboardKeycode", g_variant_new("(ub)", kWakeKey, FALSE));
  Notify("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0));
  std::this_thread::sleep_for(std::chrono::milliseconds(kWakeMs));
}

// The parameters are optional: without them the stream keeps the values it had, and Start still
// succeeds.
void GnomeSession::ReadStreamParameters(int timeout_ms) {
  VariantPtr parameters = bus_->GetProperty(kScreenCastName, stream_path_.c_str(),
                                            kScreenCastStream, "Parameters", timeout_ms, nullptr);
  if (!parameters || !g_variant_is_of_type(parameters.get(), G_VARIANT_TYPE_VARDICT)) return;
  int32_t a = 0, b = 0;
  // Taken only after the bus call, so that signal callbacks needing the same lock are not held up
  // while the reply is awaited.
  std::lock_guard<std::mutex> lock(lock_);
  // A failed lookup leaves the stream's fields alone, so position and size are independent: a
  // reply with only size (2560, 1440) sets width and height and keeps x and y.
  if (g_variant_lookup(parameters.get(), "position", "(ii)", &a, &b)) {
    stream_.x = a;
    stream_.y = b;
  }
  if (g_variant_lookup(parameters.get(), "size", "(ii)", &a, &b)) {
    stream_.width = a;
    stream_.height = b;
  }
}

GnomeSession::~GnomeSession() { Stop(); }

void GnomeSession::Stop() {
  // Set before the session is ended, so that a Closed signal caused by our own Stop finds it set
  // in OnClosed and is not reported.
  stopped_.store(true);
  // The exchange lets only one caller send Stop, and none once the compositor has ended the
  // session; the destructor after an explicit Stop therefore skips it. An empty path means that no
  // session was ever made.
  if (!closed_.exchange(true) && !session_path_.empty()) {
    // Stopping the remote-desktop session stops its screen cast too.
    bus_->Call(kRemoteDesktopName, session_path_.c_str(), kRemoteDesktopSession, "Stop", nullptr,
               nullptr, 1000, nullptr);
  }
  // Reached on each Stop, so it runs a second time when the destructor follows an explicit Stop.
  bus_->Close();
}

void GnomeSession::OnClosed(const std::string& reason) {
  closed_.store(true);
  // The end of a session we stopped is no news.
  if (stopped_.load()) return;
  {
    // closed_ is set without this lock. Taking it before notifying means that Start has either not
    // yet tested its condition, and will see closed_, or is already asleep and gets the wake-up;
    // without it the notification could fall in between and be lost.
    std::lock_guard<std::mutex> lock(lock_);
    node_arrived_.notify_all();
  }
  // Several signals may tell of the same end, such as both sessions closing; the notice passes on
  // just the first. It is called unlocked because it runs the handler.
  closed_notice_.Report(reason);
}

void GnomeSession::SetClosedHandler(std::function<void(const std::string& reason)> handler) {
  closed_notice_.SetHandler(std::move(handler));
}

// Takes over args, which arrives floating from g_variant_new. Input after the end is dropped
// silently, as callers have no result to check.
void GnomeSession::Notify(const char* method, GVariant* args) {
  if (closed_.load()) {
    // Sinking and then releasing frees the unsent floating variant, which would otherwise leak.
    g_variant_unref(g_variant_ref_sink(args));
    return;
  }
  bus_->Send(kRemoteDesktopName, session_path_.c_str(), kRemoteDesktopSession, method, args);
}

void GnomeSession::NotifyPointerMotionAbsolute(double x, double y) {
  // The stream's path tells the compositor which stream x and y belong to; they are passed on
  // unscaled.
  Notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream_path_.c_str(), x, y));
}

void GnomeSession::NotifyPointerMotionRelative(double dx, double dy) {
  Notify("NotifyPointerMotionRelative", g_variant_new("(dd)", dx, dy));
}

void GnomeSession::NotifyPointerButton(int32_t evdev_button, bool pressed) {
  // The bool is promoted to int in the variadic call, which is what the format's b reads.
  Notify("NotifyPointerButton", g_variant_new("(ib)", evdev_button, pressed));
}

void GnomeSession::NotifyPointerAxisDiscrete(Axis axis, int32_t steps) {
  // The enum's number is sent as it is, so the values of Axis have to equal the compositor's axis
  // numbers.
  Notify("NotifyPointerAxisDiscrete",
         g_variant_new("(ui)", static_cast<uint32_t>(axis), steps));
}

// Each call is a complete scroll of its own: the distance, then a zero step that marks the end.
// For dx 0 and dy 15 it sends (0, 15, 8) and then (0, 0, 9).
void GnomeSession::NotifyPointerAxis(double dx, double dy) {
  Notify("NotifyPointerAxis", g_variant_new("(ddu)", dx, dy, kAxisSourceContinuous));
  Notify("NotifyPointerAxis", g_variant_new("(ddu)", 0.0, 0.0, kAxisSourceContinuous | kAxisFinish));
}

void GnomeSession::NotifyKeyboardKeycode(uint32_t evdev_keycode, bool pressed) {
  // The evdev code goes out unchanged, without the offset of 8 that XKB keycodes have: KEY_A is 30
  // here, not 38.
  Notify("NotifyKeyboardKeycode", g_variant_new("(ub)", evdev_keycode, pressed));
}

bool GnomeSession::SetSelection(const std::vector<std::string>& mime_types) {
  if (!clipboard_ || closed_.load()) return false;
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  // Without "mime-types" the service gives the selection up.
  if (!mime_types.empty()) {
    g_variant_builder_add(&options, "{sv}", "mime-types", StringArray(mime_types));
  }
  // Blocks for up to 2 s. Any reply counts as success; a null one means that the selection was not
  // set.
  return bus_->Call(kRemoteDesktopName, session_path_.c_str(), kRemoteDesktopSession,
                    "SetSelection", g_variant_new("(a{sv})", &options), nullptr, 2000,
                    nullptr) != nullptr;
}

std::optional<std::string> GnomeSession::ReadSelection(const std::string& mime_type,
                                                       size_t max_bytes, int timeout_ms) {
  if (!clipboard_ || closed_.load()) return std::nullopt;
  // The reply's h is only an index into the descriptor list that came with the message, so the two
  // are kept and passed on together.
  FdReply answer;
  answer.reply = bus_->Call(kRemoteDesktopName, session_path_.c_str(), kRemoteDesktopSession,
                            "SelectionRead", g_variant_new("(s)", mime_type.c_str()), "(h)",
                            timeout_ms, nullptr, &answer.fds);
  // timeout_ms is given in full to the call and again to the read.
  return SessionClipboard::Read(answer, max_bytes, timeout_ms);
}

void GnomeSession::SetSelectionOwnerChangedHandler(SelectionOwnerChanged handler) {
  // The owner the compositor named before (at EnableClipboard it names the
  // one there already) is told at once.
  selection_.SetOwnerChangedHandler(std::move(handler));
}

void GnomeSession::SetSelectionTransferHandler(SelectionTransfer handler) {
  selection_.SetTransferHandler(std::move(handler));
}

void GnomeSession::OnSelectionOwnerChanged(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})"))) return;
  VariantPtr options(g_variant_get_child_value(parameters, 0));
  // Stays FALSE when the entry is missing, so the selection then counts as someone else's. Our own
  // announcements are not filtered here but passed on with the flag.
  gboolean is_ours = FALSE;
  g_variant_lookup(options.get(), "session-is-owner", "b", &is_ours);
  selection_.OwnerChanged(SelectionMimeTypes(options.get()), is_ours != FALSE);
}

void GnomeSession::OnSelectionTransfer(GVariant* parameters) {
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(su)"))) return;
  const gchar* mime_type = nullptr;
  uint32_t serial = 0;
  g_variant_get(parameters, "(&su)", &mime_type, &serial);
  // The callbacks capture serial and this frame by reference, and mime_type points into
  // parameters, so all of them are usable only until this method returns.
  selection_.Transfer(
      mime_type,
      [&] {
        FdReply answer;
        // The serial names the transfer being answered; the same one goes into SelectionWriteDone,
        // so the compositor can match the two.
        answer.reply =
            bus_->Call(kRemoteDesktopName, session_path_.c_str(), kRemoteDesktopSession,
                       "SelectionWrite", g_variant_new("(u)", serial), "(h)", 2000, nullptr,
                       &answer.fds);
        return answer;
      },
      [&](bool written) {
        // The outcome is sent for a failed write as well, with written false.
        bus_->Send(kRemoteDesktopName, session_path_.c_str(), kRemoteDesktopSession,
                   "SelectionWriteDone", g_variant_new("(ub)", serial, written));
      });
}

}  // namespace wayland
