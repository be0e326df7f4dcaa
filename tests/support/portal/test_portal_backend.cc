/*
 * Answers the backend side of the remote-desktop and screen-cast portal over D-Bus, keeping its
 * sessions in a map keyed by object path. Method calls on the exported objects enter through
 * OnMethod, which picks a handler by interface and name. A session is created, given its devices
 * and sources, and then started; the start makes the compositor session and describes its stream
 * in the reply. With consent on hold, the Start invocation waits in held_ until the control
 * interface answers it, its request is closed or its session ends. Register comes first, since it
 * supplies the connection on which sessions and requests are exported.
 */
#include "tests/support/portal/test_portal_backend.h"

#include <cstdio>
#include <utility>

#include "tests/support/portal/portal_backend_interfaces.h"

namespace velmora::test::portal {
namespace {

// Responses of a portal request.
constexpr uint32_t kResponseSuccess = 0;
// Given for a refused consent only; the other unsuccessful portal replies here use kResponseOther.
constexpr uint32_t kResponseCancelled = 1;
constexpr uint32_t kResponseOther = 2;

// Device types are bits: keyboard and pointer together are 1 | 2 = 3, the value offered and the
// one assumed when a caller names none.
constexpr uint32_t kDeviceKeyboard = 1;
constexpr uint32_t kDevicePointer = 2;
constexpr uint32_t kSourceMonitor = 1;
// The advertised property joins the cursor modes as bits (2 | 4 = 6), while a session keeps one
// mode, which StartReply compares for equality with kCursorMetadata.
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kCursorMetadata = 4;

// Written into the restore data handed out and compared when it comes back, so that another
// backend's data is not taken for ours.
constexpr char kRestoreVendor[] = "VelmoraTest";

// The result is floating: the container that takes it takes the reference too, so it is used once
// and not released. The element type has to be given, because an empty array has no child to learn
// it from.
GVariant* EmptyVardict() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

// Takes over `results` when it is floating, so callers build it and let go. Without results the
// tuple still needs its second member: Reply(2) gives response 2 with an empty dictionary.
GVariant* Reply(uint32_t response, GVariant* results = nullptr) {
  return g_variant_new("(u@a{sv})", response, results ? results : EmptyVardict());
}

// The children of `tuple` from `first` on, as an array of variants
// (floating; D-Bus has no empty tuples).
GVariant* Rest(GVariant* tuple, size_t first) {
  // For a key press (session, options, 30, 1) and `first` = 2 this gives [<30>, <1>]. A tuple with
  // no more than `first` members gives an empty array.
  GVariantBuilder rest;
  g_variant_builder_init(&rest, G_VARIANT_TYPE("av"));
  for (size_t i = first; i < g_variant_n_children(tuple); ++i) {
    // The child comes with a reference of its own, which VariantPtr releases at the end of the
    // pass; the array holds another through the "v" box.
    wayland::VariantPtr child(g_variant_get_child_value(tuple, i));
    g_variant_builder_add(&rest, "v", child.get());
  }
  return g_variant_builder_end(&rest);
}

// "close" has no branch of its own in StartReply: being neither "grant" nor "refuse", it ends as
// kResponseOther.
bool KnownAnswer(const std::string& answer) {
  return answer == "grant" || answer == "refuse" || answer == "close" || answer == "hold";
}

}  // namespace

// The introspection data is parsed once and kept, because sessions and requests are looked up in
// it whenever one is exported. Nothing goes over the bus before Register.
TestPortalBackend::TestPortalBackend(Options options)
    : options_(std::move(options)),
      portal_info_(g_dbus_node_info_new_for_xml(kPortalXml, nullptr)),
      session_info_(g_dbus_node_info_new_for_xml(kSessionXml, nullptr)),
      request_info_(g_dbus_node_info_new_for_xml(kRequestXml, nullptr)),
      control_info_(g_dbus_node_info_new_for_xml(kControlXml, nullptr)) {}

// The held Starts still have a caller waiting, so they are answered before the queue goes.
// Returning a value also gives up the invocation, so each one may be completed only once.
TestPortalBackend::~TestPortalBackend() {
  for (Held& held : held_) {
    g_dbus_method_invocation_return_value(held.invocation, Reply(kResponseOther));
  }
  sessions_.clear();
}

// Exports the portal and control objects before asking for the bus name, so that a frontend that
// calls as soon as the name appears finds them in place. `connection` is borrowed and is used for
// as long as sessions come and go.
bool TestPortalBackend::Register(GDBusConnection* connection, std::string* error) {
  connection_ = connection;
  static const GDBusInterfaceVTable vtable = {
      &TestPortalBackend::OnMethod, &TestPortalBackend::OnProperty, nullptr, {}};
  const struct {
    const char* path;
    GDBusNodeInfo* info;
    const char* interface;
  } objects[] = {{kBackendPath, portal_info_.get(), kRemoteDesktop},
                 {kBackendPath, portal_info_.get(), kScreenCast},
                 {kControlPath, control_info_.get(), kControl}};
  for (const auto& object : objects) {
    GError* raw = nullptr;
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(object.info, object.interface);
    // Zero is no valid registration id, so it marks the failure; Unexport relies on the same
    // convention.
    const unsigned id = g_dbus_connection_register_object(connection_, object.path, info, &vtable,
                                                          this, nullptr, &raw);
    wayland::ErrorPtr failure(raw);
    if (!id) {
      *error = std::string("cannot export ") + object.interface + ": " +
               wayland::ErrorText(failure.get());
      return false;
    }
  }
  GError* raw = nullptr;
  wayland::VariantPtr reply(g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kBackendBusName, 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
  wayland::ErrorPtr failure(raw);
  if (!reply) {
    *error = "RequestName failed: " + wayland::ErrorText(failure.get());
    return false;
  }
  uint32_t result = 0;
  g_variant_get(reply.get(), "(u)", &result);
  // The frontend gone, its sessions end (the compositor's with them), as a
  // desktop's backend drops what its peer left.
  g_dbus_connection_signal_subscribe(
      connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
      "/org/freedesktop/DBus", "org.freedesktop.portal.Desktop", G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* parameters, gpointer data) {
        // The arguments are the name, its old owner and its new one. A non-empty new owner means
        // that the frontend has just arrived, which ends nothing.
        const gchar* new_owner = "";
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) {
          g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &new_owner);
        }
        if (*new_owner) return;
        // EndSession erases the entry it is given, so the loop takes the first one until none is
        // left; iterators held across the erase would be invalid. No Closed signal is sent, as its
        // listener is gone.
        auto* self = static_cast<TestPortalBackend*>(data);
        while (!self->sessions_.empty()) self->EndSession(self->sessions_.begin()->first, false);
      },
      this, nullptr);
  // 1 means that we are the name's primary owner. Because queueing was declined, a name held by
  // another process is reported at once instead of putting us in line for it.
  if (result != 1) {
    *error = std::string(kBackendBusName) + " is owned already";
    return false;
  }
  return true;
}

// The handler chosen here takes over `invocation` and completes it, or keeps it for a held Start.
// Notify methods are split off by prefix because their arguments begin with session and options,
// without the request handle that HandlePortal unpacks. Session and request objects are identified
// by `path` alone.
void TestPortalBackend::OnMethod(GDBusConnection*, const gchar*, const gchar* path,
                                 const gchar* interface, const gchar* method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<TestPortalBackend*>(data);
  const std::string iface = interface;
  const std::string name = method;
  if (iface == kControl) {
    self->HandleControl(name, parameters, invocation);
  } else if (iface == kSession) {
    self->HandleSessionClose(path, invocation);
  } else if (iface == kRequest) {
    self->HandleRequestClose(path, invocation);
  } else if (name.rfind("Notify", 0) == 0) {
    self->HandleNotify(name, parameters, invocation);
  } else {
    self->HandlePortal(iface, name, parameters, invocation);
  }
}

// Within a branch the last return stands for whatever property is left, so a property added to the
// introspection needs a test of its own here, or it gets that fallback value.
GVariant* TestPortalBackend::OnProperty(GDBusConnection*, const gchar*, const gchar*,
                                        const gchar* interface, const gchar* property, GError**,
                                        gpointer data) {
  auto* self = static_cast<TestPortalBackend*>(data);
  const std::string iface = interface;
  const std::string name = property;
  if (iface == kRemoteDesktop) {
    if (name == "version") return g_variant_new_uint32(self->options_.remote_desktop_version);
    return g_variant_new_uint32(kDeviceKeyboard | kDevicePointer);  // AvailableDeviceTypes
  }
  if (iface == kScreenCast) {
    if (name == "version") return g_variant_new_uint32(self->options_.screen_cast_version);
    if (name == "AvailableSourceTypes") return g_variant_new_uint32(kSourceMonitor);
    return g_variant_new_uint32(kCursorEmbedded | kCursorMetadata);  // AvailableCursorModes
  }
  return g_variant_new_uint32(1);  // a Session's version
}

// Stores one call as (method, session, app id, options, args), the shape in which Calls returns
// it. Null options or args are stored as empty containers. The caller keeps its own reference to
// `options`, while a floating `args` is taken over.
void TestPortalBackend::Record(const std::string& method, const std::string& session,
                               const std::string& app_id, GVariant* options, GVariant* args) {
  GVariant* call =
      g_variant_new("(sss@a{sv}@av)", method.c_str(), session.c_str(), app_id.c_str(),
                    options ? options : EmptyVardict(),
                    args ? args : g_variant_new_array(G_VARIANT_TYPE_VARIANT, nullptr, 0));
  // Sinking turns the floating reference into one that the vector owns, so ClearCalls frees the
  // record.
  calls_.emplace_back(g_variant_ref_sink(call));
}

// Expects a path that is not in the map yet, which HandlePortal checks. The map owns the record
// through a unique_ptr, so the returned pointer holds until EndSession erases the entry.
TestPortalBackend::Session* TestPortalBackend::CreateSession(const std::string& path,
                                                             bool remote_desktop) {
  static const GDBusInterfaceVTable vtable = {
      &TestPortalBackend::OnMethod, &TestPortalBackend::OnProperty, nullptr, {}};
  auto session = std::make_unique<Session>();
  session->path = path;
  session->remote_desktop = remote_desktop;
  session->registration = g_dbus_connection_register_object(
      connection_, path.c_str(), g_dbus_node_info_lookup_interface(session_info_.get(), kSession),
      &vtable, this, nullptr, nullptr);
  Session* record = session.get();
  sessions_[path] = std::move(session);
  return record;
}

// Used by both Select calls. Without restore_data, `restored` stays as it was, so data given to
// SelectDevices survives a SelectSources that brings none.
void TestPortalBackend::TakeRestoreData(Session* session, GVariant* options) {
  uint32_t persist = 0;
  if (g_variant_lookup(options, "persist_mode", "u", &persist)) session->persist_mode = persist;
  // Null when the key is missing or its value has another type, so the unpacking below can rely on
  // (suv).
  wayland::VariantPtr data(
      g_variant_lookup_value(options, "restore_data", G_VARIANT_TYPE("(suv)")));
  if (!data) return;
  const gchar* vendor = nullptr;
  uint32_t version = 0;
  GVariant* raw = nullptr;
  g_variant_get(data.get(), "(&suv)", &vendor, &version, &raw);
  wayland::VariantPtr token(raw);
  // Restoring needs our vendor, version 1, a string and a token still in the set, such as
  // "token-1". The type is tested before the string is read, since reading it requires a string. A
  // match does not use the token up: it works until ForgetRestoreData.
  session->restored = std::string(vendor) == kRestoreVendor && version == 1 &&
                      g_variant_is_of_type(token.get(), G_VARIANT_TYPE_STRING) &&
                      restore_tokens_.count(g_variant_get_string(token.get(), nullptr)) > 0;
}

// The order of the branches carries the rules. Only CreateSession may name an unknown path; after
// it, calls for a missing or already started session are turned down, so a Select call cannot
// change a running one. `reply` stays null for a held Start alone, and that invocation must not be
// completed here.
void TestPortalBackend::HandlePortal(const std::string& interface, const std::string& method,
                                     GVariant* parameters, GDBusMethodInvocation* invocation) {
  const bool remote_desktop = interface == kRemoteDesktop;
  const std::string name = std::string(remote_desktop ? "RemoteDesktop." : "ScreenCast.") + method;
  const gchar* handle = nullptr;
  const gchar* session_path = nullptr;
  const gchar* app_id = nullptr;
  const gchar* parent_window = "";
  GVariant* raw_options = nullptr;
  // Start has one argument more, the parent window, so it needs its own format. The strings are
  // borrowed from `parameters`; only the options come as a reference to release.
  if (method == "Start") {
    g_variant_get(parameters, "(&o&o&s&s@a{sv})", &handle, &session_path, &app_id, &parent_window,
                  &raw_options);
  } else {
    g_variant_get(parameters, "(&o&o&s@a{sv})", &handle, &session_path, &app_id, &raw_options);
  }
  wayland::VariantPtr owned_options(raw_options);
  GVariant* options = owned_options.get();
  // Start's parent window is recorded with its options.
  wayland::VariantPtr window(g_variant_ref_sink(g_variant_new("(s)", parent_window)));
  // Recorded ahead of the checks, so that calls turned down below also show in Calls.
  Record(name, session_path, app_id, options, method == "Start" ? Rest(window.get(), 0) : nullptr);
  auto found = sessions_.find(session_path);
  Session* session = found == sessions_.end() ? nullptr : found->second.get();
  GVariant* reply = nullptr;
  if (method == "CreateSession") {
    // A second CreateSession on a path in use fails and leaves the first session untouched.
    if (session) {
      reply = Reply(kResponseOther);
    } else {
      CreateSession(session_path, remote_desktop);
      reply = Reply(kResponseSuccess);
    }
  } else if (!session || session->compositor) {
    reply = Reply(kResponseOther);  // no such session, or started already
  } else if (method == "SelectDevices") {
    // The lookup leaves `types` alone when the option is absent, so both devices are the default.
    // The mask drops what is not offered: 7 becomes 7 & 3 = 3.
    uint32_t types = kDeviceKeyboard | kDevicePointer;
    g_variant_lookup(options, "types", "u", &types);
    session->devices = types & (kDeviceKeyboard | kDevicePointer);
    // Restoring starts at version 2 of RemoteDesktop and version 4 of ScreenCast; StartReply uses
    // the same limits when it decides whether to hand out new data.
    if (options_.remote_desktop_version >= 2) TakeRestoreData(session, options);
    reply = Reply(kResponseSuccess);
  } else if (method == "SelectSources") {
    session->sources_selected = true;
    uint32_t cursor = kCursorEmbedded;
    g_variant_lookup(options, "cursor_mode", "u", &cursor);
    session->cursor_mode = cursor;
    if (options_.screen_cast_version >= 4) TakeRestoreData(session, options);
    reply = Reply(kResponseSuccess);
  } else if (session->restored) {
    // What the desktop remembered starts without asking.
    reply = StartReply(session_path, "grant");
  } else {
    // An entry of our own making, set where a desktop would ask its user. A restored session does
    // not get here, so the test can tell from Calls whether consent was needed.
    Record("Dialog", session_path, app_id, nullptr, nullptr);
    if (options_.consent == "hold") {
      // The invocation is kept unanswered. A Request object appears at the handle the frontend
      // chose, so that its Close can find this entry.
      held_.push_back(Held{invocation, handle, session_path, ExportRequest(handle)});
    } else {
      reply = StartReply(session_path, options_.consent);
    }
  }
  if (reply) g_dbus_method_invocation_return_value(invocation, reply);
}

// Takes the path and looks the session up, since a held Start is answered in a later call. If the
// compositor session cannot be made, `compositor` stays null and the session may be started again.
GVariant* TestPortalBackend::StartReply(const std::string& session_path,
                                        const std::string& answer) {
  auto found = sessions_.find(session_path);
  if (found == sessions_.end()) return Reply(kResponseOther);
  if (answer == "refuse") return Reply(kResponseCancelled);
  if (answer != "grant") return Reply(kResponseOther);
  Session* session = found->second.get();
  wayland::SessionOptions options;
  options.cursor_as_metadata = session->cursor_mode == kCursorMetadata;
  std::string error;
  session->compositor = wayland::CreateGnomeSession(options, &error);
  if (!session->compositor) {
    std::fprintf(stderr, "portal backend: the compositor's session failed: %s\n", error.c_str());
    return Reply(kResponseOther);
  }
  // The compositor ending the session ends the portal's, on the main loop.
  session->compositor->SetClosedHandler([path = session_path, this](const std::string& reason) {
    std::fprintf(stderr, "portal backend: %s\n", reason.c_str());
    // The path and the backend are copied to the heap, because the handler may have returned when
    // the main loop runs the call; the last lambda frees them afterwards. A path, unlike a session
    // pointer, does no harm if the session has ended meanwhile: EndSession just finds nothing.
    struct Ended {
      TestPortalBackend* backend;
      std::string path;
    };
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* ended = static_cast<Ended*>(data);
          ended->backend->EndSession(ended->path, true);
          return G_SOURCE_REMOVE;
        },
        new Ended{this, path}, [](gpointer data) { delete static_cast<Ended*>(data); });
  });

  GVariantBuilder results;
  g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
  if (session->remote_desktop) {
    // Zero means that no device choice was stored, and then both are reported.
    const uint32_t devices = session->devices ? session->devices : kDeviceKeyboard | kDevicePointer;
    g_variant_builder_add(&results, "{sv}", "devices", g_variant_new_uint32(devices));
  }
  // A plain screen cast has a stream even without SelectSources. A remote-desktop session gets one
  // only if sources were selected, and otherwise carries input alone.
  if (session->sources_selected || !session->remote_desktop) {
    const wayland::StreamInfo& stream = session->compositor->stream();
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&properties, "{sv}", "position",
                          g_variant_new("(ii)", stream.x, stream.y));
    g_variant_builder_add(&properties, "{sv}", "size",
                          g_variant_new("(ii)", stream.width, stream.height));
    g_variant_builder_add(&properties, "{sv}", "source_type", g_variant_new_uint32(kSourceMonitor));
    GVariantBuilder streams;
    g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
    // Passing the inner builder for a{sv} also ends it, so it needs no end call of its own.
    g_variant_builder_add(&streams, "(ua{sv})", stream.node_id, &properties);
    g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
  }
  const bool can_persist = session->remote_desktop ? options_.remote_desktop_version >= 2
                                                   : options_.screen_cast_version >= 4;
  if (session->persist_mode != 0 && can_persist) {
    // Every granted start that asked for persistence gets a fresh token, a restored one included:
    // token-1, then token-2. It has to be in the set for TakeRestoreData to accept it later.
    const std::string token = "token-" + std::to_string(next_token_++);
    restore_tokens_.insert(token);
    g_variant_builder_add(&results, "{sv}", "persist_mode",
                          g_variant_new_uint32(session->persist_mode));
    g_variant_builder_add(
        &results, "{sv}", "restore_data",
        g_variant_new("(suv)", kRestoreVendor, 1u, g_variant_new_string(token.c_str())));
  }
  return Reply(kResponseSuccess, g_variant_builder_end(&results));
}

// The event is recorded first and reaches the compositor only if the session was started. The
// caller gets an empty success either way, so only Calls or the compositor's side shows what
// became of it.
void TestPortalBackend::HandleNotify(const std::string& method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation) {
  const gchar* session_path = nullptr;
  g_variant_get_child(parameters, 0, "&o", &session_path);
  wayland::VariantPtr options(g_variant_get_child_value(parameters, 1));
  Record("RemoteDesktop." + method, session_path, "", options.get(), Rest(parameters, 2));
  auto found = sessions_.find(session_path);
  wayland::RemoteDesktopSession* session =
      found == sessions_.end() ? nullptr : found->second->compositor.get();
  if (session) {
    double x = 0, y = 0;
    int32_t code = 0;
    uint32_t value = 0;
    if (method == "NotifyPointerMotion") {
      g_variant_get(parameters, "(&o@a{sv}dd)", nullptr, nullptr, &x, &y);
      session->NotifyPointerMotionRelative(x, y);
    } else if (method == "NotifyPointerMotionAbsolute") {
      g_variant_get(parameters, "(&o@a{sv}udd)", nullptr, nullptr, &value, &x, &y);
      // Absolute positions belong to one stream, named by its node id; those for another stream
      // are dropped.
      if (value == session->stream().node_id) session->NotifyPointerMotionAbsolute(x, y);
    } else if (method == "NotifyPointerButton") {
      g_variant_get(parameters, "(&o@a{sv}iu)", nullptr, nullptr, &code, &value);
      session->NotifyPointerButton(code, value != 0);
    } else if (method == "NotifyPointerAxis") {
      // The compositor's session ends each scroll itself; a bare "finish"
      // has nothing to add.
      g_variant_get(parameters, "(&o@a{sv}dd)", nullptr, nullptr, &x, &y);
      if (x != 0 || y != 0) session->NotifyPointerAxis(x, y);
    } else if (method == "NotifyPointerAxisDiscrete") {
      g_variant_get(parameters, "(&o@a{sv}ui)", nullptr, nullptr, &value, &code);
      session->NotifyPointerAxisDiscrete(static_cast<wayland::Axis>(value), code);
    } else if (method == "NotifyKeyboardKeycode") {
      // The keycode is signed on the bus and unsigned for the compositor; a state of 1 is a press
      // and 0 a release.
      g_variant_get(parameters, "(&o@a{sv}iu)", nullptr, nullptr, &code, &value);
      session->NotifyKeyboardKeycode(static_cast<uint32_t>(code), value != 0);
    }
    // Keysyms and touch are recorded only: the compositor's session class
    // has no calls for them, and touch is not among the devices offered.
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// The last branch takes any remaining method as ForgetRestoreData, so a method added to the
// interface needs its branch before it.
void TestPortalBackend::HandleControl(const std::string& method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation) {
  if (method == "SetConsent" || method == "Answer") {
    const gchar* answer = nullptr;
    g_variant_get(parameters, "(&s)", &answer);
    // A start being answered is held already, so "hold" is valid for SetConsent only.
    if (!KnownAnswer(answer) || (method == "Answer" && std::string(answer) == "hold")) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "unknown answer '%s'", answer);
      return;
    }
    if (method == "SetConsent") {
      options_.consent = answer;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (held_.empty()) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
      return;
    }
    // The oldest start is answered first. Its entry leaves the queue and its Request object goes
    // before StartReply runs, so a late Close or the session's end cannot complete the invocation
    // a second time.
    Held held = held_.front();
    held_.pop_front();
    Unexport(&held.registration);
    // The frontend's answer is sent before the control call returns, so a test that reads TRUE
    // knows that it is on its way.
    g_dbus_method_invocation_return_value(held.invocation, StartReply(held.session, answer));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
  } else if (method == "Held") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u)", static_cast<uint32_t>(held_.size())));
  } else if (method == "Calls") {
    GVariantBuilder calls;
    g_variant_builder_init(&calls, G_VARIANT_TYPE("a(sssa{sv}av)"));
    for (const auto& call : calls_) g_variant_builder_add_value(&calls, call.get());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(sssa{sv}av))", &calls));
  } else if (method == "ClearCalls") {
    calls_.clear();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (method == "Sessions") {
    GVariantBuilder sessions;
    g_variant_builder_init(&sessions, G_VARIANT_TYPE("a(obu)"));
    for (const auto& [path, session] : sessions_) {
      // A session not started yet is listed as false with node id 0, as it has no stream to ask.
      g_variant_builder_add(&sessions, "(obu)", path.c_str(), session->compositor != nullptr,
                            session->compositor ? session->compositor->stream().node_id : 0u);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(obu))", &sessions));
  } else if (method == "CloseSession") {
    const gchar* path = nullptr;
    g_variant_get(parameters, "(&o)", &path);
    const bool known = sessions_.count(path) > 0;
    // Closed is signalled here because the desktop ends the session; when the frontend closes it
    // itself, HandleSessionClose sends none.
    if (known) EndSession(path, true);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", known));
  } else {  // ForgetRestoreData
    // Later Select calls no longer recognise the old tokens. next_token_ runs on, so a forgotten
    // token is not handed out again.
    restore_tokens_.clear();
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

void TestPortalBackend::HandleSessionClose(const std::string& path,
                                           GDBusMethodInvocation* invocation) {
  Record("Session.Close", path, "", nullptr, nullptr);
  EndSession(path, false);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Withdraws the held Start whose Request lives at `path`. If it was answered meanwhile, nothing
// matches and the close is merely acknowledged. The entry is copied before the erase, and the loop
// stops there because its iterator is no longer valid.
void TestPortalBackend::HandleRequestClose(const std::string& path,
                                           GDBusMethodInvocation* invocation) {
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->request != path) continue;
    Record("Request.Close", it->session, "", nullptr, nullptr);
    Held held = *it;
    held_.erase(it);
    Unexport(&held.registration);
    g_dbus_method_invocation_return_value(held.invocation, Reply(kResponseOther));
    break;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

unsigned TestPortalBackend::ExportRequest(const std::string& path) {
  static const GDBusInterfaceVTable vtable = {
      &TestPortalBackend::OnMethod, &TestPortalBackend::OnProperty, nullptr, {}};
  return g_dbus_connection_register_object(
      connection_, path.c_str(), g_dbus_node_info_lookup_interface(request_info_.get(), kRequest),
      &vtable, this, nullptr, nullptr);
}

// Clearing the id makes a second call, or one after a failed export, do nothing.
void TestPortalBackend::Unexport(unsigned* registration) {
  if (*registration) g_dbus_connection_unregister_object(connection_, *registration);
  *registration = 0;
}

// `path` may refer to the map's own key, as it does when the frontend goes away, so it must not be
// read once the entry is erased. An unknown path is ignored, which lets several causes end the
// same session.
void TestPortalBackend::EndSession(const std::string& path, bool signal) {
  auto found = sessions_.find(path);
  if (found == sessions_.end()) return;
  // A start still waiting for its answer ends with the session.
  for (auto it = held_.begin(); it != held_.end();) {
    if (it->session == path) {
      Unexport(&it->registration);
      g_dbus_method_invocation_return_value(it->invocation, Reply(kResponseOther));
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  if (signal) {
    g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(), kSession, "Closed", nullptr,
                                  nullptr);
  }
  // The record leaves the map before the compositor is stopped: an end reported during or after
  // Stop then finds no session and does not end it twice.
  std::unique_ptr<Session> session = std::move(found->second);
  sessions_.erase(found);
  if (session->compositor) session->compositor->Stop();
  Unexport(&session->registration);
}

}  // namespace velmora::test::portal
