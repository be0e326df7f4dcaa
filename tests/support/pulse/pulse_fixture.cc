/*
 * Runs a sound server of the test's own, plays sound into its sinks, records their monitors and
 * measures what came through. PulseServer starts the daemon, waits until pactl can talk to it, and
 * then keeps its sinks on a short period. MonitorCapture collects samples on the library's thread,
 * with estimates of when the first frame played, from which the click helpers compute the delay
 * between two sinks. The analysis functions take interleaved stereo floats and count positions in
 * frames, so frame i lies at 2 * i and 2 * i + 1. MonitorCapture and PlayToSink find the server
 * through the environment, so UseInThisProcess comes before them.
 */
#include "tests/support/pulse/pulse_fixture.h"

#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tests/support/common/pipewire_daemons.h"

namespace velmora::test {
namespace {

using namespace std::chrono_literals;

// 10 ms of sound: 480 frames at 48000 a second, which as stereo floats are 480 * 2 * 4 = 3840
// bytes.
constexpr size_t kFragmentFrames = kTestRate / 100;
// The top real-time priority.
constexpr char kServerPriority[] = "99";

// A null `server` leaves the choice to the library, which reads PULSE_SERVER. The fields set to -1
// get the server's defaults; fragsize is set so that a recording arrives in 10 ms pieces. Returns
// null on failure, and the caller frees the stream.
pa_simple* OpenStream(pa_stream_direction_t direction, const std::string& device,
                      const char* server = nullptr) {
  const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kTestRate, 2};
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = kFragmentFrames * 2 * sizeof(float);
  int error = 0;
  return pa_simple_new(server, "velmora-test", direction, device.c_str(), "test", &spec, nullptr,
                       &attr, &error);
}

}  // namespace

PulseServer::PulseServer(std::vector<std::string> sinks) : PulseServer(std::move(sinks), {}) {}

// A failed launch does not throw: it leaves process_ empty and the reason in error_.
PulseServer::PulseServer(std::vector<std::string> sinks, Options options)
    : sinks_(std::move(sinks)), options_(std::move(options)) {
  Launch();
}

// Ends the server the way a crash would, with SIGKILL, where the destructor uses Stop. The keepers
// go first, being its clients. All containers end up empty, so Launch can fill them again.
void PulseServer::Kill() {
  for (auto& keeper : keepers_) keeper->Stop();
  keepers_.clear();
  if (process_) {
    process_->Signal(SIGKILL);
    process_->Wait(10s);
    process_.reset();
  }
  // The bus last: the others talk to it to the end.
  for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) (*it)->Stop();
  helpers_.clear();
  StopPipeReaders();
}

// Collects the logs of both kinds of server and skips those that were not written, so one list
// serves either kind.
std::string PulseServer::LogText() const {
  std::string text;
  for (const char* name : {"server.err", "server.log", "pipewire.err", "wireplumber.err",
                           "bus.err"}) {
    const std::string path = dir_.File(name);
    if (std::filesystem::exists(path)) text += std::string("--- ") + name + "\n" + ReadFile(path);
  }
  return text;
}

namespace {
// A pipe sink's pipe: one page, 4096 bytes, 21.3 ms of 16-bit stereo.
constexpr int kPipeBytes = 4096;
// Two channels of 2 bytes make 4 bytes a frame, so the page holds 1024 frames, and 1024 / 48000 s
// is the 21.3 ms above.
constexpr size_t kPipeFrameBytes = 2 * sizeof(int16_t);
}  // namespace

// Each reader holds its pipe open before the server opens it (so that its
// size can be set while it is empty) and then takes 10 ms of sound every
// 10 ms of this computer's clock, as a sound card takes its samples.
void PulseServer::StartPipeReaders() {
  // Kill leaves the flag set, so after a Restart new readers would end at once without this.
  readers_stop_ = false;
  for (const auto& sink : options_.fixed_latency_sinks) {
    const std::string path = dir_.File(sink + ".pipe");
    // The fifo outlives a restart in the same folder and is then used again.
    if (!std::filesystem::exists(path)) mkfifo(path.c_str(), 0600);
    // Without O_NONBLOCK the open would wait for a writer, and the server is not running yet. It
    // also makes a read from an empty pipe return at once, which keeps the loop below able to
    // notice readers_stop_.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) continue;
    fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    readers_.emplace_back([this, fd] {
      std::vector<char> chunk(kTestRate / 100 * kPipeFrameBytes);
      auto next = std::chrono::steady_clock::now();
      while (!readers_stop_) {
        // The deadline moves in fixed steps instead of from the moment of waking, so a late
        // wake-up does not slow the average pace.
        next += 10ms;
        std::this_thread::sleep_until(next);
        size_t got = 0;
        while (got < chunk.size() && !readers_stop_) {
          const ssize_t n = read(fd, chunk.data() + got, chunk.size() - got);
          // Both an empty pipe (-1) and one without a writer (0) go on to the poll, whose 20 ms
          // bound how long a stop has to wait.
          if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
          }
          pollfd p{fd, POLLIN, 0};
          poll(&p, 1, 20);
          // Nothing came for a while: the sink is idle; skip this tick.
          if (!(p.revents & POLLIN)) break;
        }
        // After falling more than 100 ms behind, the schedule starts afresh. Otherwise the missed
        // ticks would be made up in a burst, and the sink would be drained faster than a sound
        // card does it.
        if (std::chrono::steady_clock::now() - next > 100ms) next = std::chrono::steady_clock::now();
      }
      close(fd);
    });
  }
}

// The vector is cleared after the joins, so a later call, as from the destructor after Kill, finds
// nothing to join.
void PulseServer::StopPipeReaders() {
  readers_stop_ = true;
  for (auto& reader : readers_) reader.join();
  readers_.clear();
}

// The folder, sinks and options stay, so the new server listens at the same address and clients
// can come back to it. Modules added later with pactl are not loaded again.
bool PulseServer::Restart() {
  Kill();
  error_.clear();
  Launch();
  return ok();
}

// Both launchers leave process_ empty on failure, and then there is no server to keep awake.
void PulseServer::Launch() {
  if (options_.kind == Kind::kPipeWire) {
    LaunchPipeWire();
  } else {
    LaunchPulseAudio();
  }
  if (process_) StartKeepersAndWarm();
}

// Writes a startup script and a daemon configuration, starts the daemon with these in place of the
// system's script (-n), and waits up to 15 s for it. On failure error_ carries the daemon's own
// logs.
void PulseServer::LaunchPulseAudio() {
  const std::vector<std::string>& sinks = sinks_;
  if (!HaveProgram("pulseaudio")) {
    error_ = "pulseaudio is not installed";
    return;
  }
  const std::string socket = dir_.File("native");
  std::string script = "load-module module-native-protocol-unix auth-anonymous=1 socket=" +
                       socket + "\n";
  const auto& fixed = options_.fixed_latency_sinks;
  for (const auto& sink : sinks) {
    // A name listed in fixed_latency_sinks gets a pipe sink, whose pace is set by our reader
    // thread. It must be among `sinks` as well, since only those are created.
    if (std::find(fixed.begin(), fixed.end(), sink) != fixed.end()) {
      script += "load-module module-pipe-sink sink_name=" + sink + " file=" +
                dir_.File(sink + ".pipe") + " rate=48000 channels=2 format=s16le\n";
    } else {
      script += "load-module module-null-sink sink_name=" + sink +
                " rate=48000 channels=2 format=float32le\n";
    }
  }
  StartPipeReaders();
  // This is the script's last line, so once the default sink shows in pactl's info, the sinks
  // before it are loaded too.
  if (!sinks.empty()) script += "set-default-sink " + sinks.front() + "\n";
  WriteFile(dir_.File("server.pa"), script);

  // Where the system allows it, the whole server runs at a real-time
  // priority above every thread of the sessions: WebRTC runs its task queues
  // (and the encoder and decoder threads they start) as real-time threads
  // where it may, the decoding queue one below the top, while the threads
  // that carry the sound's packets run at normal priority. A server below
  // them waits 20-40 ms for a processor whenever the sessions' video work
  // fills the machine, and the sound stalls with it; on a user's computer
  // the sound server outranks the sessions too.
  WriteFile(dir_.File("daemon.conf"), "realtime-scheduling = yes\nrealtime-priority = " +
                                          std::string(kServerPriority) + "\n");
  Subprocess::Options options;
  bool realtime = false;
  // Whether real-time priority is allowed is found out by running `true` with it. If that fails,
  // or chrt is missing, the server starts without the prefix at normal priority.
  if (HaveProgram("chrt")) {
    Subprocess::Options probe;
    probe.argv = {"chrt", "--rr", kServerPriority, "true"};
    probe.stdout_path = probe.stderr_path = "/dev/null";
    probe.pipe_stdin = false;
    Subprocess p(probe);
    realtime = p.Wait(5s) == 0;
    if (realtime) options.argv = {"chrt", "--rr", kServerPriority};
  }
  // Appended, because argv may already begin with the chrt prefix. Staying in the foreground keeps
  // the daemon our own child, so process_ can watch and signal it; the idle time of -1 stops it
  // from leaving when no client is connected.
  options.argv.insert(options.argv.end(),
                      {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                       "--use-pid-file=no", "--disable-shm=yes", "--realtime=yes",
                       "--high-priority=yes", "-F", dir_.File("server.pa"),
                       "--log-target=file:" + dir_.File("server.log")});
  // Its own home and runtime folder: no cookie, no autospawn, no session bus.
  options.env = {{"HOME", dir_.path()},
                 {"XDG_RUNTIME_DIR", dir_.path()},
                 {"XDG_CONFIG_HOME", dir_.path()},
                 {"PULSE_RUNTIME_PATH", dir_.path()},
                 {"PULSE_STATE_PATH", dir_.path()},
                 {"PULSE_CONFIG", dir_.File("daemon.conf")},
                 {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                 {"DISPLAY", std::nullopt},
                 {"PULSE_SERVER", std::nullopt}};
  options.stdout_path = dir_.File("server.out");
  options.stderr_path = dir_.File("server.err");
  options.pipe_stdin = false;
  process_ = std::make_unique<Subprocess>(options);
  server_ = "unix:" + socket;
  // A server that has died also ends the wait, to save the 15 s, which is why Running is asked
  // again below. The socket alone is not enough: it can exist before the script has finished.
  // Without sinks, any default sink will do.
  const bool up = WaitUntil(
      [&] {
        if (!process_->Running()) return true;
        if (!std::filesystem::exists(socket)) return false;
        return Pactl({"info"}).find("Default Sink: " + (sinks.empty() ? "" : sinks.front())) !=
               std::string::npos;
      },
      15s);
  if (!up || !process_->Running()) {
    error_ = "pulseaudio did not start: " + ReadFile(dir_.File("server.err")) +
             ReadFile(dir_.File("server.log"));
    process_.reset();
    return;
  }
  if (realtime) {
    // The server puts its main thread, which relays every stream's data, back
    // to normal scheduling; all of its threads go up again.
    Subprocess::Options raise;
    raise.argv = {"chrt", "--all-tasks", "--rr", "-p", kServerPriority,
                  std::to_string(process_->pid())};
    raise.stdout_path = raise.stderr_path = "/dev/null";
    raise.pipe_stdin = false;
    Subprocess r(raise);
    r.Wait(5s);
  }
}

// Leaves each sink ready for a low-latency stream: first a recorder on its monitor, then short
// silences until one plays through quickly.
void PulseServer::StartKeepersAndWarm() {
  // An idle null sink sleeps for up to 2 s and only then adopts the low
  // latency that a new stream asks for, so the first writes of every stream
  // would stall. A sound card runs on a short period; a recorder with a
  // 10 ms fragment on each monitor keeps the null sinks on one too.
  const auto& unkept = options_.sinks_without_keeper;
  for (const auto& sink : sinks_) {
    if (std::find(unkept.begin(), unkept.end(), sink) != unkept.end()) continue;
    Subprocess::Options keeper;
    // Only the recorder's latency request matters, so it takes 8000 Hz mono and throws the sound
    // away.
    keeper.argv = {"parec", "--server=" + server_, "-d", sink + ".monitor", "--latency-msec=10",
                   "--format=s16le", "--rate=8000", "--channels=1", "--raw"};
    keeper.stdout_path = "/dev/null";
    keeper.stderr_path = dir_.File("keeper.err");
    keeper.pipe_stdin = false;
    keepers_.push_back(std::make_unique<Subprocess>(keeper));
  }
  // Warm: 20 ms of silence plays in well under the idle sleep.
  const std::vector<float> silence(kTestRate / 50 * 2, 0.0f);
  for (const auto& sink : sinks_) {
    WaitUntil(
        [&] {
          // The time covers opening, writing and draining. A sink that was asleep can take up to 2
          // s and counts as cold; the silence is repeated until a round stays under 300 ms. After
          // 10 s the sink is left as it is, without an error.
          const auto start = std::chrono::steady_clock::now();
          pa_simple* stream = OpenStream(PA_STREAM_PLAYBACK, sink, server_.c_str());
          if (!stream) return false;
          int error = 0;
          pa_simple_write(stream, silence.data(), silence.size() * sizeof(float), &error);
          pa_simple_drain(stream, &error);
          pa_simple_free(stream);
          return std::chrono::steady_clock::now() - start < 300ms;
        },
        10s);
  }
}

// PipeWire as a desktop runs it: its session manager on a session bus of
// its own, and its PulseAudio server, all with the test's folder as their
// runtime folder; the null sinks are made through the PulseAudio side.
void PulseServer::LaunchPipeWire() {
  // Three stages follow: the bus, PipeWire and its session manager as helpers_, then
  // pipewire-pulse as process_, then the sinks through pactl. A failure at any stage leaves
  // process_ empty and error_ set.
  if (!HaveProgram("pipewire-pulse")) {
    error_ = "pipewire-pulse is not installed";
    return;
  }
  if (!options_.fixed_latency_sinks.empty()) {
    error_ = "pipe sinks are made on PulseAudio only";
    return;
  }
  const std::string runtime = dir_.path();
  // A variable mapped to nullopt is one that the daemons run without. The user's own display,
  // PulseAudio server and PipeWire remote are taken out this way, so nothing leads to the
  // desktop's sound.
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", runtime},
      {"XDG_RUNTIME_DIR", runtime},
      {"XDG_CONFIG_HOME", dir_.File("config")},
      {"XDG_STATE_HOME", dir_.File("state")},
      {"PIPEWIRE_RUNTIME_DIR", runtime},
      {"DBUS_SESSION_BUS_ADDRESS", PrivateBusAddress(runtime)},
      {"DISPLAY", std::nullopt},
      {"PULSE_SERVER", std::nullopt},
      {"PIPEWIRE_REMOTE", std::nullopt}};
  const std::string started = StartPipeWireOnPrivateBus(runtime, env, &helpers_);
  // An empty string means that all the helpers are up; any other text is the reason for the
  // failure.
  if (!started.empty()) {
    error_ = started;
    return;
  }
  Subprocess::Options server;
  server.argv = {"pipewire-pulse"};
  server.env = env;
  server.stdout_path = dir_.File("server.out");
  server.stderr_path = dir_.File("server.err");
  server.pipe_stdin = false;
  process_ = std::make_unique<Subprocess>(server);
  // ForcePipeWireQuantum works the runtime folder out from this path, so a change here has to be
  // followed there.
  const std::string socket = dir_.File("pulse/native");
  server_ = "unix:" + socket;
  const bool up = WaitUntil(
      [&] {
        if (!process_->Running()) return true;
        return std::filesystem::exists(socket) &&
               Pactl({"info"}).find("PipeWire") != std::string::npos;
      },
      15s);
  if (!up || !process_->Running()) {
    error_ = "pipewire-pulse did not start: " + LogText();
    process_.reset();
    return;
  }
  for (const auto& sink : sinks_) {
    Pactl({"load-module", "module-null-sink", "sink_name=" + sink, "rate=48000", "channels=2",
           "format=float32le"});
  }
  if (!sinks_.empty()) {
    const bool ready = WaitUntil(
        [&] {
          // The command is repeated on every try, because a sink just asked for may not be there
          // yet the first time.
          Pactl({"set-default-sink", sinks_.front()});
          return Pactl({"info"}).find("Default Sink: " + sinks_.front()) != std::string::npos;
        },
        15s);
    if (!ready) {
      // The text is gathered before Kill, since pactl needs the server alive. Kill then empties
      // process_, which keeps Launch from starting keepers.
      error_ = "PipeWire's sinks did not come: " + Pactl({"list", "short", "sinks"}) + LogText();
      Kill();
      return;
    }
  }
}

// Clients stop before the server, and the server before the bus it talks to. The pipe readers go
// last, so that a pipe sink is still being emptied while its server shuts down.
PulseServer::~PulseServer() {
  for (auto& keeper : keepers_) keeper->Stop();
  if (process_) process_->Stop();
  for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) (*it)->Stop();
  StopPipeReaders();
}

// The environment for a child program that shall use this server. An empty `sink` maps PULSE_SINK
// to nullopt, so that a value inherited from the user's shell does not choose the sink.
std::map<std::string, std::optional<std::string>> PulseServer::Env(const std::string& sink) const {
  std::map<std::string, std::optional<std::string>> env = {{"PULSE_SERVER", server_}};
  env["PULSE_SINK"] = sink.empty() ? std::nullopt : std::optional<std::string>(sink);
  return env;
}

// Changes the environment of the whole process, which is not thread-safe: call it before starting
// threads that may read the environment, MonitorCapture's among them.
void PulseServer::UseInThisProcess() const {
  setenv("PULSE_SERVER", server_.c_str(), 1);
  unsetenv("PULSE_SINK");
}

// Returns what pactl printed. The exit status is not reported, so callers judge by the text. The
// last output is removed first, lest a failed run hand back an older answer. All calls on a server
// share this one file and must not overlap.
std::string PulseServer::Pactl(const std::vector<std::string>& args) const {
  Subprocess::Options options;
  options.argv = {"pactl", "--server=" + server_};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  const std::string out = dir_.File("pactl.out");
  std::filesystem::remove(out);
  options.stdout_path = out;
  options.stderr_path = dir_.File("pactl.err");
  options.pipe_stdin = false;
  Subprocess p(options);
  p.Wait(10s);
  return ReadFile(out);
}

// Returns before the stream is connected. A failure to connect shows later, when the thread clears
// ok_.
MonitorCapture::MonitorCapture(const std::string& sink) : sink_(sink) {
  thread_ = std::thread([this] { Run(); });
}

MonitorCapture::~MonitorCapture() { Stop(); }

// Can be called more than once, as the destructor does after an explicit stop. What was recorded
// stays readable afterwards.
void MonitorCapture::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// The asynchronous API, because only it gives a record stream's latency
// with its sign: a monitor hands out what its sink has taken before that
// sound is due to play, so its latency is often negative (the simple API
// gives that as zero, which would date the sound too early).
void MonitorCapture::Run() {
  pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
  pa_context* context = loop ? pa_context_new(pa_threaded_mainloop_get_api(loop), "velmora-test")
                             : nullptr;
  // The steps depend on each other, and the short circuit stops at the first that fails; the
  // branch then frees only what was made. Until the loop's thread runs, no lock is needed.
  if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0 ||
      pa_threaded_mainloop_start(loop) < 0) {
    ok_ = false;
    if (context) pa_context_unref(context);
    if (loop) pa_threaded_mainloop_free(loop);
    return;
  }
  // Handed to the read callback by address. It lives in this stack frame, so the callback has to
  // be taken off before Run returns.
  struct Reader {
    MonitorCapture* self;
    pa_threaded_mainloop* loop;
  } reader{this, loop};
  pa_stream* stream = nullptr;
  // The loop's thread is running now, so from here on this thread touches the context and the
  // stream only while holding the lock.
  pa_threaded_mainloop_lock(loop);
  pa_context_set_state_callback(
      context, [](pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
      }, loop);
  // Waiting gives up the lock, so the loop's thread can change the state, and the callback wakes
  // us after each change. A wake-up does not say which state was reached, hence the loop; it ends
  // at READY or at a failed or terminated context.
  while (pa_context_get_state(context) != PA_CONTEXT_READY &&
         PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    pa_threaded_mainloop_wait(loop);
  }
  if (pa_context_get_state(context) == PA_CONTEXT_READY) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kTestRate, 2};
    stream = pa_stream_new(context, "test", &spec, nullptr);
  }
  if (stream) {
    // Set before connecting, so that the first fragment already finds its reader.
    pa_stream_set_read_callback(
        stream, [](pa_stream* stream, size_t, void* userdata) {
          static_cast<Reader*>(userdata)->self->OnRead(stream);
        }, &reader);
    pa_buffer_attr attr;
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = kFragmentFrames * 2 * sizeof(float);
    const std::string source = sink_ + ".monitor";
    // Never moved to another source (as the server does when the sink goes
    // or the default changes): what it records is that sink's sound only.
    if (pa_stream_connect_record(stream, source.c_str(), &attr,
                                 static_cast<pa_stream_flags_t>(
                                     PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                     PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_DONT_MOVE)) < 0) {
      pa_stream_unref(stream);
      stream = nullptr;
    }
  }
  if (!stream) ok_ = false;
  pa_threaded_mainloop_unlock(loop);

  // The samples arrive on the library's thread. This one only looks every 5 ms whether to stop and
  // whether the stream has failed, for instance because its sink was removed.
  while (!stop_ && ok_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pa_threaded_mainloop_lock(loop);
    if (stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) ok_ = false;
    pa_threaded_mainloop_unlock(loop);
  }

  // The callbacks come off first, under the lock, so none can reach `reader` afterwards. The lock
  // must be released before the loop is stopped: stopping waits for the loop's thread, which needs
  // the lock to finish.
  pa_threaded_mainloop_lock(loop);
  if (stream) {
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
  }
  pa_context_set_state_callback(context, nullptr, nullptr);
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_threaded_mainloop_unlock(loop);
  pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
}

// The server's thread, its lock held.
void MonitorCapture::OnRead(pa_stream* stream) {
  // Read before the lock and the copying, so that the time they take does not shift the estimate.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> guard(lock_);
  for (;;) {
    const void* data = nullptr;
    size_t bytes = 0;
    // Zero bytes mean that the buffer is empty, and then nothing may be dropped. A length without
    // data is a hole: it is filled with zeros, so that a frame's index keeps standing for its
    // time.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
    const size_t count = bytes / sizeof(float);
    if (data) {
      const auto* samples = static_cast<const float*>(data);
      samples_.insert(samples_.end(), samples, samples + count);
    } else {
      samples_.insert(samples_.end(), count, 0.0f);  // a hole: silence
    }
    pa_stream_drop(stream);
  }
  // All that came is read: the next frame was recorded, that is played on
  // the sink, `latency` ago, and the first as long before that as all that
  // was read lasts.
  pa_usec_t latency = 0;
  int negative = 0;
  // Before the first timing report there is no latency to ask for. The samples are kept, and only
  // this estimate is skipped.
  if (pa_stream_get_latency(stream, &latency, &negative) < 0) return;
  // The library gives the latency's size and its sign apart.
  const auto signed_latency = std::chrono::microseconds(static_cast<int64_t>(latency)) *
                              (negative ? -1 : 1);
  // With 48000 values read, that is 24000 frames or 500 ms, and a latency of -20 ms, the lag is
  // 480 ms: the first frame was due on the sink 480 ms before now.
  const auto lag = signed_latency +
                   std::chrono::microseconds(samples_.size() / 2 * 1000000 / kTestRate);
  const auto first = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(lag);
  first_frame_estimates_.push_back(first);
}

// A copy made under the lock, so it may be taken while the recording goes on.
std::vector<float> MonitorCapture::Samples() const {
  std::lock_guard<std::mutex> guard(lock_);
  return samples_;
}

// The estimates agree within a millisecond, but for two kinds of outlier: a
// callback that came late gives one too late, and the first ones, before
// the server's timing is known, can be some 10 ms too early. A low
// percentile passes over both.
std::chrono::steady_clock::time_point MonitorCapture::TimeOfFrame(size_t frame) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Without an estimate the result counts from the clock's epoch and is of use only for
  // differences within this recording.
  std::chrono::steady_clock::time_point start{};
  if (!first_frame_estimates_.empty()) {
    std::vector<std::chrono::steady_clock::time_point> estimates = first_frame_estimates_;
    // The tenth percentile: of 200 estimates the one at index 20 in order of time, of fewer than
    // ten the earliest. nth_element reorders its input, so it works on a copy.
    const auto at = estimates.begin() + static_cast<std::ptrdiff_t>(estimates.size() / 10);
    std::nth_element(estimates.begin(), at, estimates.end());
    start = *at;
  }
  return start + std::chrono::microseconds(frame * 1000000 / kTestRate);
}

// Returns once the sound has been played out, so it takes about as long as the sound lasts.
// Draining is tried only after a successful write, and false covers a failure of either.
bool PlayToSink(const std::string& sink, const std::vector<float>& interleaved) {
  pa_simple* stream = OpenStream(PA_STREAM_PLAYBACK, sink);
  if (!stream) return false;
  int error = 0;
  bool ok = pa_simple_write(stream, interleaved.data(), interleaved.size() * sizeof(float),
                            &error) >= 0 &&
            pa_simple_drain(stream, &error) >= 0;
  pa_simple_free(stream);
  return ok;
}

// Plays through pacat, a process of its own, with the latency that program asks for; `latency_ms`
// of 0 leaves the choice to pacat. The samples go through a 16-bit file in `folder`, which must
// exist and is not cleaned up here.
bool PlayAsProgram(const PulseServer& server, const std::string& sink,
                   const std::vector<float>& interleaved, uint32_t latency_ms,
                   const std::string& folder) {
  // Counted across the process, so that calls running side by side get files of their own.
  static std::atomic<int> files{0};
  const std::string path = folder + "/played-" + std::to_string(files++) + ".raw";
  {
    std::string bytes(interleaved.size() * sizeof(int16_t), '\0');
    auto* out = reinterpret_cast<int16_t*>(bytes.data());
    for (size_t i = 0; i < interleaved.size(); ++i) {
      // Clamped before scaling: 1.2 becomes 32767, where the unclamped 39320 would not fit into 16
      // bits.
      out[i] = static_cast<int16_t>(std::lrint(std::clamp(interleaved[i], -1.0f, 1.0f) * 32767));
    }
    WriteFile(path, bytes);
  }
  Subprocess::Options options;
  options.argv = {"pacat", "--playback", "--server=" + server.server(), "-d", sink, "--raw",
                  "--format=s16le", "--rate=48000", "--channels=2"};
  if (latency_ms > 0) options.argv.push_back("--latency-msec=" + std::to_string(latency_ms));
  options.argv.push_back(path);
  options.stdout_path = folder + "/pacat.out";
  options.stderr_path = folder + "/pacat.err";
  options.pipe_stdin = false;
  Subprocess player(options);
  // 96000 values are 48000 frames, so 1000 ms; the further 20 s allow for connecting and draining.
  // Running out of time counts as a failure, like a non-zero exit.
  const auto length = std::chrono::milliseconds(interleaved.size() / 2 * 1000 / kTestRate);
  const std::optional<int> status = player.Wait(length + 20s);
  return status && *status == 0;
}

// Adds up the 5 ms windows from frame `from` on in which both channels are loud; 200 such windows
// give 1000 ms. The limit of 0.2 lies well under the level of a tone of amplitude 0.5, whose RMS
// is 0.5 / sqrt(2), about 0.35. A partial window at the end is not counted.
double HeardMs(const std::vector<float>& interleaved, size_t from) {
  constexpr size_t kWindow = kTestRate / 200;
  size_t loud = 0;
  for (size_t at = from; at + kWindow <= interleaved.size() / 2; at += kWindow) {
    double left = 0, right = 0;
    for (size_t i = at; i < at + kWindow; ++i) {
      left += interleaved[2 * i] * interleaved[2 * i];
      right += interleaved[2 * i + 1] * interleaved[2 * i + 1];
    }
    if (std::sqrt(left / kWindow) >= 0.2 && std::sqrt(right / kWindow) >= 0.2) ++loud;
  }
  return static_cast<double>(loud * kWindow) * 1000.0 / kTestRate;
}

// Half of full scale leaves room for resampling and coding without clipping. For 0.5 s this gives
// 24000 frames, so 48000 values; a fraction of a frame is cut off.
std::vector<float> StereoTones(double left_hz, double right_hz, double seconds) {
  const size_t frames = static_cast<size_t>(seconds * kTestRate);
  std::vector<float> out(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kTestRate;
    out[2 * i] = static_cast<float>(0.5 * std::sin(2 * M_PI * left_hz * t));
    out[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * right_hz * t));
  }
  return out;
}

// The Goertzel algorithm: the strength of a single frequency, without a whole Fourier transform. A
// tone made by StereoTones, measured over whole periods, gives about 0.5 at its own frequency and
// close to 0 elsewhere.
double ToneAmplitude(const std::vector<float>& interleaved, int channel, double hz, size_t begin,
                     size_t count) {
  const size_t frames = interleaved.size() / 2;
  if (begin >= frames || count == 0) return 0;
  // A range that runs past the end is shortened, and the result is scaled by the frames really
  // used.
  count = std::min(count, frames - begin);
  const double w = 2 * M_PI * hz / kTestRate;
  const double coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < count; ++i) {
    // A resonator tuned to `hz`: each step needs only the last two values, and the phase drops out
    // in the power below.
    const double s = interleaved[2 * (begin + i) + channel] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // A sine of amplitude A adds up to a magnitude of A * count / 2, so twice the magnitude over the
  // count gives A back. Rounding can push a power near zero slightly below it, which the square
  // root would turn into NaN.
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(count);
}

namespace {
constexpr size_t kWindow = kTestRate / 200;  // 5 ms

// Reads kWindow frames from `begin` without checking the end; the loops that call it do that.
double WindowRms(const std::vector<float>& interleaved, int channel, size_t begin) {
  double sum = 0;
  for (size_t i = 0; i < kWindow; ++i) {
    const double x = interleaved[2 * (begin + i) + channel];
    sum += x * x;
  }
  return std::sqrt(sum / kWindow);
}
}  // namespace

// Moves a 5 ms window on by 1 ms (240 / 5 = 48 frames) and returns where the first loud one
// begins. The sound itself may start a little later, inside that window. The number of frames is
// returned when nothing was loud enough.
size_t FirstSoundFrame(const std::vector<float>& interleaved, int channel, size_t from,
                       double level) {
  const size_t frames = interleaved.size() / 2;
  for (size_t begin = from; begin + kWindow <= frames; begin += kWindow / 5) {
    if (WindowRms(interleaved, channel, begin) > level) return begin;
  }
  return frames;
}

// Looks at 5 ms windows laid end to end, and only both channels being quiet counts as a gap. Three
// quiet windows in a row are 720 frames, or 15 ms. Gaps shorter than a window can go unseen, and a
// range past the end is cut.
double LongestGapMs(const std::vector<float>& interleaved, size_t begin, size_t count,
                    double level) {
  const size_t frames = std::min(interleaved.size() / 2, begin + count);
  size_t run = 0, longest = 0;
  for (size_t at = begin; at + kWindow <= frames; at += kWindow) {
    const bool silent =
        WindowRms(interleaved, 0, at) < level && WindowRms(interleaved, 1, at) < level;
    run = silent ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return static_cast<double>(longest * kWindow) * 1000.0 / kTestRate;
}

// Click i starts at frame lead + i * period, the same on both channels. `length` must not exceed
// `period`, or the last click would be written past the buffer.
std::vector<float> ClickTrain::Samples() const {
  std::vector<float> out(2 * (lead + count * period), 0.0f);
  for (size_t i = 0; i < count; ++i) {
    const size_t start = lead + i * period;
    for (size_t t = 0; t < length; ++t) {
      const float x = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * t / kTestRate));
      out[2 * (start + t)] = x;
      out[2 * (start + t) + 1] = x;
    }
  }
  return out;
}

// Finds at most train.count onsets on the left channel. A lost click leaves no placeholder, so an
// onset's index need not be the click's number; ClickLatencies therefore pairs by time.
std::vector<size_t> ClickOnsets(const std::vector<float>& recorded, const ClickTrain& train,
                                size_t from) {
  std::vector<size_t> onsets;
  const size_t frames = recorded.size() / 2;
  size_t at = from;
  while (onsets.size() < train.count) {
    at = FirstSoundFrame(recorded, 0, at);
    if (at >= frames) break;
    onsets.push_back(at);
    // Half a period carries the search past the rest of this click and into the silence before the
    // next. That needs clicks shorter than half a period, or one would be found twice.
    at += train.period / 2;
  }
  return onsets;
}

// Pairs each host click with the first viewer click at or after it. Both lists ascend in time, so
// `v` only moves forward. The times come from two captures on the same steady clock, which makes
// them comparable.
std::vector<ClickLatency> ClickLatencies(const MonitorCapture& host_sink,
                                         const std::vector<float>& host_recorded,
                                         const MonitorCapture& viewer_sink,
                                         const std::vector<float>& viewer_recorded,
                                         const ClickTrain& train) {
  const auto period = std::chrono::microseconds(train.period * 1000000 / kTestRate);
  const auto host_clicks = ClickOnsets(host_recorded, train);
  const auto viewer_clicks = ClickOnsets(viewer_recorded, train);
  std::vector<ClickLatency> out;
  size_t v = 0;
  for (size_t onset : host_clicks) {
    ClickLatency click{host_sink.TimeOfFrame(onset), std::nullopt};
    while (v < viewer_clicks.size() &&
           viewer_sink.TimeOfFrame(viewer_clicks[v]) < click.on_host) {
      ++v;
    }
    if (v < viewer_clicks.size()) {
      const auto delay = viewer_sink.TimeOfFrame(viewer_clicks[v]) - click.on_host;
      // A longer delay means that this click was lost and the one found belongs to a later click.
      // With a period of 500 ms, host clicks at 0, 500 and 1000 ms and viewer clicks at 80 and
      // 1080 ms give 80 ms, nothing (580 is over 500) and 80 ms.
      if (delay <= period) click.ms = std::chrono::duration<double, std::milli>(delay).count();
    }
    out.push_back(click);
  }
  return out;
}

// Measures how long each processor is kept from a thread that wants it: one thread is pinned to
// each, wakes every 2 ms and notes how late it was. The results of the scheduling calls are not
// looked at; where real-time priority is refused, the thread measures at normal priority, and
// ordinary load delays it as well.
ProcessorHoldWatch::ProcessorHoldWatch() {
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  for (long cpu = 0; cpu < cpus; ++cpu) {
    threads_.emplace_back([this, cpu] {
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(static_cast<int>(cpu), &set);
      pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
      sched_param param{};
      // Even the lowest real-time priority goes ahead of all normal threads, so a delay points to
      // real-time work or to the machine itself.
      param.sched_priority = sched_get_priority_min(SCHED_FIFO);
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
      using Clock = std::chrono::steady_clock;
      auto next = Clock::now();
      while (!stop_) {
        next += 2ms;
        std::this_thread::sleep_until(next);
        const auto now = Clock::now();
        const double late = std::chrono::duration<double, std::milli>(now - next).count();
        if (late > 10) ++over_10ms_;
        // Raises the shared maximum without a lock. A failed exchange loads the current value into
        // `seen`, so the loop ends as soon as another thread has stored a longer delay.
        double seen = longest_ms_.load();
        while (late > seen && !longest_ms_.compare_exchange_weak(seen, late)) {
        }
        // Starts afresh after a delay. Otherwise one hold of 50 ms would make the following ticks
        // late too, at 48 ms, 46 ms and so on, and be counted many times.
        if (now - next > 2ms) next = now;
      }
    });
  }
}

// The threads use members of this object, so they are joined before it goes.
ProcessorHoldWatch::~ProcessorHoldWatch() {
  stop_ = true;
  for (auto& thread : threads_) thread.join();
}

}  // namespace velmora::test

// --- Devices that come and go during a session.

namespace velmora::test {
namespace {

// The module index that `pactl load-module` prints.
std::optional<uint32_t> LoadModule(const PulseServer& server,
                                   const std::vector<std::string>& args) {
  std::vector<std::string> command = {"load-module"};
  command.insert(command.end(), args.begin(), args.end());
  const std::string out = server.Pactl(command);
  // When loading fails, there is no number to read: `end` then stays at the start, which tells a
  // failure from a module with index 0.
  char* end = nullptr;
  const unsigned long index = std::strtoul(out.c_str(), &end, 10);
  if (end == out.c_str()) return std::nullopt;
  return static_cast<uint32_t>(index);
}

// The line break before and the tab after the number make the match exact, so that module 1 is not
// found in 12 or 21. The break put in front lets the first line match too.
bool HasModule(const PulseServer& server, uint32_t module) {
  const std::string list = "\n" + server.Pactl({"list", "short", "modules"});
  return list.find("\n" + std::to_string(module) + "\t") != std::string::npos;
}

// The line break closes the match, so that a sink "a" is not taken for "ab".
bool InfoSays(const PulseServer& server, const std::string& line) {
  return server.Pactl({"info"}).find(line + "\n") != std::string::npos;
}

}  // namespace

// The returned index is what RemoveModule takes. The sink is waited for because a loaded module
// does not mean that the sink is listed yet; the tabs around the name keep longer names from
// matching.
std::optional<uint32_t> AddNullSink(const PulseServer& server, const std::string& name) {
  const auto module = LoadModule(server, {"module-null-sink", "sink_name=" + name, "rate=48000",
                                          "channels=2", "format=float32le"});
  if (!module) return std::nullopt;
  const bool listed = WaitUntil(
      [&] {
        return ("\n" + server.Pactl({"list", "short", "sinks"})).find("\t" + name + "\t") !=
               std::string::npos;
      },
      10s);
  if (!listed) return std::nullopt;
  return module;
}

// Asks again on every try, for a sink that is not known yet at the first, and believes only what
// the server's info reports.
bool SetDefaultSink(const PulseServer& server, const std::string& sink) {
  return WaitUntil(
      [&] {
        server.Pactl({"set-default-sink", sink});
        return InfoSays(server, "Default Sink: " + sink);
      },
      10s);
}

// From "Default Sink: a" this returns "a", cut at the line's end. Empty when the info has no such
// line, as when the server does not answer.
std::string DefaultSink(const PulseServer& server) {
  const std::string info = server.Pactl({"info"});
  const std::string key = "Default Sink: ";
  const size_t at = info.find(key);
  if (at == std::string::npos) return "";
  const size_t end = info.find('\n', at);
  return info.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
}

// Success is judged by the list of modules, so an index that is not loaded counts as removed.
bool RemoveModule(const PulseServer& server, uint32_t module) {
  server.Pactl({"unload-module", std::to_string(module)});
  return WaitUntil([&] { return !HasModule(server, module); }, 10s);
}

// Loads a source that reads a fifo, feeds it a tone of `hz` from a thread, and makes it the
// default source. Each step returns early with error_ set when it fails, and the destructor copes
// with whichever parts exist. The server is used again there, so it must outlive the microphone.
TestMicrophone::TestMicrophone(const PulseServer& server, const std::string& name, double hz)
    : server_(server) {
  // The source makes its fifo itself (PulseAudio's refuses one that exists).
  const std::string path = dir_.File(name + ".pipe");
  module_ = LoadModule(server, {"module-pipe-source", "source_name=" + name, "file=" + path,
                                "format=s16le", "rate=48000", "channels=2"});
  if (!module_) {
    error_ = "module-pipe-source did not load: " + server.LogText();
    return;
  }
  // Held open for reading and writing, so that the opening never waits for
  // the source; one page, so that the writer stays at the source's pace.
  int fd = -1;
  WaitUntil([&] {
    // Closed on exec, so that the pactl processes started later do not inherit the fifo.
    fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    return fd >= 0;
  }, 10s);
  if (fd < 0) {
    error_ = "the microphone's fifo does not open";
    return;
  }
  fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
  writer_ = std::thread([this, fd, hz] {
    std::vector<int16_t> chunk(kTestRate / 100 * 2);
    // Runs on from chunk to chunk, so the sine has no jump at the 10 ms borders. It also counts
    // chunks that did not fit into the pipe, which keeps the tone in step with the clock.
    uint64_t frame = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      for (size_t i = 0; i < chunk.size() / 2; ++i, ++frame) {
        const double x = 0.5 * std::sin(2 * M_PI * hz * static_cast<double>(frame) / kTestRate);
        chunk[2 * i] = chunk[2 * i + 1] = static_cast<int16_t>(std::lrint(x * 32767));
      }
      // A full pipe (the source is not reading): this chunk is not heard.
      [[maybe_unused]] const ssize_t n = write(fd, chunk.data(), chunk.size() * sizeof(int16_t));
      next += 10ms;
      std::this_thread::sleep_until(next);
      if (std::chrono::steady_clock::now() - next > 100ms) next = std::chrono::steady_clock::now();
    }
    close(fd);
  });
  ok_ = WaitUntil(
      [&] {
        server.Pactl({"set-default-source", name});
        return InfoSays(server, "Default Source: " + name);
      },
      10s);
  if (!ok_) error_ = "the microphone did not become the default source: " + server.Pactl({"info"});
}

// The writer runs on until the source is gone. It cannot get stuck on a pipe that nobody empties,
// as its writes do not block, and since its own descriptor is open for reading too, no SIGPIPE
// comes when the source closes.
TestMicrophone::~TestMicrophone() {
  if (module_) RemoveModule(server_, *module_);
  stop_ = true;
  if (writer_.joinable()) writer_.join();
}

bool ForcePipeWireQuantum(const PulseServer& server, uint32_t frames) {
  // The PipeWire daemons' runtime folder holds the PulseAudio server's
  // socket as pulse/native.
  const std::string socket = server.server().substr(std::string("unix:").size());
  // "unix:/x/pulse/native" loses its prefix and then two path parts, which leaves "/x". This fits
  // a server of the PipeWire kind only.
  const std::string runtime = std::filesystem::path(socket).parent_path().parent_path();
  // Runs pw-metadata on the settings and returns what it printed, or an empty string if it failed
  // or took over 10 s. Without arguments it lists the current values.
  const auto metadata = [&](std::vector<std::string> args) {
    Subprocess::Options options;
    options.argv = {"pw-metadata", "-n", "settings"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"XDG_RUNTIME_DIR", runtime}, {"PIPEWIRE_RUNTIME_DIR", runtime},
                   {"PIPEWIRE_REMOTE", std::nullopt}};
    options.stdout_path = runtime + "/pw-metadata.out";
    options.stderr_path = runtime + "/pw-metadata.err";
    options.pipe_stdin = false;
    Subprocess p(options);
    const auto status = p.Wait(10s);
    return status && *status == 0 ? ReadFile(options.stdout_path) : std::string();
  };
  // This call's own result is not looked at; reading the value back below decides. The closing
  // quote in `wanted` keeps 256 from matching 2560.
  metadata({"0", "clock.force-quantum", std::to_string(frames)});
  const std::string wanted =
      "key:'clock.force-quantum' value:'" + std::to_string(frames) + "'";
  if (!WaitUntil([&] { return metadata({}).find(wanted) != std::string::npos; }, 5s)) {
    return false;
  }
  // The graph runs on it from its next cycle.
  std::this_thread::sleep_for(200ms);
  return true;
}

// Finds the 100 ms in which a tone stands out most from the sound around it, moving on by 25 ms
// and trying both channels. Only the part above the level 60 Hz to either side counts, so broad
// sound such as noise scores low even when loud. A recording shorter than 100 ms gives the default
// ToneFound.
ToneFound MostOfTone(const std::vector<float>& interleaved, double hz) {
  constexpr size_t kLength = kTestRate / 10;
  constexpr double kBeside = 60;
  std::vector<double> taper(kLength);
  double gain = 0;
  for (size_t i = 0; i < kLength; ++i) {
    // A Hann window: fading both ends keeps the tone from spreading to other frequencies. Over 100
    // ms its peak reaches about 20 Hz to each side, so the levels 60 Hz away hold hardly any of
    // the tone itself.
    taper[i] = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / (kLength - 1));
    gain += taper[i];
  }
  const auto level = [&](size_t begin, int channel, double f) {
    // The same recurrence as in ToneAmplitude, on faded samples. The sum of the window's weights,
    // about half the length, takes the place of the count, so a steady tone still gives its real
    // amplitude.
    const double coefficient = 2 * std::cos(2 * M_PI * f / kTestRate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < kLength; ++i) {
      const double s = taper[i] * interleaved[2 * (begin + i) + channel] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / gain;
  };
  ToneFound most;
  const size_t frames = interleaved.size() / 2;
  for (size_t begin = 0; begin + kLength <= frames; begin += kLength / 4) {
    for (int channel = 0; channel < 2; ++channel) {
      // The louder neighbour is taken off, so a strong sound on one side only does not pass for
      // the tone.
      const double floor =
          std::max(level(begin, channel, hz - kBeside), level(begin, channel, hz + kBeside));
      const double amplitude = std::max(0.0, level(begin, channel, hz) - floor);
      // Strictly greater, so among equal places the earliest is kept, and silence leaves `most` at
      // its default.
      if (amplitude > most.amplitude) most = {amplitude, begin};
    }
  }
  return most;
}

}  // namespace velmora::test
