// Follows the sound server's default sink and the removal of its sinks on a
// connection that the caller owns: what a computer does when headphones are
// plugged in (a new sink, often made the default) or pulled out (the sink
// goes, another one is the default again). Both sound streams use it: the
// host's recorder follows the default sink's monitor, the viewer's playback
// stream the default sink itself. Linux only; the sound layer's own files
// include it.
//
//   auto watch = DefaultSinkWatch::Create(link->context(), {
//       .default_sink_changed = [&](const DefaultSinkWatch::Sink& sink) { ... },
//       .sink_removed = [&](const DefaultSinkWatch::Sink& sink) { ... }});
//
// Threads: everything runs on the context's main loop. With a threaded main
// loop (PulseLink), create and destroy the watch with the loop's lock held
// (PulseLink::Lock), or on the loop's own thread from a libpulse callback.
// The callbacks come on the loop's thread with the lock held: they may call
// libpulse (open or close a stream), but must not wait on the loop
// (pa_threaded_mainloop_wait) or block.
//
// Ownership: the caller owns the context and the watch, and destroys the
// watch before it disconnects or unreferences the context. The watch takes
// the context's subscription callback for itself (a context has only one):
// nobody else sets it while the watch lives. The callbacks are the watch's
// own copies; a callback may destroy the watch.
#pragma once

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pulseaudio {

class DefaultSinkWatch {
 public:
  struct Sink {
    // The sink's name, as a playback stream's device; empty in a report of
    // the default sink: the server has none (it has no sink at all).
    std::string name;
    uint32_t index = PA_INVALID_INDEX;
    // The name of its monitor source (what it plays, as a record stream's
    // device).
    std::string monitor_source;
  };
  struct Callbacks {
    // The default sink is now `sink`: once soon after Create (the current
    // one), then after each change, including the same name on a new sink
    // (a sink that was removed and has come back).
    std::function<void(const Sink& sink)> default_sink_changed;
    // A sink the server had (default or not) was removed. When the default
    // sink goes, this comes first, then the new default as soon as the
    // server has chosen one.
    std::function<void(const Sink& sink)> sink_removed;
  };

  // Starts watching on `context`, which must be ready (PA_CONTEXT_READY).
  // Null when the server refuses (the context has failed).
  static std::unique_ptr<DefaultSinkWatch> Create(pa_context* context, Callbacks callbacks);
  // No callback runs after it returns; the server's answers still on their
  // way are dropped.
  ~DefaultSinkWatch();
  DefaultSinkWatch(const DefaultSinkWatch&) = delete;
  DefaultSinkWatch& operator=(const DefaultSinkWatch&) = delete;

  // The default sink last reported; an empty name before the first report
  // and while the server has no default sink.
  const Sink& default_sink() const { return reported_; }

 private:
  DefaultSinkWatch(pa_context* context, Callbacks callbacks);

  static void OnEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                      void* userdata);
  static void OnSinkInfo(pa_context* context, const pa_sink_info* info, int eol, void* userdata);
  static void OnServerInfo(pa_context* context, const pa_server_info* info, void* userdata);

  void AskServerInfo();
  void AskSink(uint32_t index);
  void AskSink(const std::string& name);
  void Keep(pa_operation* operation);
  // Reports the default when it is known and differs from the last report.
  void ReportDefault();

  pa_context* const context_;
  const Callbacks callbacks_;
  // The sinks known, by index.
  std::map<uint32_t, Sink> sinks_;
  // The default sink's name as the server last gave it; null before it did.
  std::unique_ptr<std::string> default_name_;
  Sink reported_;
  bool reported_once_ = false;
  // Requests whose answers are on their way; cancelled on destruction.
  std::vector<pa_operation*> operations_;
  // False once destroyed: a callback that destroyed the watch is not
  // followed by more work on it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pulseaudio
