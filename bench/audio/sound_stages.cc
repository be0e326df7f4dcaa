/*
 * Measures how long a click takes to get from the host's sink, through a WebRTC audio call held
 * inside one process, to the viewer's sink, and prints the delay stage by stage. Wrappers around
 * the audio source, the playout transport and the playback stream pass calls through and stamp
 * click onsets into three OnsetTap objects. RunSoundStages connects the two peers, plays a click
 * train and records both sinks' monitors for the start and end times. Follow then links the times
 * click by click, and the medians of the differences are printed.
 */
#include "bench/audio/sound_stages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "api/jsep.h"
#include "api/make_ref_counted.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtcstats_objects.h"
#include "platform/pulseaudio/forwarding_playback_stream.h"
#include "platform/pulseaudio/pulse_audio.h"
#include "platform/pulseaudio/system_sound_producer.h"
#include "platform/screen_capture/fake_screen_capture.h"
#include "remoting/src/remoting_impl/audio_capture/audio_capture_osx.h"
#include "remoting/src/remoting_impl/audio_capture/audio_playout_device_module.h"
#include "remoting/src/remoting_impl/video_capture/video_capture_sck.h"
#include "remoting/src/remoting_impl/webrtc/peer_connection_factory.h"
#include "tests/support/pulse/pulse_fixture.h"

namespace velmora::bench {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using velmora::test::kTestRate;
namespace sck = screen_capture;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes its argument by value, so sorting leaves the caller's order alone. With an even count it
// gives the upper of the two middle values: 1, 2, 3, 4 gives 3. Empty input gives NaN, which
// prints as such and spreads through any sum.
double P50(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Finds click onsets in a stream of 16-bit blocks: the first block in which
// a 5 ms window of the left channel is loud after at least 100 ms of quiet.
// Each onset is stamped with the time its block was seen.
class OnsetTap {
 public:
  // True when this block holds an onset.
  bool Feed(const int16_t* samples, size_t frames, size_t channels, Clock::time_point at) {
    // 5 ms worth of frames. A 10 ms block holds two windows; frames left over after the last whole
    // window are ignored and don't count as quiet either.
    constexpr size_t kWindow = kTestRate / 200;
    bool onset = false;
    for (size_t begin = 0; begin + kWindow <= frames; begin += kWindow) {
      double sum = 0;
      for (size_t i = 0; i < kWindow; ++i) {
        const double x = samples[(begin + i) * channels] / 32767.0;
        sum += x * x;
      }
      // The RMS of the window against a tenth of full scale.
      if (std::sqrt(sum / kWindow) > 0.1) {
        // A loud window resets the count, so a click spanning several windows or blocks gives one
        // onset. Twenty quiet windows (20 x 5 ms) must pass before the next one can count.
        if (quiet_frames_ >= kTestRate / 10) onset = true;
        quiet_frames_ = 0;
      } else {
        quiet_frames_ += kWindow;
      }
    }
    // The lock covers only the list, which another thread may read through Onsets. The quiet count
    // is unlocked, so one tap must not be fed from two threads at once.
    if (onset) {
      std::lock_guard<std::mutex> guard(lock_);
      onsets_.push_back(at);
    }
    return onset;
  }
  // Records a time directly, for a caller that already knows the block holds an onset and has no
  // samples to examine.
  void Note(Clock::time_point at) {
    std::lock_guard<std::mutex> guard(lock_);
    onsets_.push_back(at);
  }
  std::vector<Clock::time_point> Onsets() const {
    std::lock_guard<std::mutex> guard(lock_);
    return onsets_;
  }

 private:
  // Starts at a full second of quiet, so a click at the very start of the stream is still found.
  size_t quiet_frames_ = kTestRate;
  mutable std::mutex lock_;
  std::vector<Clock::time_point> onsets_;
};

// Fills the observer that the video capture takes by pointer; cursor and desktop events play no
// part in the measurement.
class NoCursor : public remoting::CursorVisibilityObserver {
 public:
  void OnCursorVisibilityChanged(bool) override {}
  void OnDesktopSizeChanged() override {}
};

// The host's audio source with a tap between it and WebRTC: the moment a
// block leaves the source is the moment WebRTC reads it.
class TappedSource : public remoting::AudioCaptureOSX, public webrtc::AudioTrackSinkInterface {
 public:
  TappedSource(std::weak_ptr<remoting::VideoCaptureInterface> capture, OnsetTap* tap)
      : AudioCaptureOSX(std::move(capture)), tap_(tap) {}
  // Registers this object with the base class in place of WebRTC's sink. The target is stored
  // first, so a block that arrives during registration is already passed on. There is room for one
  // sink: a second call would replace the first.
  void AddSink(webrtc::AudioTrackSinkInterface* sink) override {
    target_ = sink;
    AudioCaptureOSX::AddSink(this);
  }
  // Detaches from the base before clearing the target, the reverse of AddSink.
  void RemoveSink(webrtc::AudioTrackSinkInterface*) override {
    AudioCaptureOSX::RemoveSink(this);
    target_ = nullptr;
  }
  // The time is taken before the block is forwarded, so WebRTC's own work on it falls into the
  // next stage. The samples are read as 16-bit whatever `bits` says.
  void OnData(const void* data, int bits, int rate, size_t channels, size_t frames) override {
    tap_->Feed(static_cast<const int16_t*>(data), frames, channels, Clock::now());
    if (auto* target = target_.load()) target->OnData(data, bits, rate, channels, frames);
  }

 private:
  OnsetTap* tap_;
  // Atomic because blocks may be delivered on a different thread from the one that adds or removes
  // the sink.
  std::atomic<webrtc::AudioTrackSinkInterface*> target_{nullptr};
};

// The viewer's playout device module with a tap on what WebRTC hands it:
// the block that holds a click's onset is "decoded" when it is pulled and
// "written" when the stream has taken the whole of it.
class TappedTransport : public webrtc::AudioTransport {
 public:
  TappedTransport(webrtc::AudioTransport* inner, OnsetTap* pulled, std::atomic<bool>* onset)
      : inner_(inner), pulled_(pulled), onset_(onset) {}
  int32_t RecordedDataIsAvailable(const void* a, size_t b, size_t c, size_t d, uint32_t e,
                                  uint32_t f, int32_t g, uint32_t h, bool i,
                                  uint32_t& j) override {
    return inner_->RecordedDataIsAvailable(a, b, c, d, e, f, g, h, i, j);
  }
  int32_t NeedMorePlayData(size_t samples, size_t bytes_per_sample, size_t channels,
                           uint32_t rate, void* audio, size_t& samples_out, int64_t* elapsed,
                           int64_t* ntp) override {
    // Taken before the pull, so time spent decoding inside the inner call counts towards the write
    // stage rather than the delivery stage.
    const auto now = Clock::now();
    const int32_t result = inner_->NeedMorePlayData(samples, bytes_per_sample, channels, rate,
                                                    audio, samples_out, elapsed, ntp);
    // The tap wants frames, while samples_out counts samples over all channels: 960 samples in
    // stereo are 480 frames. The flag set here tells TappedStream that the next write carries the
    // onset, which pairs up correctly as long as a pulled block is written before the next is
    // pulled.
    if (pulled_->Feed(static_cast<const int16_t*>(audio), samples_out / channels, channels,
                      now)) {
      *onset_ = true;
    }
    return result;
  }
  void PullRenderData(int a, int b, size_t c, size_t d, void* e, int64_t* f,
                      int64_t* g) override {
    inner_->PullRenderData(a, b, c, d, e, f, g);
  }

 private:
  webrtc::AudioTransport* inner_;
  OnsetTap* pulled_;
  std::atomic<bool>* onset_;
};

// The playback stream with a tap on the writes: the write of a block with
// an onset notes when it returned. Every other call goes to the stream as
// the playout makes it, so that the playout paces and adapts as it ships.
class TappedStream
    : public pulseaudio::ForwardingPlaybackStream<std::unique_ptr<pulseaudio::PlaybackStream>> {
 public:
  TappedStream(std::unique_ptr<pulseaudio::PlaybackStream> inner, OnsetTap* written,
               std::atomic<bool>* onset)
      : ForwardingPlaybackStream(std::move(inner)), written_(written), onset_(onset) {}
  bool Write(const int16_t* samples, size_t frames) override {
    const bool ok = inner_->Write(samples, frames);
    // The exchange clears the flag as it reads it, so one onset gives one note. The time is taken
    // after the inner write has returned, so any wait for room in the stream is part of the write
    // stage.
    if (onset_->exchange(false)) written_->Note(Clock::now());
    return ok;
  }

 private:
  OnsetTap* written_;
  std::atomic<bool>* onset_;
};

// Joins the two playout taps through one shared flag: the transport wrapper raises it and the
// stream wrapper consumes it.
class TappedPlayout : public remoting::AudioPlayoutDeviceModule {
 public:
  TappedPlayout(OnsetTap* pulled, OnsetTap* written)
      : AudioPlayoutDeviceModule([this](const std::shared_ptr<pulseaudio::ServerWaitCancel>& cancel,
                                        std::string* error)
                                     -> std::unique_ptr<pulseaudio::PlaybackStream> {
          auto stream = OpenDefaultStream(cancel, error);
          if (!stream) return nullptr;
          return std::make_unique<TappedStream>(std::move(stream), written_, &onset_);
        }),
        pulled_(pulled),
        written_(written) {}
  // Puts the tap between the device module and WebRTC's transport. This object owns the wrapper,
  // and the base gets a bare pointer to it. A null transport reaches the base as null.
  int32_t RegisterAudioCallback(webrtc::AudioTransport* transport) override {
    tapped_ = transport ? std::make_unique<TappedTransport>(transport, pulled_, &onset_) : nullptr;
    return AudioPlayoutDeviceModule::RegisterAudioCallback(tapped_.get());
  }

 private:
  OnsetTap* pulled_;
  OnsetTap* written_;
  std::atomic<bool> onset_{false};
  std::unique_ptr<TappedTransport> tapped_;
};

// Turns two connection callbacks into flags that the benchmark thread polls with WaitFor. Single
// candidates are ignored because both sides exchange complete descriptions after gathering. Each
// flag follows the latest state, so it drops back to false if the state moves on.
class Observer : public webrtc::PeerConnectionObserver {
 public:
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override {
    gathered = state == webrtc::PeerConnectionInterface::kIceGatheringComplete;
  }
  void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
  void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override {
    connected = state == webrtc::PeerConnectionInterface::PeerConnectionState::kConnected;
  }
  std::atomic<bool> gathered{false};
  std::atomic<bool> connected{false};
};

// Turns the callback into a future. Failure arrives as null, and on success whoever takes the
// pointer also takes ownership of the description.
class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override { result.set_value(desc); }
  void OnFailure(webrtc::RTCError) override { result.set_value(nullptr); }
  std::promise<webrtc::SessionDescriptionInterface*> result;
};

class SetObserver : public webrtc::SetSessionDescriptionObserver {
 public:
  void OnSuccess() override { result.set_value(true); }
  void OnFailure(webrtc::RTCError) override { result.set_value(false); }
  std::promise<bool> result;
};

// Hands the report to a waiting thread. The promise can be fulfilled once, so every request needs
// a new observer.
class StatsObserver : public webrtc::RTCStatsCollectorCallback {
 public:
  void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override {
    result.set_value(report);
  }
  std::promise<rtc::scoped_refptr<const webrtc::RTCStatsReport>> result;
};

// Polls every 10 ms and reads the flag once more at the end, so a flag raised during the last
// sleep still counts as success.
bool WaitFor(const std::atomic<bool>& flag, Clock::duration timeout) {
  const auto end = Clock::now() + timeout;
  while (!flag && Clock::now() < end) std::this_thread::sleep_for(10ms);
  return flag;
}

// Makes a description, sets it locally, waits for every candidate and
// returns the full text.
std::optional<std::string> Describe(webrtc::PeerConnectionInterface* pc, Observer* observer,
                                    bool offer) {
  auto create = rtc::make_ref_counted<CreateObserver>();
  auto created = create->result.get_future();
  if (offer) {
    pc->CreateOffer(create.get(), {});
  } else {
    pc->CreateAnswer(create.get(), {});
  }
  // Blocks until the callback has run, so this must not be called on the signaling thread that
  // delivers it. The same holds for the other waits here and in Accept.
  webrtc::SessionDescriptionInterface* desc = created.get();
  if (!desc) return std::nullopt;
  auto set = rtc::make_ref_counted<SetObserver>();
  auto done = set->result.get_future();
  // SetLocalDescription takes ownership of desc and starts candidate gathering.
  pc->SetLocalDescription(set.get(), desc);
  if (!done.get() || !WaitFor(observer->gathered, 10s)) return std::nullopt;
  std::string text;
  // The text is read back from the connection, not from desc, because candidates are added to the
  // local description as they are gathered.
  pc->local_description()->ToString(&text);
  return text;
}

// Parses the other side's text and waits until it is applied. False means the text did not parse
// or the connection refused it. The release hands ownership to SetRemoteDescription.
bool Accept(webrtc::PeerConnectionInterface* pc, webrtc::SdpType type, const std::string& text) {
  auto desc = webrtc::CreateSessionDescription(type, text);
  if (!desc) return false;
  auto set = rtc::make_ref_counted<SetObserver>();
  auto done = set->result.get_future();
  pc->SetRemoteDescription(set.get(), desc.release());
  return done.get();
}

// The two jitter buffer delays are running totals in seconds, summed over emitted samples. They
// give a mean only when the difference between two readings is divided by the difference in
// emitted. The round trip is a current value and stays NaN until a pair reports one.
struct ViewerStats {
  double jitter_buffer_delay_s = 0;
  double jitter_buffer_target_s = 0;
  uint64_t emitted = 0;
  double rtt_s = NAN;
};

ViewerStats ReadStats(webrtc::PeerConnectionInterface* pc) {
  auto observer = rtc::make_ref_counted<StatsObserver>();
  auto delivered = observer->result.get_future();
  pc->GetStats(observer.get());
  ViewerStats out;
  // On a timeout the defaults are returned, with no separate sign of failure. The observer is
  // reference counted, so a late report still has somewhere to go.
  if (delivered.wait_for(5s) != std::future_status::ready) return out;
  const auto report = delivered.get();
  for (const auto* in : report->GetStatsOfType<webrtc::RTCInboundRTPStreamStats>()) {
    // Fields may be absent from a report, so each is tested before it is read. If there are
    // several audio streams, the last one wins.
    if (!in->kind.is_defined() || *in->kind != "audio") continue;
    if (in->jitter_buffer_delay.is_defined()) out.jitter_buffer_delay_s = *in->jitter_buffer_delay;
    if (in->jitter_buffer_target_delay.is_defined()) {
      out.jitter_buffer_target_s = *in->jitter_buffer_target_delay;
    }
    if (in->jitter_buffer_emitted_count.is_defined()) out.emitted = *in->jitter_buffer_emitted_count;
  }
  for (const auto* pair : report->GetStatsOfType<webrtc::RTCIceCandidatePairStats>()) {
    // Only a nominated pair counts, since other candidate pairs may not be carrying the call.
    if (pair->nominated.is_defined() && *pair->nominated &&
        pair->current_round_trip_time.is_defined()) {
      out.rtt_s = *pair->current_round_trip_time;
    }
  }
  return out;
}

// For each reference time, the first time of `later` from `early` before it
// to `limit` after it.
std::vector<std::optional<Clock::time_point>> Follow(
    const std::vector<std::optional<Clock::time_point>>& from,
    const std::vector<Clock::time_point>& later, Clock::duration limit,
    Clock::duration early = Clock::duration::zero()) {
  std::vector<std::optional<Clock::time_point>> out;
  for (const auto& t : from) {
    std::optional<Clock::time_point> found;
    if (t) {
      for (const auto& l : later) {
        if (l >= *t - early && l - *t < limit) {
          found = l;
          break;
        }
      }
    }
    out.push_back(found);
  }
  return out;
}

}  // namespace

// Returns true when at least one click was followed through all the stages. Call it from a thread
// that may block for many seconds. The taps are declared first so that they outlive the source and
// playout, which hold bare pointers to them.
bool RunSoundStages(const std::string& host_sink, const std::string& viewer_sink) {
  OnsetTap read_tap, pulled_tap, written_tap;
  std::string error;
  // The clicks' player goes to the host's sink, opened before the viewer's
  // sink becomes this process's default.
  auto player = pulseaudio::OpenPlaybackStream("bench stages", kTestRate, 2, 20, &error);
  if (!player) {
    std::fprintf(stderr, "stages: no playback stream: %s\n", error.c_str());
    return false;
  }
  setenv("PULSE_SINK", viewer_sink.c_str(), 1);
  setenv("VELMORA_ALLOW_LOOPBACK_ICE", "1", 1);

  // Host: the capture stream records the default sink's monitor.
  pulseaudio::InstallSystemSoundProducer();
  sck::FakeCapture fake;
  fake.SetAudioFormat({sck::kAudioFormatFlagIsFloat, 32, false, false});
  // Declared before the capture, which is given a bare pointer to it.
  NoCursor cursor;
  auto capture = std::make_shared<remoting::VideoCaptureSCK>(&cursor);
  auto source = rtc::make_ref_counted<TappedSource>(capture, &read_tap);

  // Declared before the factories, so that on return the factories are destroyed while their
  // threads still exist.
  auto host_thread = remoting::CreateSignalingThread();
  auto viewer_thread = remoting::CreateSignalingThread();
  remoting::PeerConnectionFactoryMedia host_media;
  remoting::PeerConnectionFactoryMedia viewer_media;
  auto playout = rtc::make_ref_counted<TappedPlayout>(&pulled_tap, &written_tap);
  // Must be set before viewer_media is moved into the factory below. The local reference is kept
  // to ask for the playout delay later.
  viewer_media.audio_device = playout;
  auto host_factory = remoting::CreatePCFactory(host_thread.get(), true, std::move(host_media));
  auto viewer_factory =
      remoting::CreatePCFactory(viewer_thread.get(), false, std::move(viewer_media));
  auto config = remoting::CreateRTCConfiguration("stun:127.0.0.1:9");
  // With no servers left, the peers use only candidates gathered on this machine.
  config.servers.clear();
  Observer host_observer, viewer_observer;
  auto host = remoting::CreatePeerConnection(host_factory.get(), config, &host_observer);
  auto viewer = remoting::CreatePeerConnection(viewer_factory.get(), config, &viewer_observer);
  if (!host || !viewer) {
    std::fprintf(stderr, "stages: no peer connections\n");
    return false;
  }
  // The track has to be added before the offer is made, or the offer would contain no audio.
  auto track = host_factory->CreateAudioTrack("AudioTrack", source.get());
  if (!host->AddTrack(track, {"AudioStream"}).ok()) {
    std::fprintf(stderr, "stages: no audio track\n");
    return false;
  }
  // The order is fixed: the viewer can create an answer only after it has accepted the offer.
  // Describe returns after gathering, so these two texts are all the signaling there is.
  const auto offer = Describe(host.get(), &host_observer, true);
  if (!offer || !Accept(viewer.get(), webrtc::SdpType::kOffer, *offer)) return false;
  const auto answer = Describe(viewer.get(), &viewer_observer, false);
  if (!answer || !Accept(host.get(), webrtc::SdpType::kAnswer, *answer)) return false;
  if (!WaitFor(host_observer.connected, 20s) || !WaitFor(viewer_observer.connected, 20s)) {
    std::fprintf(stderr, "stages: not connected\n");
    return false;
  }
  video_buffers::PixelBuffer* image = nullptr;
  capture->Capture(&image);  // the first pull starts the stream and its sound
  std::this_thread::sleep_for(3s);  // the jitter buffer settles

  // Both recordings start before the first click and get 300 ms to begin delivering.
  velmora::test::MonitorCapture host_monitor(host_sink);
  velmora::test::MonitorCapture viewer_monitor(viewer_sink);
  std::this_thread::sleep_for(300ms);
  // Read after the settling time, so that the start of the call drops out of the differences taken
  // later.
  const ViewerStats before = ReadStats(viewer.get());
  const velmora::test::ClickTrain clicks;
  const std::vector<float> program = clicks.Samples();
  constexpr size_t kBlockFrames = kTestRate / 100;
  // One 10 ms block of interleaved stereo, hence two samples per frame.
  std::vector<int16_t> block(kBlockFrames * 2);
  for (size_t frame = 0; frame < program.size() / 2; frame += kBlockFrames) {
    for (size_t i = 0; i < block.size(); ++i) {
      // Index into the interleaved program. Past its end the block is filled with silence: a 25 ms
      // program is written as three blocks, the last one half zeros. Program values must lie
      // within -1 to 1 to fit 16 bits after scaling.
      const size_t at = 2 * frame + i;
      block[i] = at < program.size() ? static_cast<int16_t>(std::lrint(program[at] * 32767)) : 0;
    }
    if (!player->Write(block.data(), kBlockFrames)) break;
  }
  // Lets the last click travel through the call before the second reading and the end of the
  // recordings.
  std::this_thread::sleep_for(500ms);
  const ViewerStats after = ReadStats(viewer.get());
  host_monitor.Stop();
  viewer_monitor.Stop();
  // What the viewer's stream itself reports as its latency.
  uint16_t stream_delay_ms = 0;
  playout->PlayoutDelay(&stream_delay_ms);

  const auto host_recorded = host_monitor.Samples();
  const auto viewer_recorded = viewer_monitor.Samples();
  // These hold optionals, although all are set here, because Follow takes its own output type as
  // input.
  std::vector<std::optional<Clock::time_point>> played;
  for (size_t onset : velmora::test::ClickOnsets(host_recorded, clicks)) {
    played.push_back(host_monitor.TimeOfFrame(onset));
  }
  std::vector<Clock::time_point> heard;
  for (size_t onset : velmora::test::ClickOnsets(viewer_recorded, clicks)) {
    heard.push_back(viewer_monitor.TimeOfFrame(onset));
  }
  // Applies to each stage separately, not to the whole path. It must stay below the spacing of the
  // clicks, or a lost onset could be matched with the next click's.
  const auto limit = 300ms;
  const auto read = Follow(played, read_tap.Onsets(), limit);
  // Packets are 10 ms, one block each: a block is encoded as it is read.
  const auto encoded = read;
  const auto pulled = Follow(encoded, pulled_tap.Onsets(), limit);
  const auto written = Follow(pulled, written_tap.Onsets(), limit);
  // The stream may play the first part of a block before it has taken the
  // last.
  const auto out = Follow(written, heard, limit, 10ms);
  std::vector<double> s_read, s_deliver, s_write, s_stream, total;
  for (size_t i = 0; i < played.size(); ++i) {
    // A missing time carries forward through the chain, so a set entry here proves that the four
    // earlier ones are set too and can be dereferenced. Clicks lost at any stage are left out of
    // all the lists, so the medians cover the same clicks.
    if (!out[i]) continue;
    s_read.push_back(Ms(*read[i] - *played[i]));
    s_deliver.push_back(Ms(*pulled[i] - *encoded[i]));
    s_write.push_back(Ms(*written[i] - *pulled[i]));
    // May be as low as -10 ms, because of the early allowance above.
    s_stream.push_back(Ms(*out[i] - *written[i]));
    total.push_back(Ms(*out[i] - *played[i]));
  }
  const double emitted = static_cast<double>(after.emitted - before.emitted);
  // Mean delay per emitted sample. If the total grew by 4800 s over 96000 samples, that is 0.05 s
  // each, or 50 ms. With nothing emitted there is no mean, so the result is NaN.
  const double jb_ms =
      emitted > 0 ? 1000 * (after.jitter_buffer_delay_s - before.jitter_buffer_delay_s) / emitted
                  : NAN;
  const double jb_target_ms =
      emitted > 0
          ? 1000 * (after.jitter_buffer_target_s - before.jitter_buffer_target_s) / emitted
          : NAN;
  // Half the round trip stands for one direction: 0.002 s gives 1 ms. NaN if no nominated pair
  // reported a time.
  const double transit_ms = 1000 * after.rtt_s / 2;

  // Need not equal the median of the totals. Stages of 1, 2, 3 and 5, 1, 3 ms have medians 2 and
  // 3, which sum to 5, while the totals 6, 3, 6 have median 6.
  const double sum = P50(s_read) + P50(s_deliver) + P50(s_write) + P50(s_stream);
  std::printf("stage_sink_to_read_ms %.1f ms\n", P50(s_read));
  std::printf("stage_read_to_decoded_ms %.1f ms\n", P50(s_deliver));
  // Within it, from WebRTC's own statistics over the clicks (means):
  // half the loopback round trip, the jitter buffer's delay and its target.
  std::printf("stage_read_to_decoded_transit_ms %.2f ms\n", transit_ms);
  std::printf("stage_read_to_decoded_jitter_buffer_ms %.1f ms\n", jb_ms);
  std::printf("stage_read_to_decoded_jitter_buffer_target_ms %.1f ms\n", jb_target_ms);
  // What the transit and the jitter buffer don't explain. It subtracts means from a median, so it
  // is approximate and can be slightly negative; it is NaN if either part is.
  std::printf("stage_read_to_decoded_left_ms %.1f ms\n", P50(s_deliver) - transit_ms - jb_ms);
  std::printf("stage_decoded_to_written_ms %.1f ms\n", P50(s_write));
  std::printf("stage_written_to_played_ms %.1f ms\n", P50(s_stream));
  std::printf("stage_viewer_stream_latency_ms %u ms\n", static_cast<unsigned>(stream_delay_ms));
  std::printf("stage_sum_of_p50s_ms %.1f ms\n", sum);
  std::printf("stage_total_ms_p50 %.1f ms\n", P50(total));
  std::printf("stage_clicks_matched %zu count\n", total.size());

  // Both connections are closed before the capture is released and the track and host factory are
  // dropped, so no call is running while its source goes away.
  viewer->Close();
  host->Close();
  viewer = nullptr;
  host = nullptr;
  capture->Release();
  track = nullptr;
  host_factory = nullptr;
  sck::SetAudioProducerFactory(nullptr);
  // Undoes the redirection, so that streams opened later in this process no longer go to the
  // viewer's sink by default.
  unsetenv("PULSE_SINK");
  return !total.empty();
}

}  // namespace velmora::bench
