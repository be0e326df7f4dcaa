#include "remoting/src/remoting_impl/webrtc/peer_connection_factory.h"

#include <spdlog/spdlog.h>

#include <cstdlib>

#include "api/audio_codecs/audio_decoder_factory_template.h"
#include "api/audio_codecs/audio_encoder_factory_template.h"
#include "api/call/call_factory_interface.h"
#include "api/create_peerconnection_factory.h"
#include "api/rtc_event_log/rtc_event_log_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "media/engine/webrtc_media_engine.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "api/video_codecs/video_encoder_factory.h"
#include "api/video_codecs/video_decoder.h"
#include "modules/video_coding/include/video_error_codes.h"
#include "remoting/src/remoting_impl/video_formats/video_formats.h"
#include "modules/audio_device/include/test_audio_device.h"
#include "remoting/src/remoting_impl/audio_capture/audio_capture_device_module_osx.h"
#include "remoting/src/remoting_impl/audio_capture/audio_playout_device_module.h"
#include "remoting/src/remoting_impl/audio_decoders/audio_decoder_opus_stereo.h"
#include "remoting/src/remoting_impl/audio_encoders/audio_encoder_opus_stereo.h"
#include "remoting/src/remoting_impl/webrtc/audio_jitter_buffer.h"
#include "remoting/src/remoting_impl/webrtc/bandwidth_estimate_log.h"
#include "remoting/src/remoting_impl/webrtc/bandwidth_estimate.h"
#include "remoting/src/remoting_impl/webrtc/field_trials.h"
#include "remoting/src/remoting_impl/webrtc/link_fec_controller.h"
#include "remoting/src/remoting_impl/webrtc/srtp_crypto.h"
#include "remoting/src/remoting_impl/webrtc/time_shared_task_queues.h"

namespace remoting {

namespace {

constexpr int kAudioSampleRateHz = 48000;
constexpr int kAudioChannels = 2;
constexpr int kScreencastMinBitrateBps = 3000000;

// Task queues of the test audio devices; lives as long as the process since
// a device may outlive any one factory.
webrtc::TaskQueueFactory* AudioDeviceTaskQueueFactory() {
  static webrtc::TaskQueueFactory* factory = webrtc::CreateDefaultTaskQueueFactory().release();
  return factory;
}

}  // namespace

std::string StunServerUri() {
  const char* value = std::getenv("VELMORA_STUN_URI");
  if (value && *value) return value;
  return kDefaultStunServerUri;
}

bool AllowLoopbackIce() {
  const char* value = std::getenv("VELMORA_ALLOW_LOOPBACK_ICE");
  return value && *value && std::string(value) != "0";
}

std::unique_ptr<rtc::Thread> CreateSignalingThread() {
  auto thread = rtc::Thread::CreateWithSocketServer();
  thread->SetName("signaling_thread", nullptr);
  if (!thread->Start()) {
    spdlog::error("Signaling thread start failed");
    return nullptr;
  }
  return thread;
}

rtc::scoped_refptr<webrtc::AudioDeviceModule> CreateDefaultAudioDeviceModule(bool is_host) {
  // The host's sound comes from the capture, not from a device.
  if (is_host) return rtc::make_ref_counted<AudioCaptureDeviceModuleOSX>();
  return webrtc::TestAudioDeviceModule::Create(
      AudioDeviceTaskQueueFactory(), nullptr,
      webrtc::TestAudioDeviceModule::CreateDiscardRenderer(kAudioSampleRateHz, kAudioChannels));
}

namespace {

// The encoder side of a role that only receives video: it lists the formats
// that the role decodes and never makes an encoder. WebRTC's video channel
// takes the RTCP feedback of its receive streams (transport-wide congestion
// feedback above all) from its send codec, which it picks among the remote
// formats that the local encoder factory lists; with no format listed there
// is no send codec, and the viewer would never send the feedback that the
// host's bandwidth estimate and probes depend on.
class ReceiveOnlyVideoEncoders : public webrtc::VideoEncoderFactory {
 public:
  explicit ReceiveOnlyVideoEncoders(std::vector<webrtc::SdpVideoFormat> formats)
      : formats_(std::move(formats)) {}
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return formats_; }
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat&) override {
    return nullptr;
  }

 private:
  const std::vector<webrtc::SdpVideoFormat> formats_;
};

// Accepts the host's H.265 and H.264 video and discards it, for a build
// without a video decoder: the video engine cannot refuse a received video
// track without aborting.
class DiscardingVideoDecoder : public webrtc::VideoDecoder {
 public:
  bool Configure(const Settings&) override { return true; }
  int32_t Decode(const webrtc::EncodedImage&, bool, int64_t) override { return WEBRTC_VIDEO_CODEC_OK; }
  int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback*) override {
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override { return WEBRTC_VIDEO_CODEC_OK; }
};

class NoVideoDecoders : public webrtc::VideoDecoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override {
    VideoFormats formats;
    formats.Add(VideoCodecType::kH265);
    formats.Add(VideoCodecType::kH264);
    return formats.GetSupportedFormats();
  }
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(const webrtc::SdpVideoFormat&) override {
    return std::make_unique<DiscardingVideoDecoder>();
  }
};

}  // namespace

rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> CreatePCFactory(
    rtc::Thread* signaling_thread, bool is_host, PeerConnectionFactoryMedia media) {
  if (!signaling_thread) {
    spdlog::error("Peer connection factory creation failed: no signaling thread");
    return nullptr;
  }

  KeepSrtpCryptoLoaded();
  webrtc::PeerConnectionFactoryDependencies deps;
  deps.signaling_thread = signaling_thread;
  deps.task_queue_factory = CreateTimeSharedTaskQueueFactory();
  deps.trials = CreateFieldTrials();
  deps.call_factory = webrtc::CreateCallFactory();
  // The host logs its bandwidth estimate as it moves; the viewer sends no
  // video, so its estimate says nothing.
  if (is_host) {
    deps.event_log_factory =
        std::make_unique<BandwidthEstimateEventLogFactory>(deps.task_queue_factory.get());
    // No error protection while the link cannot carry the encodings'
    // minimum (link_fec_controller.h).
    deps.fec_controller_factory = std::make_unique<LinkFecControllerFactory>(
        [] { return HostBandwidthEstimate::Latest(); }, kEncodingsMinBitrateBps);
  } else {
    deps.event_log_factory =
        std::make_unique<webrtc::RtcEventLogFactory>(deps.task_queue_factory.get());
    // The viewer plays the host's sound as soon as the link allows; its own
    // playout runs earlier when the jitter buffer finds it may.
    auto* playout = dynamic_cast<AudioPlayoutDeviceModule*>(media.audio_device.get());
    deps.neteq_factory =
        CreateLowDelayNetEqFactory(playout ? playout->playout_advance() : nullptr);
  }

  cricket::MediaEngineDependencies engine;
  engine.task_queue_factory = deps.task_queue_factory.get();
  engine.adm = media.audio_device ? media.audio_device : CreateDefaultAudioDeviceModule(is_host);
  engine.audio_encoder_factory = webrtc::CreateAudioEncoderFactory<AudioEncoderOpusStereo>();
  engine.audio_decoder_factory = webrtc::CreateAudioDecoderFactory<AudioDecoderOpusStereo>();
  // No audio processing: the host sends system sound, not a microphone.
  engine.audio_processing = nullptr;
  engine.video_encoder_factory = std::move(media.video_encoder_factory);
  engine.video_decoder_factory = std::move(media.video_decoder_factory);
  // The video engine needs both factories. A role without decoders accepts
  // and discards what arrives, so that the engine never aborts on it; a role
  // without encoders lists its decoders' formats (see above) and sends no
  // video.
  if (!engine.video_decoder_factory) engine.video_decoder_factory = std::make_unique<NoVideoDecoders>();
  if (!engine.video_encoder_factory) {
    engine.video_encoder_factory = std::make_unique<ReceiveOnlyVideoEncoders>(
        engine.video_decoder_factory->GetSupportedFormats());
  }
  // The factory owns the trials; the engine only points at them.
  engine.trials = deps.trials.get();
  deps.media_engine = cricket::CreateMediaEngine(std::move(engine));

  auto factory = webrtc::CreateModularPeerConnectionFactory(std::move(deps));
  if (!factory) {
    spdlog::error("Peer connection factory creation failed");
    return nullptr;
  }
  if (AllowLoopbackIce()) {
    webrtc::PeerConnectionFactoryInterface::Options options;
    options.network_ignore_mask = 0;
    factory->SetOptions(options);
  }
  return factory;
}

webrtc::PeerConnectionInterface::RTCConfiguration CreateRTCConfiguration(
    const std::string& stun_server_uri) {
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  webrtc::PeerConnectionInterface::IceServer server;
  server.urls.push_back(stun_server_uri);
  config.servers.push_back(server);
  // 3,000,000 bits per second; this WebRTC takes the value in kbps (the
  // value in bps overflows its bitrate arithmetic and aborts).
  config.screencast_min_bitrate = kScreencastMinBitrateBps / 1000;
  config.audio_jitter_buffer_max_packets = 0;
  config.audio_jitter_buffer_fast_accelerate = true;
  config.media_config.video.enable_prerenderer_smoothing = false;
  config.ice_check_min_interval = 1000;
  config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  config.port_allocator_config.min_port = 0;
  config.port_allocator_config.max_port = 0;
  return config;
}

rtc::scoped_refptr<webrtc::PeerConnectionInterface> CreatePeerConnection(
    webrtc::PeerConnectionFactoryInterface* factory,
    const webrtc::PeerConnectionInterface::RTCConfiguration& config,
    webrtc::PeerConnectionObserver* observer) {
  if (!factory) {
    spdlog::error("Failed to create peer connection: {}", "no peer connection factory");
    return nullptr;
  }
  auto result =
      factory->CreatePeerConnectionOrError(config, webrtc::PeerConnectionDependencies(observer));
  if (!result.ok()) {
    spdlog::error("Failed to create peer connection: {}", result.error().message());
    return nullptr;
  }
  spdlog::info("PeerConnection created successfully");
  return result.MoveValue();
}

}  // namespace remoting
