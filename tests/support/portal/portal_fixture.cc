/*
 * Starts a desktop portal for a test as separate processes in a strict order: a message bus of its
 * own unless the compositor's is shared, then the test backend, then the real xdg-desktop-portal.
 * Launch runs from the constructor, waits for each before the next and sets started_ only at the
 * end; otherwise error_ tells why. After that, the methods steer the backend and read its records
 * through blocking D-Bus calls on Bus, and give false, -1 or an empty result when no reply comes.
 * Two environments are kept apart: env_ for the test's programs and a fuller copy for the portal's
 * processes.
 */
#include "tests/support/portal/portal_fixture.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/wayland/gio_handles.h"
#include "tests/support/portal/portal_backend_interfaces.h"

namespace velmora::test {
namespace {

using wayland::ConnectionPtr;
using wayland::GCharPtr;
using wayland::VariantPtr;

using namespace std::chrono_literals;

// The frontend is not in a folder of PATH, so it is looked for at this one place; a system that
// keeps it elsewhere gets the "not installed" error.
constexpr char kFrontend[] = "/usr/libexec/xdg-desktop-portal";

// These words are shared with the backend, which takes them for --consent and in the SetConsent
// and Answer calls. The return after the switch serves only values outside the enum.
const char* AnswerName(PortalFixture::Consent consent) {
  switch (consent) {
    case PortalFixture::Consent::kGrant:
      return "grant";
    case PortalFixture::Consent::kRefuse:
      return "refuse";
    case PortalFixture::Consent::kClose:
      return "close";
    case PortalFixture::Consent::kHold:
      return "hold";
  }
  return "grant";
}

// FALSE leaves out type prefixes: an unsigned 1 prints as 1, not as uint32 1. Strings keep their
// quotes, so a test has to expect 'text'.
std::string Printed(GVariant* value) { return GCharPtr(g_variant_print(value, FALSE)).get(); }

}  // namespace

// The test's own connection to the portal's bus.
struct PortalFixture::Bus {
  explicit Bus(const std::string& address)
      : connection(g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr)) {
    // The test has to go on when its bus goes away; with exit on close, GDBus would end the whole
    // process.
    if (connection) g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
  }
  // Null on failure. Takes the floating reference of `args`.
  VariantPtr Call(const char* name, const char* path, const char* interface, const char* method,
                  GVariant* args, const char* reply_type, int timeout_ms = 5000) const {
    if (!connection) {
      // Callers pass a fresh g_variant_new and keep no pointer to it. Sinking the reference and
      // dropping it frees the arguments that were never sent.
      VariantPtr dropped(args ? g_variant_ref_sink(args) : nullptr);
      return nullptr;
    }
    // A reply of another type than reply_type is an error and gives null, so callers can unpack a
    // non-null reply with the matching format unchecked. The calling thread blocks until the reply
    // or the timeout.
    return VariantPtr(
        g_dbus_connection_call_sync(connection.get(), name, path, interface, method, args,
                                    reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr));
  }
  VariantPtr Control(const char* method, GVariant* args = nullptr,
                     const char* reply_type = nullptr) const {
    // A method without out arguments replies with an empty tuple, not null. SetConsent and
    // ForgetRestoreData therefore take any non-null result as success.
    return Call(portal::kBackendBusName, portal::kControlPath, portal::kControl, method, args,
                reply_type);
  }
  // Whether `name` serves `interface`'s `property` at `path`.
  bool Answers(const char* name, const char* path, const char* interface,
               const char* property) const {
    return Call(name, path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", interface, property), "(v)", 1000) != nullptr;
  }
  // Asks the bus itself, so unlike Answers it cannot cause the bus to start a service of that
  // name. A failed call reads as not owned.
  bool Owned(const char* name) const {
    VariantPtr reply = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner", g_variant_new("(s)", name), "(b)", 1000);
    gboolean owned = FALSE;
    if (reply) g_variant_get(reply.get(), "(b)", &owned);
    return owned;
  }
  ConnectionPtr connection;
};

PortalFixture::PortalFixture(const HeadlessCompositor& compositor)
    : PortalFixture(compositor, Options{}) {}

PortalFixture::PortalFixture(const HeadlessCompositor& compositor, const Options& options)
    : options_(options) {
  Launch(compositor);
}

PortalFixture::~PortalFixture() {
  // Launch may have stopped at any step, so each member can still be empty. The clients go before
  // the bus they are connected to.
  StopFrontend();
  if (backend_) backend_->Stop();
  backend_.reset();
  bus_.reset();
  // On a shared bus this list is empty and nothing more is stopped: that daemon belongs to the
  // compositor.
  for (auto& daemon : bus_daemon_) daemon->Stop();
  // What the portal's bus started for it (the permission store, the
  // document portal) goes with it.
  if (!bus_daemon_.empty()) KillProcessesOfRuntimeDir(dir_.path());
}

// Each early return sets error_ and leaves started_ false. A bus or backend already running by
// then stays up until the destructor.
void PortalFixture::Launch(const HeadlessCompositor& compositor) {
  if (!compositor.ok()) {
    error_ = "no compositor: " + compositor.error();
    return;
  }
  if (!std::filesystem::exists(kFrontend)) {
    error_ = "xdg-desktop-portal is not installed";
    return;
  }
  const std::string backend_program = ExecutableDir() + "/velmora_test_portal_backend";
  if (!std::filesystem::exists(backend_program)) {
    error_ = backend_program + " is not built";
    return;
  }
  // The frontend reads the backends of this folder only, and takes ours for
  // a desktop of our name.
  const std::string portals = dir_.File("portals");
  std::filesystem::create_directories(portals);
  // UseIn and XDG_CURRENT_DESKTOP both come from options_.desktop, because the frontend matches
  // one against the other when it picks a backend.
  WriteFile(portals + "/velmoratest.portal",
            std::string("[portal]\nDBusName=") + portal::kBackendBusName +
                "\nInterfaces=" + portal::kRemoteDesktop + ";" + portal::kScreenCast +
                ";\nUseIn=" + options_.desktop + "\n");
  env_ = compositor.Env();
  env_["XDG_CURRENT_DESKTOP"] = options_.desktop;
  // The portal's programs keep their files here.
  std::map<std::string, std::optional<std::string>> env = env_;
  for (const char* name : {"config", "data", "cache", "state"}) {
    std::filesystem::create_directories(dir_.File(name));
  }
  // Set on the copy only, so the test's programs, which get env_, keep their own home.
  env["HOME"] = dir_.path();
  env["XDG_CONFIG_HOME"] = dir_.File("config");
  env["XDG_DATA_HOME"] = dir_.File("data");
  env["XDG_CACHE_HOME"] = dir_.File("cache");
  env["XDG_STATE_HOME"] = dir_.File("state");
  // GSettings then lives in each process's memory, and the user's stored settings are neither read
  // nor changed.
  env["GSETTINGS_BACKEND"] = "memory";

  bus_address_ = compositor.bus_address();
  if (!options_.share_compositor_bus) {
    // A bus of the portal's own. Programs it starts for the portal carry
    // this folder as their runtime folder's marker, to be found at the end.
    chmod(dir_.path().c_str(), 0700);
    bus_address_ = "unix:path=" + dir_.File("bus");
    Subprocess::Options daemon;
    daemon.argv = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                   "--address=" + bus_address_};
    daemon.env = env;
    // Only the daemon and what it starts get this folder; env keeps its own value for the backend
    // and frontend.
    daemon.env["XDG_RUNTIME_DIR"] = dir_.path();
    daemon.stdout_path = dir_.File("bus.out");
    daemon.stderr_path = dir_.File("bus.err");
    daemon.pipe_stdin = false;
    // Stored before the wait, so the destructor stops the daemon even when its socket never
    // appears.
    bus_daemon_.push_back(std::make_unique<Subprocess>(daemon));
    // Bus connects once and does not retry, so the socket has to exist first.
    if (!WaitUntil([&] { return std::filesystem::exists(dir_.File("bus")); }, 10s)) {
      error_ = "the portal's session bus did not start: " + LogText();
      return;
    }
  }
  env_["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
  // Set after the daemon got its copy of env, so a private bus does not know this variable. The
  // activation environment below passes it on.
  env["XDG_DESKTOP_PORTAL_DIR"] = portals;

  bus_ = std::make_unique<Bus>(bus_address_);
  if (!bus_->connection) {
    error_ = "cannot connect to the portal's session bus";
    return;
  }
  // A frontend the bus starts on its own (after StopFrontend, say) finds
  // the same backend.
  GVariantBuilder activation;
  g_variant_builder_init(&activation, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&activation, "{ss}", "XDG_DESKTOP_PORTAL_DIR", portals.c_str());
  g_variant_builder_add(&activation, "{ss}", "XDG_CURRENT_DESKTOP", options_.desktop.c_str());
  // g_variant_new takes over the builder's contents, so nothing is left to clear. The reply is
  // ignored: a failed update does not end the launch.
  bus_->Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "UpdateActivationEnvironment", g_variant_new("(a{ss})", &activation), nullptr);

  Subprocess::Options backend;
  // The backend reads its arguments two at a time, so each flag needs a value. It serves on
  // --portal-bus, while its environment points to the compositor's bus; with a private bus these
  // are two different addresses.
  backend.argv = {backend_program,
                  "--portal-bus",
                  bus_address_,
                  "--remote-desktop-version",
                  std::to_string(options_.remote_desktop_version),
                  "--screen-cast-version",
                  std::to_string(options_.screen_cast_version),
                  "--consent",
                  AnswerName(options_.consent)};
  backend.env = env;
  // The compositor's services on the compositor's bus.
  backend.env["DBUS_SESSION_BUS_ADDRESS"] = compositor.bus_address();
  backend.stdout_path = dir_.File("backend.out");
  backend.stderr_path = dir_.File("backend.err");
  backend.pipe_stdin = false;
  backend_ = std::make_unique<Subprocess>(backend);
  // The frontend reads the backend's properties when it starts: the backend
  // is up first.
  if (!WaitUntil([&] { return !backend_->Running() || bus_->Owned(portal::kBackendBusName); },
                 10s) ||
      !backend_->Running()) {
    // A backend that died ends the wait with true at once, which is why Running() is asked a
    // second time above.
    error_ = "the portal backend did not start: " + LogText();
    return;
  }

  Subprocess::Options frontend;
  // --replace takes the portal's name over from a frontend already on the bus, and --verbose fills
  // the log that the wait below searches.
  frontend.argv = {kFrontend, "--verbose", "--replace"};
  frontend.env = env;
  frontend.env["DBUS_SESSION_BUS_ADDRESS"] = bus_address_;
  frontend.stdout_path = dir_.File("frontend.out");
  frontend.stderr_path = dir_.File("frontend.err");
  frontend.pipe_stdin = false;
  frontend_ = std::make_unique<Subprocess>(frontend);
  const bool up = WaitUntil(
      [&] {
        // An answer alone does not prove that this process is up, since the call may make the bus
        // start a frontend by itself. The line in frontend.err shows that ours took the name. A
        // frontend that ended stops the wait early.
        return !frontend_->Running() ||
               (bus_->Answers("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                              "org.freedesktop.portal.RemoteDesktop", "version") &&
                ReadFile(dir_.File("frontend.err"))
                        .find("org.freedesktop.portal.Desktop acquired") != std::string::npos);
      },
      15s);
  if (!up || !frontend_->Running()) {
    // The logs are read before the frontend is dropped; started_ stays false.
    error_ = "xdg-desktop-portal did not start: " + LogText();
    frontend_.reset();
    return;
  }
  started_ = true;
}

std::map<std::string, std::optional<std::string>> PortalFixture::Env() const { return env_; }

std::vector<const char*> PortalFixture::EnvNames() {
  std::vector<const char*> names = HeadlessCompositor::EnvNames();
  names.push_back("XDG_CURRENT_DESKTOP");
  return names;
}

// A name without a value must be absent, not empty, hence unsetenv. This changes the whole process
// and nothing here puts the old values back. It must not run while other threads read the
// environment.
void PortalFixture::UseInThisProcess() const {
  for (const auto& [name, value] : env_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

bool PortalFixture::SetConsent(Consent consent) {
  return bus_ && bus_->Control("SetConsent", g_variant_new("(s)", AnswerName(consent)));
}

int PortalFixture::Held() const {
  VariantPtr reply = bus_ ? bus_->Control("Held", nullptr, "(u)") : nullptr;
  // -1 keeps "no reply" apart from "none held": WaitForHeld(0) goes on waiting while the backend
  // does not answer.
  if (!reply) return -1;
  uint32_t count = 0;
  g_variant_get(reply.get(), "(u)", &count);
  return static_cast<int>(count);
}

bool PortalFixture::WaitForHeld(int count, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return Held() >= count; }, timeout);
}

// False means either that no reply came or that the backend reported nothing answered; the two
// cannot be told apart here.
bool PortalFixture::Answer(Consent consent) {
  VariantPtr reply =
      bus_ ? bus_->Control("Answer", g_variant_new("(s)", AnswerName(consent)), "(b)") : nullptr;
  gboolean answered = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &answered);
  return answered;
}

std::vector<PortalFixture::Call> PortalFixture::Calls() const {
  std::vector<Call> calls;
  VariantPtr reply = bus_ ? bus_->Control("Calls", nullptr, "(a(sssa{sv}av))") : nullptr;
  if (!reply) return calls;
  VariantPtr list(g_variant_get_child_value(reply.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  // Each record comes as a new reference, which VariantPtr drops when the next one replaces it;
  // null marks the end.
  for (VariantPtr record(g_variant_iter_next_value(&iter)); record;
       record.reset(g_variant_iter_next_value(&iter))) {
    const gchar* method = nullptr;
    const gchar* session = nullptr;
    const gchar* app_id = nullptr;
    // "&s" lends a pointer into the record instead of a copy: it must not be freed and is valid
    // only as long as the record.
    g_variant_get_child(record.get(), 0, "&s", &method);
    g_variant_get_child(record.get(), 1, "&s", &session);
    g_variant_get_child(record.get(), 2, "&s", &app_id);
    Call call{method, session, app_id, {}, "("};
    VariantPtr options(g_variant_get_child_value(record.get(), 3));
    GVariantIter entries;
    g_variant_iter_init(&entries, options.get());
    const gchar* key = nullptr;
    GVariant* raw = nullptr;
    // The key is borrowed, but raw is a new reference on each turn; value takes it at once so that
    // it is released.
    while (g_variant_iter_next(&entries, "{&sv}", &key, &raw)) {
      VariantPtr value(raw);
      call.options[key] = Printed(value.get());
    }
    VariantPtr args(g_variant_get_child_value(record.get(), 4));
    for (size_t i = 0; i < g_variant_n_children(args.get()); ++i) {
      VariantPtr boxed(g_variant_get_child_value(args.get(), i));
      // The arguments arrive as "av", each boxed in a variant, so one layer is taken off before
      // printing. A double 10.5 and an unsigned 1 become "(10.5, 1)"; no arguments give "()".
      VariantPtr arg(g_variant_get_variant(boxed.get()));
      call.args += (i ? ", " : "") + Printed(arg.get());
    }
    call.args += ")";
    calls.push_back(std::move(call));
  }
  return calls;
}

// Fetches the full list again on each call and filters it here, keeping its order. The strings can
// be moved out because the list is a temporary.
std::vector<PortalFixture::Call> PortalFixture::Calls(const std::string& method) const {
  std::vector<Call> matching;
  for (Call& call : Calls()) {
    if (call.method == method) matching.push_back(std::move(call));
  }
  return matching;
}

bool PortalFixture::WaitForCalls(const std::string& method, size_t count,
                                 std::chrono::milliseconds timeout) const {
  // Counts all matching calls that the backend reports, also those from before this wait, and more
  // than `count` will do.
  return WaitUntil([&] { return Calls(method).size() >= count; }, timeout);
}

void PortalFixture::ClearCalls() {
  if (bus_) bus_->Control("ClearCalls");
}

std::vector<PortalFixture::Session> PortalFixture::Sessions() const {
  std::vector<Session> sessions;
  VariantPtr reply = bus_ ? bus_->Control("Sessions", nullptr, "(a(obu))") : nullptr;
  if (!reply) return sessions;
  VariantPtr list(g_variant_get_child_value(reply.get(), 0));
  GVariantIter iter;
  g_variant_iter_init(&iter, list.get());
  const gchar* path = nullptr;
  // "b" writes a gboolean, which is as wide as an int, so a bool here would be overrun.
  gboolean started = FALSE;
  uint32_t node = 0;
  while (g_variant_iter_next(&iter, "(&obu)", &path, &started, &node)) {
    sessions.push_back(Session{path, started != FALSE, node});
  }
  return sessions;
}

// The path has to be a valid D-Bus object path, such as one from Sessions(); GLib treats another
// string as a programming error.
bool PortalFixture::CloseSession(const std::string& path) {
  VariantPtr reply =
      bus_ ? bus_->Control("CloseSession", g_variant_new("(o)", path.c_str()), "(b)") : nullptr;
  gboolean closed = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &closed);
  return closed;
}

bool PortalFixture::ForgetRestoreData() { return bus_ && bus_->Control("ForgetRestoreData"); }

// Can be called again, as the destructor does, since the pointer is empty afterwards. The backend
// and the bus keep running.
void PortalFixture::StopFrontend() {
  if (frontend_) frontend_->Stop();
  frontend_.reset();
}

std::string PortalFixture::LogText() const {
  std::string text;
  for (const char* name :
       {"backend.err", "backend.out", "frontend.err", "frontend.out", "bus.err"}) {
    const std::string path = dir_.File(name);
    // Launch asks for the text at different stages, so files of processes not yet started are
    // skipped.
    if (std::filesystem::exists(path)) text += std::string("--- ") + name + "\n" + ReadFile(path);
  }
  return text;
}

}  // namespace velmora::test
