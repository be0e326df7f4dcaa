// The viewer's work on each picture of a full-motion 1920x1080 H.264 stream
// (x264 at 20 Mbit/s, encoded first and not timed): the decode through the
// viewer's decoder, and the software drawing path's conversion of the
// decoded picture into a BGRA image, at its own size (a 1080p window) and
// scaled into 1280x720. Each figure is the wall time per picture (p50) and
// the process's CPU time per picture (all its threads), which a busy
// machine changes less. Prints "<name> <value> <unit>" lines.
// Beside them, the overlay rasterised on the CPU (windows drawn without
// OpenGL), whole, for a menu covering most of a 1280x720 window: the cost
// of each overlay frame that changes there.
// `BENCH_VIEWER_PICTURES=<n>` sets the number of pictures (120), for a run
// under callgrind.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "imgui.h"
#include "platform/gl_renderer/imgui_cpu_raster.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"
#include "remoting/src/remoting_impl/video_renderers/picture_scaler.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr uint32_t kKbps = 20000, kFps = 60;

using Clock = std::chrono::steady_clock;

double CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void Print(const std::string& name, double value, const char* unit) {
  std::printf("%s %.3f %s\n", name.c_str(), value, unit);
  std::fflush(stdout);
}

// A busy texture scrolling a few pixels a picture, with a patch of noise.
video_buffers::PixelBufferRef FullMotion(int frame) {
  auto pb = video_buffers::PixelBufferRef::Adopt(
      video_buffers::PixelBuffer::Create(kWidth, kHeight, video_buffers::PixelFormat::kNV12));
  uint8_t* y = pb->GetBaseAddressOfPlane(0);
  const size_t ys = pb->GetBytesPerRowOfPlane(0);
  uint32_t seed = static_cast<uint32_t>(frame) * 2654435761u + 1;
  for (int r = 0; r < kHeight; ++r) {
    for (int c = 0; c < kWidth; ++c) {
      uint8_t v = static_cast<uint8_t>(30 + (((c + frame * 3) * 7) ^ ((r + frame * 2) * 13)) % 180);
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

// The overlay's heaviest frame: a menu over most of the window, text and
// buttons, rasterised whole each time (wall time, p50).
double OverlayRasteriseMs() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1280, 720);
  io.DeltaTime = 1.0f / 60;
  unsigned char* font = nullptr;
  int fw = 0, fh = 0;
  io.Fonts->GetTexDataAsRGBA32(&font, &fw, &fh);
  static char font_id;
  io.Fonts->SetTexID(&font_id);
  std::vector<uint8_t> pixels(size_t(1280) * 720 * 4);
  const gl_renderer::PixelBox all{0, 0, 1280, 720};
  std::vector<double> ms;
  for (int frame = 0; frame < 40; ++frame) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(140, 80));
    ImGui::SetNextWindowSize(ImVec2(1000, 560));
    ImGui::Begin("Menu", nullptr, ImGuiWindowFlags_NoSavedSettings);
    for (int i = 0; i < 24; ++i) {
      ImGui::Text("Setting %d: the value of this line and a little more text", i);
      ImGui::SameLine();
      ImGui::Button("Change");
    }
    ImGui::End();
    ImGui::Render();
    std::fill(pixels.begin(), pixels.end(), 0);
    const auto t0 = Clock::now();
    gl_renderer::RasteriseDrawData(ImGui::GetDrawData(), &font_id,
                                   gl_renderer::CpuTexture{font, fw, fh}, pixels.data(),
                                   size_t(1280) * 4, all);
    if (frame >= 5) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  ImGui::DestroyContext();
  return Percentile(ms, 0.5);
}

}  // namespace

int main() {
  const char* count = std::getenv("BENCH_VIEWER_PICTURES");
  const int pictures = count ? std::max(2, std::atoi(count)) : 120;
  {
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("model name", 0) == 0) {
        std::printf("# cpu_model %s\n", line.substr(line.find(':') + 2).c_str());
        break;
      }
    }
  }

  VideoEncoderVideoToolbox encoder(std::chrono::milliseconds(10000));
  if (!encoder.Init(VideoCodecType::kH264)) return 1;
  std::vector<std::vector<uint8_t>> stream;
  for (int i = 0; i < pictures; ++i) {
    if (i == 1) encoder.SetRates(kKbps, kFps);
    const auto pic = FullMotion(i % 8);
    uint8_t* data = nullptr;
    size_t size = 0;
    uint32_t qp = 0;
    if (encoder.Encode(pic.get(), i == 0, &data, &size, &qp) != VideoEncoderInterface::kEncoded) {
      continue;
    }
    stream.emplace_back(data, data + size);
    encoder.ReleaseFrame();
  }

  // The renderer's scaler, with the renderer's threads.
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4);
  remoting::PictureScaler scaler(threads);
  std::vector<uint8_t> image(size_t(kWidth) * kHeight * 4);
  constexpr int kScaledW = 1280, kScaledH = 720;

  VideoDecoderVideoToolbox decoder;
  if (!decoder.Init(VideoCodecType::kH264, nullptr)) return 1;
  std::vector<double> decode_ms, convert_ms, scaled_ms;
  double decode_cpu = 0, convert_cpu = 0, scaled_cpu = 0;
  for (size_t i = 0; i < stream.size(); ++i) {
    const double c0 = CpuMs();
    const auto t0 = Clock::now();
    auto picture = decoder.Decode(stream[i].data(), stream[i].size(), i == 0 ? kWidth : 0,
                                  i == 0 ? kHeight : 0);
    const auto t1 = Clock::now();
    const double c1 = CpuMs();
    if (!picture) continue;
    auto* buffer = static_cast<video_buffers::PixelBuffer*>(picture->GetResource());
    scaler.Convert(buffer, image.data(), size_t(kWidth) * 4, kWidth, kHeight);
    const auto t2 = Clock::now();
    const double c2 = CpuMs();
    scaler.Convert(buffer, image.data(), size_t(kWidth) * 4, kScaledW, kScaledH);
    const auto t3 = Clock::now();
    const double c3 = CpuMs();
    if (i == 0) continue;  // the key picture and the first set-ups
    decode_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    convert_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    scaled_ms.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
    decode_cpu += c1 - c0;
    convert_cpu += c2 - c1;
    scaled_cpu += c3 - c2;
  }
  const double n = std::max<size_t>(decode_ms.size(), 1);
  Print("viewer_pictures", decode_ms.size(), "count");
  Print("viewer_decode_1080p_ms_p50", Percentile(decode_ms, 0.5), "ms");
  Print("viewer_decode_1080p_cpu_ms", decode_cpu / n, "ms");
  Print("viewer_convert_1080p_ms_p50", Percentile(convert_ms, 0.5), "ms");
  Print("viewer_convert_1080p_cpu_ms", convert_cpu / n, "ms");
  Print("viewer_convert_into_720p_ms_p50", Percentile(scaled_ms, 0.5), "ms");
  Print("viewer_convert_into_720p_cpu_ms", scaled_cpu / n, "ms");
  Print("viewer_overlay_cpu_raster_menu_720p_ms_p50", OverlayRasteriseMs(), "ms");
  return 0;
}
