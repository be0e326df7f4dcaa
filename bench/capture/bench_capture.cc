// Screen capture at 1920x1080 on a private Xvfb whose screen changes all the
// time: the shared-memory grab plus the NV12 conversion, the same followed
// by an H.264 encode, and the rate at which the host capture hands out new
// pictures. Also the conversion alone with one thread and, when built with
// libyuv, libyuv's BGRA to NV12 conversion (BT.601 only) for comparison.
// Prints "<name> <value> <unit>" lines.
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen_capture/frame_code.h"
#include "platform/screen_capture/pixel_converter.h"
#include "remoting/src/remoting_impl/video_capture/video_capture_sck.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_videotoolbox.h"
#include "tests/support/xvfb/xvfb_fixture.h"

#ifdef VELMORA_BENCH_LIBYUV
#include <libyuv/convert_from_argb.h>
#endif

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080, kSamples = 200;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes the samples by value, so sorting leaves the caller's vector in the order measured. The
// rank is rounded to the nearest index: for 200 samples p 0.5 gives index 100, and p 0.99 gives
// 197.51, cut to 197, the third largest. No samples give 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

void Print(const char* name, double value, const char* unit) {
  std::printf("%s %.3f %s\n", name, value, unit);
}

// Redraws a moving, textured picture with a frame number every few ms.
class Painter {
 public:
  explicit Painter(const std::string& display) : thread_([this, display] { Run(display); }) {}
  ~Painter() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Runs on the painter's own thread with its own X connection, so it shares no Xlib state with
  // the grabber. If the display does not open, the thread ends and the screen simply stays still.
  void Run(const std::string& display) {
    ::Display* dpy = XOpenDisplay(display.c_str());
    if (!dpy) return;
    const Window root = DefaultRootWindow(dpy);
    GC gc = XCreateGC(dpy, root, 0, nullptr);
    for (uint32_t n = 1; !stop_; ++n) {
      // Twelve bands of 90 rows cover the 1080 rows. Each moves 13 pixels a picture and is clipped
      // at the right edge: for n = 1, band 11 starts at 1773 and shows 147 of its 400 pixels.
      for (int band = 0; band < 12; ++band) {
        XSetForeground(dpy, gc, ((n * 7 + band * 40) & 0xFF) << 16 | ((band * 20) & 0xFF) << 8 | (n & 0xFF));
        XFillRectangle(dpy, root, gc, ((n * 13 + band * 160) % kWidth), band * 90, 400, 90);
      }
      // Drawn after the bands, which would otherwise paint over the code.
      for (const auto& c : screen_capture::FrameCodeCells(n, kWidth)) {
        XSetForeground(dpy, gc, c.white ? 0xFFFFFF : 0);
        XFillRectangle(dpy, root, gc, c.x, c.y, c.size, c.size);
      }
      // Waits until the server has drawn everything, so requests cannot pile up; with the sleep
      // after it the rate stays below 250 pictures a second.
      XSync(dpy, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    XFreeGC(dpy, gc);
    XCloseDisplay(dpy);
  }
  // Must stay declared before thread_: members are initialised in this order, and the thread reads
  // the flag as soon as it starts.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The grab the X11 capture makes: one shared-memory read of the screen.
class Grabber {
 public:
  // The screen must be at least kWidth by kHeight, since the server refuses a shared-memory read
  // that reaches beyond it.
  explicit Grabber(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return;
    const int s = DefaultScreen(dpy_);
    image_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, s), DefaultDepth(dpy_, s), ZPixmap, nullptr,
                             &info_, kWidth, kHeight);
    // XShmCreateImage allocates no pixels, so the segment is sized from the row length it worked
    // out, padding included.
    info_.shmid = shmget(IPC_PRIVATE, image_->bytes_per_line * kHeight, IPC_CREAT | 0600);
    info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    // Only marks the segment for removal: it lives while this process is attached, and Linux still
    // lets the server attach by id. The kernel then frees it after the last detach, even if the
    // bench crashes.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    XShmAttach(dpy_, &info_);
    XSync(dpy_, False);
  }
  ~Grabber() {
    if (!dpy_) return;
    XShmDetach(dpy_, &info_);
    shmdt(info_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ && image_; }
  // Overwrites the same segment each time, so data() keeps its address but holds only the latest
  // grab.
  bool Grab() { return XShmGetImage(dpy_, DefaultRootWindow(dpy_), image_, 0, 0, AllPlanes); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(image_->data); }
  size_t stride() const { return image_->bytes_per_line; }

 private:
  ::Display* dpy_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
};

}  // namespace

int main() {
  spdlog::set_level(spdlog::level::warn);
  // Declared first and so destroyed last: the painter and the grabber close their connections
  // while the server still runs.
  velmora::test::XvfbDisplay x;
  if (!x.ok()) {
    std::fprintf(stderr, "Xvfb: %s\n", x.error().c_str());
    return 1;
  }
  // Set before the painter's thread exists, because changing the environment while another thread
  // reads it is a data race.
  setenv("DISPLAY", x.display().c_str(), 1);
  Painter painter(x.display());
  Grabber grabber(x.display());
  if (!grabber.ok()) return 1;
  // Half the hardware threads, held to 1 to 4: 6 give 3, 16 give 4, and an unknown count, reported
  // as 0, gives 1.
  const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()) / 2, 1, 4);
  screen_capture::PixelConverter converter(kWidth, kHeight, kWidth, kHeight, threads);
  screen_capture::PixelConverter single(kWidth, kHeight, kWidth, kHeight, 1);
  video_buffers::PixelBufferPool pool(kWidth, kHeight, video_buffers::PixelFormat::kNV12);

  std::vector<double> capture_ms, single_ms, libyuv_ms, frame_ms;
  for (int i = 0; i < kSamples; ++i) {
    // Taken before the clock starts, so getting a buffer is not part of the figure.
    auto buffer = pool.CreatePixelBuffer();
    const auto t0 = Clock::now();
    grabber.Grab();
    converter.Convert(grabber.data(), grabber.stride(), buffer.get());
    capture_ms.push_back(Ms(Clock::now() - t0));
    const auto t1 = Clock::now();
    // Converts the picture already grabbed, so this time holds no grab.
    single.Convert(grabber.data(), grabber.stride(), buffer.get());
    single_ms.push_back(Ms(Clock::now() - t1));
#ifdef VELMORA_BENCH_LIBYUV
    const auto t2 = Clock::now();
    libyuv::ARGBToNV12(grabber.data(), grabber.stride(), buffer->GetBaseAddressOfPlane(0),
                       buffer->GetBytesPerRowOfPlane(0), buffer->GetBaseAddressOfPlane(1),
                       buffer->GetBytesPerRowOfPlane(1), kWidth, kHeight);
    libyuv_ms.push_back(Ms(Clock::now() - t2));
#endif
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Print("capture_1080p_ms_p50", Percentile(capture_ms, 0.5), "ms");
  Print("capture_1080p_ms_p99", Percentile(capture_ms, 0.99), "ms");
  Print("convert_1080p_1thread_ms_p50", Percentile(single_ms, 0.5), "ms");
  std::printf("convert_threads %d threads\n", threads);
  if (!libyuv_ms.empty()) Print("convert_1080p_libyuv_bt601_ms_p50", Percentile(libyuv_ms, 0.5), "ms");

  // The conversion alone over 1 to 8 threads: where more stop paying off.
  grabber.Grab();
  // Every thread count converts the one picture grabbed above, so differences come from the
  // threads and not from the content.
  for (int n : {1, 2, 3, 4, 6, 8}) {
    screen_capture::PixelConverter sliced(kWidth, kHeight, kWidth, kHeight, n);
    std::vector<double> ms;
    auto buffer = pool.CreatePixelBuffer();
    for (int i = 0; i < kSamples / 2; ++i) {
      const auto t0 = Clock::now();
      sliced.Convert(grabber.data(), grabber.stride(), buffer.get());
      ms.push_back(Ms(Clock::now() - t0));
    }
    const std::string name = "convert_1080p_" + std::to_string(n) + "threads_ms_p50";
    Print(name.c_str(), Percentile(ms, 0.5), "ms");
  }

  // Capture, conversion and an H.264 encode per frame.
  VideoEncoderVideoToolbox encoder(std::chrono::milliseconds(2000));
  // Without an encoder the host_frame lines are left out and the bench goes on.
  if (encoder.Init(VideoCodecType::kH264)) {
    encoder.SetRates(8000, 60);
    for (int i = 0; i < kSamples; ++i) {
      auto buffer = pool.CreatePixelBuffer();
      const auto t0 = Clock::now();
      grabber.Grab();
      converter.Convert(grabber.data(), grabber.stride(), buffer.get());
      uint8_t* data = nullptr;
      size_t size = 0;
      uint32_t qp = 0;
      const uint8_t result = encoder.Encode(buffer.get(), i == 0, &data, &size, &qp);
      // Releases only what was encoded. The time below is recorded for the other results too, so
      // pictures without output also count in the percentiles.
      if (result == VideoEncoderInterface::kEncoded) encoder.ReleaseFrame();
      frame_ms.push_back(Ms(Clock::now() - t0));
    }
    Print("host_frame_1080p_ms_p50", Percentile(frame_ms, 0.5), "ms");
    Print("host_frame_1080p_ms_p99", Percentile(frame_ms, 0.99), "ms");
  }

  // The host capture's own rate: new pictures handed out per second.
  remoting::VideoCaptureSCK capture(nullptr);
  capture.SetMaxFpsDuration(0);
  video_buffers::PixelBuffer* image = nullptr;
  // Waits for a first picture, at most 100 tries, to keep the capture's start-up out of the rate.
  for (int i = 0; i < 100 && capture.Capture(&image) != 0; ++i) {
  }
  video_buffers::PixelBuffer* last = nullptr;
  int distinct = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::seconds(3)) {
    // Pictures are told apart by buffer address, not by pixels: a call that hands out the same
    // buffer again adds nothing.
    if (capture.Capture(&image) == 0 && image != last) {
      ++distinct;
      last = image;
    }
  }
  // Divides by the time really taken, as the last call may run past the 3 seconds.
  Print("capture_fps", distinct / std::chrono::duration<double>(Clock::now() - start).count(), "fps");
  return 0;
}
