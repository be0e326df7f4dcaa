/*
 * Checks the WebRTC layer from its settings up to a live session. The first tests compare field
 * trials, the connection configuration and environment overrides with fixed values, and pass null
 * to the creation functions. The next ones watch threads from outside: queues report their
 * scheduling policy, and a counting sink shows when the placeholder source delivers frames. The
 * last two tests share a fixture that connects a host and a viewer in one process, then read the
 * relayed messages, the data channel and the senders' bitrate limits. Work finishes on other
 * threads, so the tests wait for a condition or an event before they read results.
 */
#include <sched.h>
#include <time.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/jsep.h"
#include "pc/session_description.h"
#include "api/make_ref_counted.h"
#include "remoting/src/remoting_impl/webrtc/bitrate_setter.h"
#include "remoting/src/remoting_impl/webrtc/dummy_video_source.h"
#include "remoting/src/remoting_impl/webrtc/field_trials.h"
#include "remoting/src/remoting_impl/webrtc/host_media.h"
#include "remoting/src/remoting_impl/webrtc/peer_connection_factory.h"
#include "remoting/src/remoting_impl/webrtc/testing/loopback_session.h"
#include "remoting/src/remoting_impl/webrtc/time_shared_task_queues.h"
#include "rtc_base/event.h"
#include "system_wrappers/include/field_trial.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using remoting::testing::LogCapture;
using remoting::testing::LoopbackPair;
using remoting_proto::ControlMessage;
using velmora::test::WaitUntil;

// Pins the trial string by its length, its first entry and its last one, so an entry added,
// dropped or changed in length in the middle also fails. The lookups then check that the text
// parses into names and values.
TEST(FieldTrialsTest, TextAndForkSpelling) {
  const std::string text = kFieldTrials;
  EXPECT_EQ(text.size(), 623u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(text.rfind("WebRTC-Pacer-DrainQueue/Enabled/", 0), 0u);
  EXPECT_TRUE(text.ends_with("WebRTC-VideoFrameTrackingIdAdvertised/Enabled/"));

  // Created before the global lookups below, which read process-wide state and not this object.
  auto trials = CreateFieldTrials();
  EXPECT_EQ(trials->Lookup("WebRTC-Pacer-DrainQueue"), "Enabled");
  EXPECT_EQ(trials->Lookup("WebRTC-Video-Pacing"), "max_delay:16,factor:1.1");
  // This build's spelling carries the same value; the global trials agree.
  EXPECT_EQ(trials->Lookup("WebRTC-Pacer-MinPacketLimitMs"), "Enabled,1");
  EXPECT_EQ(webrtc::field_trial::FindFullName("WebRTC-Pacer-MinPacketLimitMs"), "Enabled,1");
  // Frames leave in one burst.
  EXPECT_EQ(webrtc::field_trial::FindFullName("WebRTC-BurstyPacer"), "burst:40ms");
  // The audio jitter buffer reads its settings from the global trials.
  EXPECT_EQ(webrtc::field_trial::FindFullName("WebRTC-Audio-NetEqDecisionLogicConfig"),
            "packet_history_size_ms:100");
  EXPECT_EQ(webrtc::field_trial::FindFullName("WebRTC-Audio-NetEqDelayManagerConfig"),
            "resample_interval_ms:100");
  // A second factory's trials do not replace the process-wide ones.
  auto again = CreateFieldTrials();
  // The second object still answers lookups by itself, though the process-wide trials stay as they
  // were.
  EXPECT_EQ(again->Lookup("WebRTC-ProtectionOverheadRateThreshold"), "0.25");
}

TEST(PeerConnectionConfigTest, SessionConfiguration) {
  const auto config = CreateRTCConfiguration("stun:127.0.0.1:3478");
  // Fatal on a mismatch, because the next lines index the first server.
  ASSERT_EQ(config.servers.size(), 1u);
  EXPECT_EQ(config.servers[0].urls, std::vector<std::string>{"stun:127.0.0.1:3478"});
  EXPECT_TRUE(config.servers[0].username.empty());
  EXPECT_TRUE(config.servers[0].password.empty());
  EXPECT_EQ(config.screencast_min_bitrate, 3000);  // kbps here: 3,000,000 bps
  EXPECT_EQ(config.audio_jitter_buffer_max_packets, 0);
  EXPECT_TRUE(config.audio_jitter_buffer_fast_accelerate);
  EXPECT_FALSE(config.media_config.video.enable_prerenderer_smoothing);
  EXPECT_EQ(config.ice_check_min_interval, 1000);
  EXPECT_EQ(config.sdp_semantics, webrtc::SdpSemantics::kUnifiedPlan);
  // Zero for both ends of the range leaves the choice of local ports unrestricted.
  EXPECT_EQ(config.port_allocator_config.min_port, 0);
  EXPECT_EQ(config.port_allocator_config.max_port, 0);

  // A channel becomes partially reliable once either retransmission limit is set, so both must
  // stay empty for control messages to arrive complete and in order. With negotiated false and id
  // -1, the channel is announced to the peer in-band and the stack picks its id.
  const auto init = SessionDataChannelInit();
  EXPECT_TRUE(init.reliable);
  EXPECT_TRUE(init.ordered);
  EXPECT_FALSE(init.maxRetransmitTime.has_value());
  EXPECT_FALSE(init.maxRetransmits.has_value());
  EXPECT_FALSE(init.negotiated);
  EXPECT_EQ(init.id, -1);
}

// Runs each row against the real process environment, since both functions are called without
// arguments and the environment is the only input the test can vary.
TEST(PeerConnectionConfigTest, Settings) {
  struct Case {
    const char* stun;           // VELMORA_STUN_URI, null: unset
    const char* loopback;       // VELMORA_ALLOW_LOOPBACK_ICE, null: unset
    std::string expected_stun;
    bool expected_loopback;
  };
  // The second row shows that an empty variable counts as unset: the default server is used and
  // loopback stays off. The last two rows separate "0" from "1", so the mere presence of the
  // loopback variable does not enable it.
  const std::vector<Case> cases = {
      {nullptr, nullptr, kDefaultStunServerUri, false},
      {"", "", kDefaultStunServerUri, false},
      {"stun:127.0.0.1:1", "0", "stun:127.0.0.1:1", false},
      {"stun:127.0.0.1:2", "1", "stun:127.0.0.1:2", true},
  };
  // Copied into a string because the pointer from getenv may stop being valid once setenv or
  // unsetenv changes the variable.
  const std::string saved_stun = std::getenv("VELMORA_STUN_URI") ? std::getenv("VELMORA_STUN_URI") : "";
  for (const Case& c : cases) {
    // The overwrite argument of 1 matters from the third row on, where a value from the row before
    // is still set.
    c.stun ? setenv("VELMORA_STUN_URI", c.stun, 1) : unsetenv("VELMORA_STUN_URI");
    c.loopback ? setenv("VELMORA_ALLOW_LOOPBACK_ICE", c.loopback, 1)
               : unsetenv("VELMORA_ALLOW_LOOPBACK_ICE");
    EXPECT_EQ(StunServerUri(), c.expected_stun);
    EXPECT_EQ(AllowLoopbackIce(), c.expected_loopback);
  }
  unsetenv("VELMORA_STUN_URI");
  unsetenv("VELMORA_ALLOW_LOOPBACK_ICE");
  if (!saved_stun.empty()) setenv("VELMORA_STUN_URI", saved_stun.c_str(), 1);
}

// Without a signaling thread there is no factory, and without a factory no
// peer connection: both are reported, nothing is dereferenced.
TEST(PeerConnectionFactoryTest, MissingPiecesFailCleanly) {
  // The capture has to exist before the calls, as their log lines are part of what is checked.
  LogCapture log;
  EXPECT_EQ(CreatePCFactory(nullptr, true, {}), nullptr);
  EXPECT_TRUE(log.Contains("Peer connection factory creation failed"));
  // The configuration is a usable one, which leaves the null factory as the reason for the
  // failure.
  EXPECT_EQ(CreatePeerConnection(nullptr, CreateRTCConfiguration("stun:127.0.0.1:3478"), nullptr),
            nullptr);
  EXPECT_TRUE(log.Contains("Failed to create peer connection: "));
  // Null stands for the peer connection here, the state a caller is left in after the failed
  // creation above.
  EXPECT_EQ(CreateSessionDataChannel(nullptr), nullptr);
  EXPECT_FALSE(AddHostVideoTrack(nullptr, nullptr, nullptr));
  EXPECT_FALSE(AddHostAudioTrack(nullptr, nullptr, nullptr));
  EXPECT_TRUE(log.Contains("Add video track failed"));
  EXPECT_TRUE(log.Contains("Add audio track failed"));
}

// Counts delivered frames and remembers whether each one looked like a placeholder. The source
// delivers from its own thread while the test reads, so every access takes the lock.
class CountingSink : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++frames_;
    // The result is sticky: one frame that is not 16 by 16 or not backed by a native buffer turns
    // it false for good. With no frames it is still true, so it says something only after the
    // count has been checked.
    sizes_ok_ &= frame.width() == 16 && frame.height() == 16 &&
                 frame.video_frame_buffer()->type() == webrtc::VideoFrameBuffer::Type::kNative;
  }
  int frames() {
    std::lock_guard<std::mutex> guard(lock_);
    return frames_;
  }
  bool sizes_ok() {
    std::lock_guard<std::mutex> guard(lock_);
    return sizes_ok_;
  }

 private:
  std::mutex lock_;
  int frames_ = 0;
  bool sizes_ok_ = true;
};

// Every queue, at every priority, and the threads started from it (as the
// encoders start theirs) run time-shared, where the library's own factory
// would ask for real time (and get it when the tests run as root).
TEST(TimeSharedTaskQueuesTest, QueuesAndTheThreadsTheyStartAreTimeShared) {
  using Priority = webrtc::TaskQueueFactory::Priority;
  // The factory posts its policy change as the first task of a queue, and a queue runs its tasks
  // in order, so a probe posted later sees the changed policy.
  const auto factory = CreateTimeSharedTaskQueueFactory();
  for (const Priority priority : {Priority::LOW, Priority::NORMAL, Priority::HIGH}) {
    auto queue = factory->CreateTaskQueue("policy_probe", priority);
    ASSERT_TRUE(queue);
    // -1 is what sched_getscheduler returns on failure and no valid policy, so a probe that failed
    // or never wrote its result cannot pass as SCHED_OTHER.
    int own = -1, started = -1;
    rtc::Event done;
    queue->PostTask([&] {
      // A pid of 0 asks about the calling thread, so this must run inside the task and not in the
      // test body.
      own = sched_getscheduler(0);
      // A new thread inherits its creator's policy by default, which is how encoder threads would
      // pick up real time. The join makes sure the result is written before the event is set.
      std::thread([&] { started = sched_getscheduler(0); }).join();
      done.Set();
    });
    // The wait also orders memory: both values are written before the event is set and read only
    // after it. The limit turns a stuck queue into a failure instead of a hang.
    ASSERT_TRUE(done.Wait(webrtc::TimeDelta::Seconds(10)));
    EXPECT_EQ(own, SCHED_OTHER) << static_cast<int>(priority);
    EXPECT_EQ(started, SCHED_OTHER) << static_cast<int>(priority);
  }
}

TEST(DummyVideoSourceTest, PumpsPlaceholderFramesUntilRemoved) {
  auto source = rtc::make_ref_counted<DummyVideoSource>();
  EXPECT_TRUE(source->is_screencast());
  EXPECT_FALSE(source->remote());
  EXPECT_EQ(source->state(), webrtc::MediaSourceInterface::kInitializing);
  // Three separate sinks tell apart which one is being fed; the third is never added and serves
  // only as an argument for the removal.
  CountingSink first, second, other;
  source->AddOrUpdateSink(&first, {});
  ASSERT_TRUE(WaitUntil([&] { return first.frames() >= 3; }));
  // A second sink replaces the first.
  source->AddOrUpdateSink(&second, {});
  ASSERT_TRUE(WaitUntil([&] { return second.frames() >= 3; }));
  // Read once the second sink has frames, when the first has already been replaced, so the count
  // should be final.
  const int first_frames = first.frames();
  // Removing any sink stops the pump and clears the current one.
  source->RemoveSink(&other);
  // Taken after the removal returns, so a frame delivered later than that would show up as a
  // difference below.
  const int second_frames = second.frames();
  // At 5 ms or more per cycle, 30 ms leaves room for up to six more frames if the pump were still
  // running.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(first.frames(), first_frames);
  EXPECT_EQ(second.frames(), second_frames);
  EXPECT_TRUE(first.sizes_ok());
  EXPECT_TRUE(second.sizes_ok());
}

// The pump sleeps to its deadline: a cycle lasts at least 5 ms and the
// waiting costs next to no processor time.
TEST(DummyVideoSourceTest, PumpSleepsBetweenFrames) {
  auto source = rtc::make_ref_counted<DummyVideoSource>();
  CountingSink sink;
  // This clock adds up the processor time of all threads in the process, so it includes the pump's
  // thread, which a per-thread clock read here would miss.
  auto cpu_ms = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
  };
  const double cpu_start = cpu_ms();
  // The interval starts before the sink is added and ends after it is removed, so it covers the
  // pump's whole run and the upper bound on frames holds even when the sleep overshoots.
  const auto start = std::chrono::steady_clock::now();
  source->AddOrUpdateSink(&sink, {});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  source->RemoveSink(&sink);
  const double wall_ms = std::chrono::duration<double, std::milli>(
                             std::chrono::steady_clock::now() - start).count();
  // One is added for a frame sent at once, before a full cycle has passed: 300 ms allows 300 / 5 +
  // 1 = 61 frames.
  EXPECT_LE(sink.frames(), wall_ms / 5 + 1);
  // Far below the upper bound, so that a loaded machine still passes while a stalled pump does
  // not.
  EXPECT_GE(sink.frames(), 10);
  // For a run of 300 ms the limit is 75 ms of processor time; a pump that spun until its deadline
  // would use close to the full 300.
  EXPECT_LT(cpu_ms() - cpu_start, wall_ms / 4);
}

TEST(BitrateSetterTest, EmptySenderList) {
  LogCapture log;
  BitrateSetter::SetBitrate({}, 1, 2);
  // Compares the whole log, so an extra line fails as well as a missing one.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"SetBitrate", "SetBitrate: senders empty"}));
}

// Host and viewer, each on its own factory and signaling thread, connected
// over loopback through the in-memory relay.
class LoopbackSessionTest : public ::testing::Test {
 protected:
  // Brings both sides up in the order the session needs: the viewer's handshake, then the host's
  // offer. A fatal assertion leaves only this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void Connect() {
    pair_.viewer.StartHandshake();
    pair_.host.StartOffer();
    ASSERT_TRUE(pair_.host.WaitConnected());
    ASSERT_TRUE(pair_.viewer.WaitConnected());
    // Being connected does not yet mean that the viewer has its proxy, and the tests use that
    // pointer without a null check.
    ASSERT_TRUE(WaitUntil([&] { return pair_.viewer.proxy() != nullptr; }));
  }

  // Snapshots the sender parameters under "video" and "audio"; a second sender of the same kind
  // would overwrite the first. Each sender must have a track, which holds for the host but not for
  // the viewer, whose senders have none.
  static std::map<std::string, webrtc::RtpParameters> ParametersByKind(
      webrtc::PeerConnectionInterface* pc) {
    std::map<std::string, webrtc::RtpParameters> result;
    for (const auto& sender : pc->GetSenders()) {
      result[sender->track()->kind()] = sender->GetParameters();
    }
    return result;
  }

  LoopbackPair pair_;
};

TEST_F(LoopbackSessionTest, OfferCarriesTracksAndChannelAndSessionConnects) {
  ASSERT_NO_FATAL_FAILURE(Connect());

  auto senders = pair_.host.pc()->GetSenders();
  ASSERT_EQ(senders.size(), 2u);
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> by_kind;
  for (const auto& sender : senders) {
    by_kind[sender->track()->kind()] = {sender->track()->id(), sender->stream_ids()};
  }
  EXPECT_EQ(by_kind["video"].first, "VideoTrack");
  EXPECT_EQ(by_kind["video"].second, std::vector<std::string>{"VideoStream"});
  EXPECT_EQ(by_kind["audio"].first, "AudioTrack");
  EXPECT_EQ(by_kind["audio"].second, std::vector<std::string>{"AudioStream"});
  // The viewer only receives: its senders exist, but no track is attached to them.
  for (const auto& sender : pair_.viewer.pc()->GetSenders()) EXPECT_EQ(sender->track(), nullptr);

  // What went over the relay: the viewer's handshake first; one offer with
  // video, audio and the data channel; one answer; both at version 2.
  const auto viewer_sent = pair_.viewer.channel().Sent();
  ASSERT_FALSE(viewer_sent.empty());
  EXPECT_TRUE(viewer_sent[0].has_handshake());
  EXPECT_EQ(viewer_sent[0].handshake().protocol_version(), 2u);
  EXPECT_FALSE(viewer_sent[0].handshake().is_response());
  std::vector<remoting_proto::OfferMessage> offers;
  for (const auto& m : pair_.host.channel().Sent()) {
    if (m.has_offer()) offers.push_back(m.offer());
  }
  // Exactly one offer also means that connecting caused no renegotiation.
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].protocol_version(), 2u);
  // Parsing the description again checks what the viewer was actually sent, and not the host's
  // local state.
  auto offer = webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, offers[0].description());
  ASSERT_NE(offer, nullptr);
  std::vector<cricket::MediaType> sections;
  for (const auto& content : offer->description()->contents()) {
    sections.push_back(content.media_description()->type());
  }
  // The comparison includes the order of the sections, not just their presence.
  EXPECT_EQ(sections, (std::vector<cricket::MediaType>{cricket::MEDIA_TYPE_VIDEO,
                                                      cricket::MEDIA_TYPE_AUDIO,
                                                      cricket::MEDIA_TYPE_DATA}));
  int answers = 0;
  for (const auto& m : viewer_sent) {
    if (m.has_answer()) {
      ++answers;
      EXPECT_EQ(m.answer().protocol_version(), 2u);
    }
  }
  EXPECT_EQ(answers, 1);

  // The offer step capped the video sender only.
  auto params = ParametersByKind(pair_.host.pc());
  // Indexing the map creates an empty entry for a missing kind, so a lost video sender fails here
  // with size 0.
  ASSERT_EQ(params["video"].encodings.size(), 1u);
  EXPECT_EQ(params["video"].encodings[0].max_bitrate_bps, 20000000);
  EXPECT_EQ(params["video"].encodings[0].min_bitrate_bps, 2148000);
  for (const auto& encoding : params["audio"].encodings) {
    EXPECT_FALSE(encoding.max_bitrate_bps.has_value());
    EXPECT_FALSE(encoding.min_bitrate_bps.has_value());
  }
}

TEST_F(LoopbackSessionTest, ControlMessagesBothWaysAndBitrateRequest) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  auto host_proxy = pair_.host.proxy();
  auto viewer_proxy = pair_.viewer.proxy();

  // One message for each kind of viewer input, with the bitrate request last because the host side
  // later picks it up as the newest message received.
  std::vector<ControlMessage> from_viewer(5);
  from_viewer[0].mutable_mouse_message()->set_absolute_x(0.25f);
  from_viewer[0].mutable_mouse_message()->set_absolute_y(0.75f);
  from_viewer[1].mutable_keyboard_message()->set_scan_code(0xE01D);
  from_viewer[2].mutable_gamepad_message()->set_buttons(0x1001);
  from_viewer[2].mutable_gamepad_message()->set_thumb_lx(-0.5f);
  // The explicit length of 4 keeps the NUL and the byte 0xFF, neither of which would survive
  // handling as a C string or as UTF-8 text.
  from_viewer[3].mutable_clipboard_message()->set_data(std::string("a\0b\xff", 4));
  from_viewer[4].mutable_bitrate_request_message()->set_bitrate_bps(8000000);
  std::vector<ControlMessage> from_host(2);
  from_host[0].mutable_cursor_visibility_message()->set_cursor_visible(false);
  from_host[1].mutable_pen_message()->set_pressure(512);

  // The channel opens on each side on its own; wait until each direction
  // carries a first probe, then count from there.
  ControlMessage probe;
  // A probe needs some content to be recognisable as a message, but its kind plays no part in the
  // comparisons below.
  probe.mutable_disconnect_request_message();
  // Sends again on each attempt, since a probe sent before the channel opens may be lost. The
  // number that arrives therefore varies.
  ASSERT_TRUE(WaitUntil([&] {
    viewer_proxy->Send(probe);
    return !pair_.host.Received().empty();
  }));
  ASSERT_TRUE(WaitUntil([&] {
    host_proxy->Send(probe);
    return !pair_.viewer.Received().empty();
  }));
  for (const auto& m : from_viewer) EXPECT_TRUE(viewer_proxy->Send(m));
  for (const auto& m : from_host) EXPECT_TRUE(host_proxy->Send(m));

  // Compares only the newest messages, because an unknown number of probes comes first. With two
  // probes and five messages, received has 7 entries and index i = 0 looks at 7 - 5 + 0 = 2. The
  // size check comes first, as the unsigned subtraction would otherwise wrap.
  auto tail_matches = [](const std::vector<ControlMessage>& received,
                         const std::vector<ControlMessage>& sent) {
    if (received.size() < sent.size()) return false;
    for (size_t i = 0; i < sent.size(); ++i) {
      // Protobuf messages have no equality operator, so their serialized bytes are compared.
      if (received[received.size() - sent.size() + i].SerializeAsString() !=
          sent[i].SerializeAsString()) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(WaitUntil([&] { return tail_matches(pair_.host.Received(), from_viewer); }));
  ASSERT_TRUE(WaitUntil([&] { return tail_matches(pair_.viewer.Received(), from_host); }));

  // The host acts on the request as its core does: the video sender's
  // encodings take the new maximum, the audio sender's stay untouched.
  const auto request = pair_.host.Received().back().bitrate_request_message();
  // The minimum repeats the one set by the offer step, so only the maximum should move, from
  // 20,000,000 to 8,000,000.
  BitrateSetter::SetBitrate(pair_.host.pc()->GetSenders(), 2148000, request.bitrate_bps());
  auto params = ParametersByKind(pair_.host.pc());
  ASSERT_EQ(params["video"].encodings.size(), 1u);
  EXPECT_EQ(params["video"].encodings[0].max_bitrate_bps, 8000000);
  EXPECT_EQ(params["video"].encodings[0].min_bitrate_bps, 2148000);
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(params["audio"].encodings.empty());
  for (const auto& encoding : params["audio"].encodings) {
    EXPECT_FALSE(encoding.max_bitrate_bps.has_value());
    EXPECT_FALSE(encoding.min_bitrate_bps.has_value());
  }
}

}  // namespace
}  // namespace remoting
