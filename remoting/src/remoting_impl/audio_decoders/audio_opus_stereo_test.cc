// The stereo Opus codec traits, and what they put into a real offer and
// answer.
#include <algorithm>
#include <cmath>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/audio_encoder_factory_template.h"
#include "api/audio_codecs/opus/audio_decoder_opus.h"
#include "api/audio_codecs/opus/audio_encoder_opus.h"
#include "api/call/call_factory_interface.h"
#include "api/create_peerconnection_factory.h"
#include "api/jsep.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "media/engine/webrtc_media_engine.h"
#include "modules/audio_device/include/test_audio_device.h"
#include "remoting/src/remoting_impl/audio_decoders/audio_decoder_opus_stereo.h"
#include "remoting/src/remoting_impl/audio_encoders/audio_encoder_opus_stereo.h"
#include "remoting/src/remoting_impl/webrtc/peer_connection_factory.h"
#include "remoting/src/remoting_impl/webrtc/testing/loopback_session.h"
#include "remoting/src/remoting_impl/webrtc/testing/passthrough_video_codec.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using velmora::test::LogCapture;
using velmora::test::WaitUntil;

TEST(AudioDecoderOpusStereoTest, SdpToConfig) {
  struct Case {
    std::string name;
    int clock;
    size_t channels;
    std::map<std::string, std::string> parameters;
    // nullopt means that the format has to be refused.
    std::optional<int> expected_channels;
  };
  // The "OPUS" row carries sprop-stereo=0 and still expects two channels: only "stereo" decides
  // how many are decoded. The last three rows each break one of the fixed conditions: channel
  // count, clock rate, codec name.
  const std::vector<Case> cases = {
      {"opus", 48000, 2, {}, 2},
      {"opus", 48000, 2, {{"stereo", "1"}}, 2},
      {"opus", 48000, 2, {{"stereo", "0"}}, 1},
      {"OPUS", 48000, 2, {{"stereo", "1"}, {"sprop-stereo", "0"}}, 2},
      {"opus", 48000, 2, {{"stereo", "2"}}, std::nullopt},
      {"opus", 48000, 2, {{"stereo", ""}}, std::nullopt},
      {"opus", 48000, 1, {}, std::nullopt},
      {"opus", 16000, 2, {}, std::nullopt},
      {"isac", 48000, 2, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "/" + std::to_string(c.clock) + "/" + std::to_string(c.channels) +
                 (c.parameters.count("stereo") ? " stereo=" + c.parameters.at("stereo") : ""));
    auto config = AudioDecoderOpusStereo::SdpToConfig(
        webrtc::SdpAudioFormat(c.name, c.clock, c.channels, c.parameters));
    // An assertion that ends the test, because the expected channel count is dereferenced below
    // whenever a configuration came back.
    ASSERT_EQ(config.has_value(), c.expected_channels.has_value());
    if (config) {
      EXPECT_EQ(config->num_channels, *c.expected_channels);
      EXPECT_EQ(config->sample_rate_hz, 48000);
    }
  }
}

// Fills configurations by hand to reach values that SdpToConfig does not produce, such as 16000 Hz
// or three channels, and requires IsOk and MakeAudioDecoder to agree on each of them.
TEST(AudioDecoderOpusStereoTest, ConfigChecksAndDecoderCreation) {
  struct Case {
    int rate;
    int channels;
    bool ok;
  };
  for (const Case& c : {Case{48000, 2, true}, Case{48000, 1, true}, Case{16000, 2, true},
                        Case{44100, 2, false}, Case{48000, 0, false}, Case{48000, 3, false}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels));
    AudioDecoderOpusStereo::Config config;
    config.sample_rate_hz = c.rate;
    config.num_channels = c.channels;
    EXPECT_EQ(config.IsOk(), c.ok);
    LogCapture log;
    auto decoder = AudioDecoderOpusStereo::MakeAudioDecoder(config);
    // Expected for refused configurations too, since MakeAudioDecoder logs before it checks.
    EXPECT_TRUE(log.Has("MakeAudioDecoder"));
    ASSERT_EQ(decoder != nullptr, c.ok);
    if (decoder) {
      EXPECT_EQ(decoder->Channels(), static_cast<size_t>(c.channels));
      EXPECT_EQ(decoder->SampleRateHz(), c.rate);
    }
  }
}

TEST(AudioDecoderOpusStereoTest, OneStereoEntry) {
  LogCapture log;
  std::vector<webrtc::AudioCodecSpec> specs;
  AudioDecoderOpusStereo::AppendSupportedDecoders(&specs);
  EXPECT_TRUE(log.Has("AppendSupportedDecoders audio"));
  ASSERT_EQ(specs.size(), 1u);
  const auto& spec = specs[0];
  // The comparison includes the parameter map, so an extra, missing or changed parameter fails
  // here as well.
  EXPECT_EQ(spec.format, webrtc::SdpAudioFormat("opus", 48000, 2,
                                                {{"minptime", "10"},
                                                 {"stereo", "1"},
                                                 {"sprop-stereo", "1"},
                                                 {"useinbandfec", "1"}}));
  EXPECT_EQ(spec.info.sample_rate_hz, 48000);
  EXPECT_EQ(spec.info.num_channels, 2u);
  EXPECT_EQ(spec.info.default_bitrate_bps, 64000);
  EXPECT_EQ(spec.info.min_bitrate_bps, 6000);
  EXPECT_EQ(spec.info.max_bitrate_bps, 510000);
  EXPECT_FALSE(spec.info.allow_comfort_noise);
  EXPECT_TRUE(spec.info.supports_network_adaption);
}

TEST(AudioEncoderOpusStereoTest, EntriesConfigsAndEncoderAreStereo) {
  // WebRTC's own list is the yardstick: the stereo traits must return as many entries, and as its
  // first entry has no "stereo", the parameter checked below cannot simply have been carried over
  // from there.
  std::vector<webrtc::AudioCodecSpec> own;
  webrtc::AudioEncoderOpus::AppendSupportedEncoders(&own);
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(own[0].format.parameters.count("stereo"), 0u) << "WebRTC's own entry has none";

  std::vector<webrtc::AudioCodecSpec> specs;
  AudioEncoderOpusStereo::AppendSupportedEncoders(&specs);
  // The list compared with is known not to be empty, so equal sizes also guarantee that the loop
  // below checks at least one entry.
  ASSERT_EQ(specs.size(), own.size());
  for (const auto& spec : specs) {
    EXPECT_EQ(spec.format.name, "opus");
    EXPECT_EQ(spec.format.clockrate_hz, 48000);
    EXPECT_EQ(spec.format.num_channels, 2u);
    EXPECT_EQ(spec.format.parameters.at("stereo"), "1");
    EXPECT_EQ(spec.format.parameters.at("sprop-stereo"), "1");
    EXPECT_EQ(spec.format.parameters.at("minptime"), "10");
    EXPECT_EQ(spec.format.parameters.at("useinbandfec"), "1");
    EXPECT_EQ(spec.info.num_channels, 2u);
  }

  // Whatever the peer says about stereo, the encoder sends two channels;
  // what is not Opus gives nothing.
  for (const char* stereo : {"0", "1"}) {
    SCOPED_TRACE(std::string("stereo=") + stereo);
    auto config = AudioEncoderOpusStereo::SdpToConfig(
        webrtc::SdpAudioFormat("opus", 48000, 2, {{"stereo", stereo}}));
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->num_channels, 2u);
    // The 10 ms frame is what makes both packet counts below come out as one: the encoder is fed
    // 10 ms at a time and has no second block to wait for.
    EXPECT_EQ(config->frame_size_ms, 10);
    EXPECT_EQ(AudioEncoderOpusStereo::QueryAudioEncoder(*config).num_channels, 2u);
    LogCapture log;
    auto encoder = AudioEncoderOpusStereo::MakeAudioEncoder(*config, 111);
    EXPECT_TRUE(log.Has("Create audio encoder"));
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->NumChannels(), 2u);
    // One 10 ms block of sound makes a packet.
    EXPECT_EQ(encoder->Num10MsFramesInNextPacket(), 1u);
    EXPECT_EQ(encoder->Max10MsFramesInAPacket(), 1u);
  }
  EXPECT_FALSE(AudioEncoderOpusStereo::SdpToConfig(webrtc::SdpAudioFormat("G722", 8000, 1)));
}

// Two different low noises, one a channel, through the encoder and WebRTC's
// Opus decoder: each channel comes out on its own side, as late as the
// codec's 2.5 ms look-ahead (WebRTC's own encoder: 6.5 ms).
TEST(AudioEncoderOpusStereoTest, EachChannelComesOutOnItsSideAfterTheShortLookahead) {
  constexpr int kRate = 48000;
  // 480 frames, which is 960 interleaved samples in stereo; 50 such blocks make half a second.
  constexpr size_t kBlock = kRate / 100;
  constexpr size_t kBlocks = 50;
  const auto config =
      AudioEncoderOpusStereo::SdpToConfig(webrtc::SdpAudioFormat("opus", 48000, 2, {}));
  ASSERT_TRUE(config.has_value());
  auto encoder = AudioEncoderOpusStereo::MakeAudioEncoder(*config, 111);
  ASSERT_NE(encoder, nullptr);
  // The format has no "stereo" parameter, so this also relies on its absence meaning two channels.
  auto decoder = AudioDecoderOpusStereo::MakeAudioDecoder(
      *AudioDecoderOpusStereo::SdpToConfig(webrtc::SdpAudioFormat("opus", 48000, 2, {})));
  ASSERT_NE(decoder, nullptr);

  // Noise with most of its power low, where the codec keeps the waveform.
  std::vector<int16_t> in(kBlock * kBlocks * 2);
  // A fixed seed gives the same samples on every run, so the thresholds below always judge the
  // same signal.
  uint32_t seed = 12345;
  double level[2] = {0, 0};
  for (size_t i = 0; i < in.size(); ++i) {
    // A linear congruential generator. Its low bits repeat after short periods, so bits 16 to 30
    // are used; they give 0 to 32767, and subtracting 16384 centres that around zero.
    seed = seed * 1103515245u + 12345u;
    // Samples are interleaved, so even indexes belong to channel 0 and odd ones to channel 1. Each
    // channel keeps its own filter state and takes every other random number, which makes the two
    // noises differ.
    double& y = level[i % 2];
    // A one-pole low-pass filter. Each step adds at most 16384 * 0.06 = 983 in size, so the level
    // is bounded by about 983 / 0.03 = 32768; the clamp below keeps the rare extreme within
    // int16_t.
    y = 0.97 * y + (static_cast<double>((seed >> 16) & 0x7fff) - 16384) * 0.06;
    in[i] = static_cast<int16_t>(std::clamp(y, -32000.0, 32000.0));
  }
  std::vector<int16_t> out;
  for (size_t b = 0; b < kBlocks; ++b) {
    rtc::Buffer packet;
    // The timestamp counts frames per channel, so it advances by 480 a block, while the view
    // covers 960 samples.
    const auto info = encoder->Encode(
        static_cast<uint32_t>(b * kBlock),
        rtc::ArrayView<const int16_t>(in.data() + b * kBlock * 2, kBlock * 2), &packet);
    // Each call has to yield a packet at once. With frames longer than 10 ms, the first calls
    // would only buffer and return zero bytes.
    ASSERT_GT(info.encoded_bytes, 0u) << "block " << b;
    // Room for six blocks, though one is expected. Decode takes the room in bytes but returns
    // samples counted over both channels, hence the 960 checked below.
    std::vector<int16_t> decoded(kBlock * 2 * 6);
    webrtc::AudioDecoder::SpeechType type;
    const int n = decoder->Decode(packet.data(), packet.size(), kRate,
                                  decoded.size() * sizeof(int16_t), decoded.data(), &type);
    ASSERT_EQ(n, static_cast<int>(kBlock * 2));
    // Only the decoded samples are kept, not the spare room, so input and output stay aligned and
    // the delay can be measured by index.
    out.insert(out.end(), decoded.begin(), decoded.begin() + n);
  }
  // The normalised correlation of output channel `oc` with input channel
  // `ic` delayed by `lag` frames, over the second half.
  const auto correlation = [&](size_t oc, size_t ic, size_t lag) {
    double xy = 0, xx = 0, yy = 0;
    // t counts frames: from 48000 / 4 = 12000 up to 24000. Starting halfway skips the codec's
    // settling time and keeps t - lag from going below zero, as the lags tried stay under 480.
    for (size_t t = in.size() / 4; t < in.size() / 2; ++t) {
      const double x = in[2 * (t - lag) + ic], y = out[2 * t + oc];
      xy += x * y;
      xx += x * x;
      yy += y * y;
    }
    // Dividing by both energies cancels a change in volume, so 1 means the same waveform. The
    // small term avoids a division by zero when a channel is silent.
    return xy / std::sqrt(xx * yy + 1e-9);
  };
  for (size_t channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel);
    size_t best = 0;
    // Tries delays of up to 479 frames, just under 10 ms. The strict comparison keeps the shortest
    // delay on a tie.
    for (size_t lag = 1; lag < 480; ++lag) {
      if (correlation(channel, channel, lag) > correlation(channel, channel, best)) best = lag;
    }
    // 120 frames at 48000 Hz are 2.5 ms; a look-ahead of 6.5 ms would show up as 312 and fail.
    EXPECT_LE(best, 120u) << "frames of delay";
    EXPECT_GT(correlation(channel, channel, best), 0.8);
    // The absolute value also catches the other channel leaking in with its sign inverted.
    EXPECT_LT(std::abs(correlation(channel, 1 - channel, best)), 0.2) << "channels mixed";
  }
}

// The "a=fmtp" parameters of the Opus payload type in an SDP text.
std::string OpusFmtp(const std::string& sdp) {
  // Works back from the codec name to the payload type. In "a=rtpmap:111 opus/48000/2" the match
  // starts at the blank after 111, the backward search finds the start of that line, and skipping
  // the 9 characters of "a=rtpmap:" leaves "111".
  const size_t rtpmap = sdp.find(" opus/48000/2");
  if (rtpmap == std::string::npos) return "";
  const size_t colon = sdp.rfind("a=rtpmap:", rtpmap);
  const std::string pt = sdp.substr(colon + 9, rtpmap - colon - 9);
  // The blank after the number keeps payload type 11 from matching the line of 111.
  const size_t fmtp = sdp.find("a=fmtp:" + pt + " ");
  if (fmtp == std::string::npos) return "";
  const size_t end = sdp.find_first_of("\r\n", fmtp);
  return sdp.substr(fmtp, end - fmtp);
}

TEST(OpusStereoSessionTest, OfferAndAnswerCarryStereoAndTheSenderSendsTwoChannels) {
  remoting::testing::LoopbackPair pair;
  pair.viewer.StartHandshake();
  pair.host.StartOffer();
  // Once the host is connected, offer and answer have both been exchanged, so the sent messages
  // can be read without further waiting.
  ASSERT_TRUE(pair.host.WaitConnected());
  // If several were sent, the last one counts. If one was never sent, its text holds no stereo
  // parameters and the checks below fail.
  std::string offer, answer;
  for (const auto& m : pair.host.channel().Sent()) {
    if (m.has_offer()) offer = m.offer().description();
  }
  for (const auto& m : pair.viewer.channel().Sent()) {
    if (m.has_answer()) answer = m.answer().description();
  }
  for (const std::string& sdp : {offer, answer}) {
    const std::string fmtp = OpusFmtp(sdp);
    EXPECT_NE(fmtp.find("stereo=1"), std::string::npos) << fmtp;
    EXPECT_NE(fmtp.find("sprop-stereo=1"), std::string::npos) << fmtp << (sdp == offer ? " (offer)" : " (answer)");
  }
  for (const auto& sender : pair.host.pc()->GetSenders()) {
    if (sender->media_type() != cricket::MEDIA_TYPE_AUDIO) continue;
    const auto codecs = sender->GetParameters().codecs;
    ASSERT_FALSE(codecs.empty());
    EXPECT_EQ(codecs[0].name, "opus");
    EXPECT_EQ(codecs[0].num_channels, 2);
  }
}

// Hands the outcome of an asynchronous call to a waiting thread. A failure carries WebRTC's
// message, so a failed comparison prints the reason. The promise can be set only once, so each
// call needs a new observer.
class SetDescriptionObserver : public webrtc::SetSessionDescriptionObserver {
 public:
  void OnSuccess() override { result.set_value(""); }
  void OnFailure(webrtc::RTCError error) override { result.set_value(error.message()); }
  std::promise<std::string> result;
};

class CreateDescriptionObserver : public webrtc::CreateSessionDescriptionObserver {
 public:
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    std::string sdp;
    desc->ToString(&sdp);
    // The callback receives ownership of the description, so it is freed here once its text has
    // been copied.
    delete desc;
    result.set_value(sdp);
  }
  void OnFailure(webrtc::RTCError error) override { result.set_value(""); }
  std::promise<std::string> result;
};

// Implements just the callbacks that PeerConnectionObserver leaves pure virtual. Ignoring the ICE
// candidates is enough because the test using it ends with the negotiation and does not wait for a
// connection.
class NoopObserver : public webrtc::PeerConnectionObserver {
 public:
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  void OnIceCandidate(const webrtc::IceCandidateInterface*) override {}
};

// Makes the asynchronous call synchronous by blocking until the observer is told the outcome. It
// must not run on the peer connection's signaling thread: the callback arrives there and could not
// run while that thread waits.
std::string SetDescription(webrtc::PeerConnectionInterface* pc, webrtc::SdpType type,
                           const std::string& sdp, bool local) {
  auto observer = rtc::make_ref_counted<SetDescriptionObserver>();
  auto future = observer->result.get_future();
  auto desc = webrtc::CreateSessionDescription(type, sdp);
  // Returns early because without a description no call is made, no callback follows, and waiting
  // on the future would never end.
  if (!desc) return "unparsable description";
  if (local) {
    // The peer connection takes ownership of the raw description pointer, hence the release.
    pc->SetLocalDescription(observer.get(), desc.release());
  } else {
    pc->SetRemoteDescription(observer.get(), desc.release());
  }
  return future.get();
}

// A peer built from WebRTC's stock Opus traits, which answer mono unless
// told otherwise, still agrees on Opus with the host's stereo offer.
TEST(OpusStereoSessionTest, MonoOnlyPeerNegotiates) {
  remoting::testing::TestPeer host(true);
  host.StartOffer();
  // The offer is created asynchronously, so the sent messages are polled until it appears.
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& m : host.channel().Sent()) {
      if (m.has_offer()) return true;
    }
    return false;
  }));
  std::string offer;
  for (const auto& m : host.channel().Sent()) {
    if (m.has_offer()) offer = m.offer().description();
  }

  // Declared before the factory and the peer connection, and so destroyed after them: both use
  // this thread until they are released.
  auto signaling = CreateSignalingThread();
  ASSERT_NE(signaling, nullptr);
  webrtc::PeerConnectionFactoryDependencies deps;
  deps.signaling_thread = signaling.get();
  deps.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory();
  deps.call_factory = webrtc::CreateCallFactory();
  cricket::MediaEngineDependencies engine;
  // A plain pointer to an object that deps owns. It has to be taken before deps is moved from; the
  // object itself lives on inside the new factory.
  engine.task_queue_factory = deps.task_queue_factory.get();
  // Stands in for sound hardware: there is no capturer, and whatever would be played is discarded.
  engine.adm = webrtc::TestAudioDeviceModule::Create(
      deps.task_queue_factory.get(), nullptr,
      webrtc::TestAudioDeviceModule::CreateDiscardRenderer(48000, 1));
  engine.audio_encoder_factory = webrtc::CreateAudioEncoderFactory<webrtc::AudioEncoderOpus>();
  engine.audio_decoder_factory = webrtc::CreateAudioDecoderFactory<webrtc::AudioDecoderOpus>();
  engine.video_decoder_factory = remoting::testing::CreatePassthroughDecoderFactory();
  deps.media_engine = cricket::CreateMediaEngine(std::move(engine));
  auto factory = webrtc::CreateModularPeerConnectionFactory(std::move(deps));
  ASSERT_NE(factory, nullptr);
  // Has to outlive the peer connection, which keeps only a plain pointer to it.
  NoopObserver observer;
  auto mono = CreatePeerConnection(factory.get(), CreateRTCConfiguration(StunServerUri()),
                                   &observer);
  ASSERT_NE(mono, nullptr);

  // The order is fixed by the offer and answer exchange: the offer must be applied before an
  // answer can be created, and the answer then goes to this peer as its local and to the host as
  // its remote description.
  EXPECT_EQ(SetDescription(mono.get(), webrtc::SdpType::kOffer, offer, false), "");
  auto create = rtc::make_ref_counted<CreateDescriptionObserver>();
  auto created = create->result.get_future();
  mono->CreateAnswer(create.get(), webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());
  const std::string answer = created.get();
  ASSERT_FALSE(answer.empty());
  // The text searched for is also the tail of "sprop-stereo=1", so this rules out both parameters
  // in the answer.
  EXPECT_EQ(OpusFmtp(answer).find("stereo=1"), std::string::npos) << OpusFmtp(answer);
  EXPECT_EQ(SetDescription(mono.get(), webrtc::SdpType::kAnswer, answer, true), "");
  EXPECT_EQ(SetDescription(host.pc(), webrtc::SdpType::kAnswer, answer, false), "");

  // With the answer applied, the host's senders list the negotiated codecs; Opus must still come
  // first although the answer did not ask for stereo.
  for (const auto& sender : host.pc()->GetSenders()) {
    if (sender->media_type() != cricket::MEDIA_TYPE_AUDIO) continue;
    const auto codecs = sender->GetParameters().codecs;
    ASSERT_FALSE(codecs.empty());
    EXPECT_EQ(codecs[0].name, "opus");
  }
  // Closed and released before the factory, and both before the observer and the signaling thread
  // go out of scope.
  mono->Close();
  mono = nullptr;
  factory = nullptr;
}

}  // namespace
}  // namespace remoting
