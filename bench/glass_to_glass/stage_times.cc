#include "bench/glass_to_glass/stage_times.h"

#include <SDL.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <memory>
#include <vector>

#include "bench/glass_to_glass/screen_io.h"
#include "platform/window_x11/window.h"
#include "platform/screen_capture/pixel_converter.h"
#include "remoting/src/remoting_impl/video_capture/video_capture_sck.h"
#include "remoting/src/remoting_impl/video_decoders/video_decoder_videotoolbox.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"
#include "remoting/src/remoting_impl/video_renderers/video_renderer_metal.h"

namespace g2g {
namespace {

constexpr int kFrames = 180;
constexpr uint32_t kKbps = 20000, kFps = 60;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Print(const std::string& name, double value, const char* unit) {
  std::printf("stage_%s %.3f %s\n", name.c_str(), value, unit);
  std::fflush(stdout);
}

void PrintPercentiles(const std::string& name, const std::vector<double>& v, const char* unit) {
  Print(name + "_p50", Percentile(v, 0.5), unit);
  Print(name + "_p99", Percentile(v, 0.99), unit);
}

// The session view's layer follows the view's bounds.
class BenchView : public window_x11::View {
 public:
  void Layout() override {
    window_x11::OpenGLLayer* gl = layer();
    if (!gl) return;
    gl->set_frame(bounds());
    gl->set_drawable_size(bounds().size);
  }
};

struct Viewer {
  std::unique_ptr<window_x11::Window> window;
  std::shared_ptr<BenchView> view;
  std::unique_ptr<remoting::VideoRendererMetal> renderer;
};

std::unique_ptr<Viewer> OpenViewer() {
  auto v = std::make_unique<Viewer>();
  v->window = std::make_unique<window_x11::Window>(window_x11::Rect{{0, 0}, {kWidth, kHeight}},
                                               window_x11::kWindowStyleTitled,
                                               window_x11::BackingStoreType::kBuffered, false);
  v->view = std::make_shared<BenchView>();
  v->view->SetWantsLayer(true);
  v->window->SetContentView(v->view);
  v->window->SetTitle("stage times");
  v->window->MakeKeyAndOrderFront();
  SDL_PumpEvents();
  v->renderer = std::make_unique<remoting::VideoRendererMetal>();
  if (!v->view->layer() || !v->renderer->Init(v->view.get())) return nullptr;
  return v;
}

}  // namespace

void PrintStageTimes(const std::string& host_display, const std::string& viewer_display) {
  spdlog::set_level(spdlog::level::warn);
  // The window and the capture find their displays in $DISPLAY. It is set
  // while no other thread of this process runs (a thread reading the
  // environment while it changes reads freed memory): first for the window,
  // then for the capture; the painter starts after both.
  setenv("DISPLAY", viewer_display.c_str(), 1);
  auto viewer = OpenViewer();
  if (!viewer) std::fprintf(stderr, "stage times: no viewer window\n");
  setenv("DISPLAY", host_display.c_str(), 1);
  Painter painter(host_display, Picture::kFullMotion);
  remoting::VideoCaptureSCK capture(nullptr);
  video_buffers::PixelBuffer* image = nullptr;
  for (int i = 0; i < 100 && capture.Capture(&image) != 0; ++i) {
  }

  // The BGRA to NV12 conversion alone, on a full-motion-like picture, with
  // the capture's threads: the part of the read-to-encoder time that is
  // not hand-over.
  {
    const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4);
    screen_capture::PixelConverter converter(kWidth, kHeight, kWidth, kHeight, threads);
    video_buffers::PixelBufferPool pool(kWidth, kHeight, video_buffers::PixelFormat::kNV12);
    std::vector<uint32_t> bgrx(static_cast<size_t>(kWidth) * kHeight);
    uint32_t seed = 1;
    for (uint32_t& px : bgrx) px = (seed = seed * 1664525u + 1013904223u) >> 8;
    std::vector<double> convert_ms;
    auto buffer = pool.CreatePixelBuffer();
    for (int i = 0; i < 60; ++i) {
      const auto t0 = Clock::now();
      converter.Convert(reinterpret_cast<const uint8_t*>(bgrx.data()), kWidth * 4, buffer.get());
      convert_ms.push_back(Ms(Clock::now() - t0));
    }
    PrintPercentiles("convert_ms", convert_ms, "ms");
  }

  struct CodecCase {
    VideoCodecType type;
    const char* name;
  };
  for (const CodecCase& c : {CodecCase{VideoCodecType::kH265, "h265"},
                             CodecCase{VideoCodecType::kH264, "h264"}}) {
    VideoEncoderVideoToolbox encoder(std::chrono::milliseconds(2000));
    VideoDecoderVideoToolbox decoder;
    if (!encoder.Init(c.type) || !decoder.Init(c.type, nullptr)) continue;
    std::vector<double> capture_ms, age_ms, encode_ms, decode_ms, draw_ms, redraw_ms, kbytes;
    capture.SetMaxFpsDuration(1000 / kFps);
    for (int i = 0; i < kFrames; ++i) {
      // The whole capture call: its frame-interval pause (what is left of
      // it after the previous frame's work), the grab and the hand-over.
      const auto t0 = Clock::now();
      if (capture.Capture(&image) != 0) continue;
      const auto t1 = Clock::now();
      capture_ms.push_back(Ms(t1 - t0));
      age_ms.push_back(Ms(t1 - capture.handed_out_capture_time()));
      if (i == 1) encoder.SetRates(kKbps, kFps);  // a session exists after the first frame
      uint8_t* data = nullptr;
      size_t size = 0;
      uint32_t qp = 0;
      if (encoder.Encode(image, i == 0, &data, &size, &qp) != VideoEncoderInterface::kEncoded) {
        continue;
      }
      const auto t2 = Clock::now();
      std::vector<uint8_t> au(data, data + size);
      encoder.ReleaseFrame();
      if (i > 0) {
        encode_ms.push_back(Ms(t2 - t1));
        kbytes.push_back(size / 1000.0);
      }
      const auto t3 = Clock::now();
      auto picture = decoder.Decode(au.data(), au.size(), i == 0 ? kWidth : 0, i == 0 ? kHeight : 0);
      const auto t4 = Clock::now();
      if (!picture) continue;
      decode_ms.push_back(Ms(t4 - t3));
      if (!viewer) continue;
      viewer->renderer->Draw(picture.get());
      const auto t5 = Clock::now();
      viewer->renderer->DrawOnMain();
      const auto t6 = Clock::now();
      viewer->renderer->DrawOnMain();  // the overlay's redraw, no new picture
      const auto t7 = Clock::now();
      draw_ms.push_back(Ms(t6 - t5));
      redraw_ms.push_back(Ms(t7 - t6));
      SDL_PumpEvents();
    }
    const std::string p = c.name;
    PrintPercentiles(p + "_capture_call_ms", capture_ms, "ms");
    // From the screen read to the encoder holding the picture: conversion
    // and hand-over.
    PrintPercentiles(p + "_capture_read_to_encoder_ms", age_ms, "ms");
    PrintPercentiles(p + "_encode_ms", encode_ms, "ms");
    PrintPercentiles(p + "_frame_kb", kbytes, "kB");
    PrintPercentiles(p + "_decode_ms", decode_ms, "ms");
    if (!draw_ms.empty()) {
      PrintPercentiles(p + "_draw_new_picture_ms", draw_ms, "ms");
      PrintPercentiles(p + "_redraw_same_picture_ms", redraw_ms, "ms");
    }
  }
  if (viewer) viewer->window->Close();
  capture.Release();
}

}  // namespace g2g
