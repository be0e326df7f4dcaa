/*
 * Finds out at what real-time priority the sound server runs and gets a sound thread raised to a
 * priority below it. The server is identified by the process id behind its local socket, and its
 * threads' scheduling is read from /proc. SoundThreadPriority turns that figure and a ceiling into
 * the priority to use; AskRealtimeKit applies it with RealtimeKit's own maximum and sends the
 * request over a private D-Bus connection. That exchange has a fixed order: register on the bus,
 * read the limits, lower the process's RLIMIT_RTTIME, then ask. One time budget covers all its
 * calls.
 */
#include "platform/pulseaudio/realtime_priority_linux.h"

#include <dbus/dbus.h>
#include <dirent.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace pulseaudio {
namespace {

constexpr char kRealtimeKit[] = "org.freedesktop.RealtimeKit1";
constexpr char kRealtimeKitPath[] = "/org/freedesktop/RealtimeKit1";
// The system bus where DBUS_SYSTEM_BUS_ADDRESS does not name another.
constexpr char kSystemBus[] = "unix:path=/var/run/dbus/system_bus_socket";
// Through RealtimeKit the sound threads need no more than this, however high
// the server runs: they block on the server between buffers.
constexpr int kModestPriority = 10;
// Below the priority PulseAudio asks of RealtimeKit for itself (5), for a
// server whose own is not known.
constexpr int kPriorityWhenUnknown = 4;

// The path of the server's local socket, as libpulse finds it; empty when
// the server is not local.
std::string ServerSocketPath() {
  // The first local entry wins and others are passed over: "tcp:host {id}unix:/run/p" gives
  // "/run/p".
  if (const char* servers = getenv("PULSE_SERVER")) {
    std::istringstream list(servers);
    std::string entry;
    while (list >> entry) {
      // "{machine id}unix:/path": the id only says which machine.
      if (!entry.empty() && entry.front() == '{') {
        const size_t end = entry.find('}');
        if (end == std::string::npos) continue;
        entry.erase(0, end + 1);
      }
      if (entry.rfind("unix:", 0) == 0) return entry.substr(5);
      if (!entry.empty() && entry.front() == '/') return entry;
    }
    // A PULSE_SERVER that is set but names no local socket ends the search. Falling back to the
    // runtime directory could find a server that the streams do not use.
    return "";
  }
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return "";
  return std::string(runtime) + "/pulse/native";
}

// The process at the other end of a local socket; 0 when none answers.
pid_t SocketPeer(const std::string& path) {
  sockaddr_un address{};
  // A path that fills sun_path is refused, so at least one zero byte of the cleared address
  // remains after the copy and ends the string.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return 0;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  // Non-blocking, so that a server with a full queue of connections makes connect fail instead of
  // holding up the caller.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  pid_t pid = 0;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    // The kernel supplies these credentials, so the server need not read or answer anything; even
    // a stopped one can be identified.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
      pid = credentials.pid;
    }
  }
  close(fd);
  return pid;
}

// The highest real-time priority among a process's threads, 0 when none
// runs real-time; none when they cannot be read.
std::optional<int> HighestThreadPriority(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(tasks.c_str()), &closedir);
  if (!dir) return std::nullopt;
  // Stays empty until one thread has been read, which keeps "not known" apart from 0, "all
  // time-shared".
  std::optional<int> highest;
  while (const dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream file(tasks + "/" + entry->d_name + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The fields after the name (which may hold spaces), from the third on:
    // the 40th is the real-time priority, the 41st the policy.
    const size_t name_end = stat.rfind(')');
    // The search is for the last ')' because the name may contain one too. A thread that ended
    // since the listing leaves the text empty and is skipped here.
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 1));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) values.push_back(value);
    // The values begin with field 3, so field 40 is at index 37 and field 41 at index 38; both
    // exist only from 39 values on.
    if (values.size() < 39) continue;
    const int priority = std::atoi(values[37].c_str());
    const int policy = std::atoi(values[38].c_str());
    const bool realtime = policy == SCHED_FIFO || policy == SCHED_RR;
    // Time-shared threads count as 0: one of those beside a SCHED_FIFO thread at 5 gives 5.
    highest = std::max(highest.value_or(0), realtime ? priority : 0);
  }
  return highest;
}

using Message = std::unique_ptr<DBusMessage, void (*)(DBusMessage*)>;
using Connection = std::unique_ptr<DBusConnection, void (*)(DBusConnection*)>;

// The deleter is a function pointer, so a Message cannot be default-constructed; this makes the
// empty one.
Message NoMessage() { return Message(nullptr, &dbus_message_unref); }

// libdbus requires a private connection to be closed before its last reference is dropped; unref
// alone is not enough.
void CloseConnection(DBusConnection* connection) {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

// Fixes one end time for a series of calls, so that what one call uses up is missing for the next:
// of 500 ms, a first call of 200 ms leaves 300. The steady clock keeps changes of the system time
// out of it.
class Budget {
 public:
  explicit Budget(std::chrono::milliseconds budget)
      : end_(std::chrono::steady_clock::now() + budget) {}
  // What is left, in whole ms, at least 1.
  int LeftMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end_ - std::chrono::steady_clock::now());
    // Never below 1, because libdbus reads -1 as its own, much longer default timeout. Once the
    // budget is spent, a further call can thus still take about 1 ms.
    return static_cast<int>(std::max<int64_t>(1, left.count()));
  }
  bool Over() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  const std::chrono::steady_clock::time_point end_;
};

// One call and its reply; null with `error` set when it failed or timed out.
Message Call(DBusConnection* connection, DBusMessage* call, const Budget& budget,
             DBusError* error) {
  return Message(
      dbus_connection_send_with_reply_and_block(connection, call, budget.LeftMs(), error),
      &dbus_message_unref);
}

// The integer value of one of RealtimeKit's properties.
std::optional<int64_t> Property(DBusConnection* connection, const char* name, const Budget& budget,
                                DBusError* error) {
  Message call(dbus_message_new_method_call(kRealtimeKit, kRealtimeKitPath,
                                            "org.freedesktop.DBus.Properties", "Get"),
               &dbus_message_unref);
  if (!call) return std::nullopt;
  // libdbus takes the address of each argument, so the constant array needs a pointer variable to
  // stand in for it.
  const char* interface = kRealtimeKit;
  dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                           DBUS_TYPE_INVALID);
  Message reply = Call(connection, call.get(), budget, error);
  if (!reply) return std::nullopt;
  DBusMessageIter top, variant;
  // Properties.Get wraps its value in a variant, so the integer is found one level down, with the
  // second iterator.
  if (!dbus_message_iter_init(reply.get(), &top) ||
      dbus_message_iter_get_arg_type(&top) != DBUS_TYPE_VARIANT) {
    return std::nullopt;
  }
  dbus_message_iter_recurse(&top, &variant);
  // The two limits read here differ in width, so both are accepted and widened to 64 bits. Any
  // other type gives no value and leaves `error` unset.
  switch (dbus_message_iter_get_arg_type(&variant)) {
    case DBUS_TYPE_INT32: {
      dbus_int32_t value = 0;
      dbus_message_iter_get_basic(&variant, &value);
      return value;
    }
    case DBUS_TYPE_INT64: {
      dbus_int64_t value = 0;
      dbus_message_iter_get_basic(&variant, &value);
      return value;
    }
    default:
      return std::nullopt;
  }
}

std::string Reason(const char* what, const DBusError& error) {
  std::string text = what;
  // Without a D-Bus error, as when a reply had an unexpected type, the text is `what` alone.
  if (dbus_error_is_set(&error)) {
    text += ": ";
    text += error.message ? error.message : error.name;
  }
  return text;
}

bool TimedOut(const DBusError& error, const Budget& budget) {
  // A spent budget counts as a timeout whatever the error says, since the last call had only the
  // remaining time to succeed.
  return budget.Over() || dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY) ||
         dbus_error_has_name(&error, DBUS_ERROR_TIMEOUT);
}

bool NoService(const DBusError& error) {
  // The bus has several names for a service that is neither running nor can be started.
  return dbus_error_has_name(&error, DBUS_ERROR_SERVICE_UNKNOWN) ||
         dbus_error_has_name(&error, DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         dbus_error_has_name(&error, "org.freedesktop.DBus.Error.Spawn.ServiceNotFound");
}

}  // namespace

std::optional<int> SoundServerPriority() {
  const pid_t server = SocketPeer(ServerSocketPath());
  // 0 stands for no connection, and also for a peer that this process's pid namespace cannot show.
  if (server <= 0) return std::nullopt;
  return HighestThreadPriority(server);
}

int SoundThreadPriority(std::optional<int> server, int ceiling, int when_unknown) {
  // The upper bound is raised to at least 0, since std::clamp is undefined when it lies below the
  // lower one.
  if (!server) return std::clamp(when_unknown, 0, std::max(ceiling, 0));
  // One below priority 1 would be 0, which is no real-time priority, so the thread stays
  // time-shared.
  if (*server <= 1) return 0;
  // With a ceiling of 10, a server at 5 gives 4, and one at 50 gives 10 rather than 49.
  return std::clamp(*server - 1, 0, std::max(ceiling, 0));
}

RealtimeKitAnswer AskRealtimeKit(pid_t tid, std::optional<int> server,
                                 std::chrono::milliseconds budget_ms,
                                 const std::string& bus_address) {
  // Starts as not granted; the exits before the end only add the reason and, where asking again is
  // pointless, `unavailable`.
  RealtimeKitAnswer answer;
  const Budget budget(budget_ms);
  std::string address = bus_address;
  if (address.empty()) {
    const char* from_environment = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    address = from_environment && *from_environment ? from_environment : kSystemBus;
  }
  // libdbus needs its locks set up before several threads use it; repeated calls do no harm.
  dbus_threads_init_default();
  DBusError error;
  dbus_error_init(&error);
  // A private connection, registered by hand: the library's own
  // registration waits for the bus without a time limit of ours.
  Connection connection(dbus_connection_open_private(address.c_str(), &error), &CloseConnection);
  if (!connection) {
    answer.reason = Reason("no system bus", error);
    answer.unavailable = true;
    dbus_error_free(&error);
    return answer;
  }
  // With this flag set, libdbus would end the whole process when the bus goes away.
  dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
  {
    // The bus accepts no other message from a connection before Hello, whose reply carries the
    // connection's unique name.
    Message hello(dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                               DBUS_INTERFACE_DBUS, "Hello"),
                  &dbus_message_unref);
    Message reply = hello ? Call(connection.get(), hello.get(), budget, &error) : NoMessage();
    const char* name = nullptr;
    if (!reply ||
        !dbus_message_get_args(reply.get(), &error, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
      answer.reason = Reason(TimedOut(error, budget) ? "the system bus did not answer in time"
                                                     : "the system bus refused this process",
                             error);
      answer.unavailable = true;
      dbus_error_free(&error);
      return answer;
    }
    // `name` points into the reply, so it has to be used before the reply is released at the end
    // of this block.
    dbus_bus_set_unique_name(connection.get(), name);
  }
  const auto most = Property(connection.get(), "MaxRealtimePriority", budget, &error);
  if (!most) {
    answer.unavailable = true;
    // A missing service is checked first, so that it is named as such even if the budget has run
    // out meanwhile.
    answer.reason = NoService(error)          ? Reason("no RealtimeKit", error)
                    : TimedOut(error, budget) ? Reason("RealtimeKit did not answer in time", error)
                                              : Reason("RealtimeKit's limits unknown", error);
    dbus_error_free(&error);
    return answer;
  }
  const auto rttime = Property(connection.get(), "RTTimeUSecMax", budget, &error);
  // A value of 0 would leave real-time threads no processor time, and a negative one would turn
  // into a huge limit in the unsigned conversion below.
  if (!rttime || *rttime <= 0) {
    answer.unavailable = true;
    answer.reason = TimedOut(error, budget) ? Reason("RealtimeKit did not answer in time", error)
                                            : Reason("RealtimeKit's limits unknown", error);
    dbus_error_free(&error);
    return answer;
  }
  // The ceiling is the lower of RealtimeKit's maximum and 10. With a maximum of 20, a server at 5
  // gives 4; with a maximum of 3, an unknown server gives 3 instead of 4.
  const int priority = SoundThreadPriority(
      server, std::min<int>(static_cast<int>(*most), kModestPriority), kPriorityWhenUnknown);
  if (priority <= 0) {
    // `unavailable` stays false: RealtimeKit did answer, and the outcome depends on the server's
    // scheduling, which can change.
    answer.reason = "the sound server runs time-shared";
    return answer;
  }
  // RealtimeKit gives real time only to a process that a runaway real-time
  // thread cannot hold for longer than it allows.
  rlimit limit{};
  getrlimit(RLIMIT_RTTIME, &limit);
  const auto most_rttime = static_cast<rlim_t>(*rttime);
  // A hard limit already at or below the maximum is kept, since an unprivileged process could not
  // raise it again.
  if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max > most_rttime) {
    // Applies to the whole process, not just thread `tid`. The kernel counts processor time only
    // up to the next blocking system call, so a thread that waits between buffers keeps starting
    // afresh.
    limit.rlim_cur = limit.rlim_max = most_rttime;
    if (setrlimit(RLIMIT_RTTIME, &limit) != 0) {
      answer.reason = "RLIMIT_RTTIME cannot be lowered";
      return answer;
    }
  }
  Message call(dbus_message_new_method_call(kRealtimeKit, kRealtimeKitPath, kRealtimeKit,
                                            "MakeThreadRealtime"),
               &dbus_message_unref);
  if (!call) {
    answer.reason = "out of memory";
    return answer;
  }
  // This is the kernel's thread id, not a pthread_t. The argument types must be exactly 64 and 32
  // bits unsigned to match the method's signature.
  const dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
  const dbus_uint32_t wanted = static_cast<dbus_uint32_t>(priority);
  dbus_message_append_args(call.get(), DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &wanted,
                           DBUS_TYPE_INVALID);
  Message reply = Call(connection.get(), call.get(), budget, &error);
  if (!reply) {
    // A refusal or timeout at this point leaves `unavailable` false, so a later request is not
    // ruled out.
    answer.reason = TimedOut(error, budget) ? Reason("RealtimeKit did not answer in time", error)
                                            : Reason("RealtimeKit refused", error);
    dbus_error_free(&error);
    return answer;
  }
  answer.granted = true;
  answer.priority = priority;
  return answer;
}

}  // namespace pulseaudio
