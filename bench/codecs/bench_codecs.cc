// Per-frame encode and decode times at 1920x1080 for H.264 and H.265 over
// the real backing, the bit rate achieved against the target, and the size
// of the requested key frame, for a desktop being dragged and for full
// motion (every block changes every frame). Prints "<name> <value> <unit>"
// lines; the full-motion ones are named "<codec>_fullmotion_...". The
// full-motion stream is also decoded by the decoder library alone with 1, 2,
// 4 and 8 slice threads.
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <ctime>
#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 60;
constexpr uint32_t kTargetKbps = 8000;

// A scrolling gradient with a moving block, like a desktop being dragged.
video_buffers::PixelBufferRef Picture(int frame) {
  auto pb = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(kWidth, kHeight, video_buffers::PixelFormat::kNV12));
  uint8_t* y = pb->GetBaseAddressOfPlane(0);
  const size_t ys = pb->GetBytesPerRowOfPlane(0);
  const int bx = (frame * 17) % (kWidth - 300), by = (frame * 11) % (kHeight - 300);
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      const bool box = c >= bx && c < bx + 300 && r >= by && r < by + 300;
      y[r * ys + c] = box ? static_cast<uint8_t>(40 + (c ^ r) % 180)
                          : static_cast<uint8_t>(16 + ((c + r + frame * 6) % 200));
    }
  }
  uint8_t* uv = pb->GetBaseAddressOfPlane(1);
  const size_t uvs = pb->GetBytesPerRowOfPlane(1);
  for (int r = 0; r < kHeight / 2; ++r) {
    for (int c = 0; c < kWidth / 2; ++c) {
      uv[r * uvs + 2 * c] = static_cast<uint8_t>(96 + (c + frame) % 64);
      uv[r * uvs + 2 * c + 1] = static_cast<uint8_t>(96 + (r + frame) % 64);
    }
  }
  return pb;
}

// A busy texture scrolling by a few pixels per frame and a patch of fresh
// noise, as in a game or a video.
video_buffers::PixelBufferRef FullMotion(int frame) {
  auto pb = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(kWidth, kHeight, video_buffers::PixelFormat::kNV12));
  uint8_t* y = pb->GetBaseAddressOfPlane(0);
  const size_t ys = pb->GetBytesPerRowOfPlane(0);
  uint32_t seed = static_cast<uint32_t>(frame) * 2654435761u + 1;
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      const int x = c + frame * 3, yy = r + frame * 2;
      uint8_t v = static_cast<uint8_t>(30 + ((x * 7) ^ (yy * 13)) % 180);
      if (c >= 1400 && c < 1720 && r >= 600 && r < 840) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(30 + (seed >> 24) % 180);
      }
      y[r * ys + c] = v;
    }
  }
  uint8_t* uv = pb->GetBaseAddressOfPlane(1);
  const size_t uvs = pb->GetBytesPerRowOfPlane(1);
  for (int r = 0; r < kHeight / 2; ++r) {
    for (int c = 0; c < kWidth / 2; ++c) {
      uv[r * uvs + 2 * c] = static_cast<uint8_t>(96 + ((c + frame * 2) * 5) % 64);
      uv[r * uvs + 2 * c + 1] = static_cast<uint8_t>(96 + ((r + frame) * 3) % 64);
    }
  }
  return pb;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

void Print(const std::string& name, double value, const char* unit) {
  std::printf("%s %.3f %s\n", name.c_str(), value, unit);
}

double CpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The decoder library alone over one stream with 1 to 8 slice threads: what
// each picture takes and what it costs, to show where more threads stop
// paying off.
void DecodeThreads(VideoCodecType type, const std::string& prefix,
                   const std::vector<std::vector<uint8_t>>& stream) {
  for (int threads : {1, 2, 4, 8}) {
    const AVCodec* codec = avcodec_find_decoder(type == VideoCodecType::kH265 ? AV_CODEC_ID_HEVC
                                                                              : AV_CODEC_ID_H264);
    AVCodecContext* ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx) return;
    ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx->thread_type = FF_THREAD_SLICE;
    ctx->thread_count = threads;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<double> wall_ms;
    double cpu = 0;
    if (avcodec_open2(ctx, codec, nullptr) == 0 && packet && frame) {
      for (const auto& au : stream) {
        if (av_new_packet(packet, static_cast<int>(au.size())) < 0) break;
        std::copy(au.begin(), au.end(), packet->data);
        const double c0 = CpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        avcodec_send_packet(ctx, packet);
        const bool got = avcodec_receive_frame(ctx, frame) == 0;
        wall_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                .count());
        cpu += CpuSeconds() - c0;
        av_packet_unref(packet);
        if (got) av_frame_unref(frame);
      }
    }
    const std::string p = prefix + "_decode_" + std::to_string(threads) + "threads";
    Print(p + "_ms_p50", Percentile(wall_ms, 0.5), "ms");
    Print(p + "_cpu_ms", wall_ms.empty() ? 0 : cpu * 1000 / wall_ms.size(), "ms");
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
  }
}

void Run(VideoCodecType type, const std::string& prefix, int frames, bool full_motion) {
  // Software backings may exceed the hardware wait; time what they take.
  VideoEncoderVideoToolbox encoder(std::chrono::milliseconds(10000));
  VideoDecoderVideoToolbox decoder;
  encoder.Init(type);
  decoder.Init(type, nullptr);
  encoder.SetRates(kTargetKbps, kFps);
  std::vector<video_buffers::PixelBufferRef> pictures;
  for (int i = 0; i < 8; ++i) pictures.push_back(full_motion ? FullMotion(i) : Picture(i * 5));

  std::vector<double> encode_ms, decode_ms;
  std::vector<std::vector<uint8_t>> stream;
  size_t total_bytes = 0, key_bytes = 0;
  int decoded = 0, left_out = 0;
  for (int i = 0; i < frames; ++i) {
    const auto& pic = pictures[i % pictures.size()];
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t qp = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const uint8_t result = encoder.Encode(pic.get(), i == 0, &data, &size, &qp);
    const auto t1 = std::chrono::steady_clock::now();
    if (result != VideoEncoderInterface::kEncoded) {
      ++left_out;
      continue;
    }
    encode_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    total_bytes += size;
    if (i == 0) key_bytes = size;
    std::vector<uint8_t> au(data, data + size);
    encoder.ReleaseFrame();
    if (full_motion) stream.push_back(au);
    const auto t2 = std::chrono::steady_clock::now();
    auto picture = decoder.Decode(au.data(), au.size(), i == 0 ? kWidth : 0, i == 0 ? kHeight : 0);
    const auto t3 = std::chrono::steady_clock::now();
    if (picture) {
      ++decoded;
      decode_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    }
  }
  const std::string p = prefix;
  Print(p + "_encode_1080p_ms_p50", Percentile(encode_ms, 0.5), "ms");
  Print(p + "_encode_1080p_ms_p99", Percentile(encode_ms, 0.99), "ms");
  Print(p + "_decode_1080p_ms_p50", Percentile(decode_ms, 0.5), "ms");
  Print(p + "_decode_1080p_ms_p99", Percentile(decode_ms, 0.99), "ms");
  // Over every picture given, the ones left out by the rate control too.
  const double seconds = double(frames) / kFps;
  Print(p + "_bitrate_1080p_kbps", seconds > 0 ? total_bytes * 8 / seconds / 1000 : 0, "kbps");
  Print(p + "_target_1080p_kbps", kTargetKbps, "kbps");
  Print(p + "_keyframe_1080p_bytes", key_bytes, "bytes");
  Print(p + "_frames_decoded", decoded, "frames");
  Print(p + "_frames_left_out", left_out, "frames");
  if (full_motion) DecodeThreads(type, p, stream);
}

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  Run(VideoCodecType::kH264, "h264", 180, false);
  Run(VideoCodecType::kH265, "h265", 90, false);
  Run(VideoCodecType::kH264, "h264_fullmotion", 180, true);
  Run(VideoCodecType::kH265, "h265_fullmotion", 90, true);
  return 0;
}
