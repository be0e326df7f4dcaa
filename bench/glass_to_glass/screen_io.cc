/*
 * Paints pictures carrying the clock code on an X root window from a separate thread, and grabs a
 * strip of a screen to decode that code and turn it into ages. Both ends pass pixels through
 * shared-memory images. The painting loop runs until the destructor raises the stop flag. A
 * CodeReader must be ok() before Measure polls it; Measure then sorts the age of each accepted
 * code into steady or after-pause figures.
 */
#include "bench/glass_to_glass/screen_io.h"

#include <algorithm>

#include "platform/screen_capture/frame_code.h"

// X11 last: its macros clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace g2g {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kCodeMask = (1u << screen_capture::kFrameCodeBits) - 1;

// A shared-memory image for XShmPutImage / XShmGetImage.
struct ShmImage {
  ShmImage(::Display* dpy, int width, int height) : dpy(dpy) {
    const int s = DefaultScreen(dpy);
    image = XShmCreateImage(dpy, DefaultVisual(dpy, s), static_cast<unsigned>(DefaultDepth(dpy, s)),
                            ZPixmap, nullptr, &info, static_cast<unsigned>(width),
                            static_cast<unsigned>(height));
    if (!image) return;
    info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height,
                        IPC_CREAT | 0600);
    info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    // Marks the segment for removal once the last user detaches, so it can't outlive a crash.
    // Linux still lets the X server attach to it below.
    shmctl(info.shmid, IPC_RMID, nullptr);
    XShmAttach(dpy, &info);
    XSync(dpy, False);
  }
  ~ShmImage() {
    if (!image) return;
    XShmDetach(dpy, &info);
    shmdt(info.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
  }
  // Steps by bytes_per_line, since the image's rows may be padded; the cast expects 32-bit pixels.
  uint32_t* Row(int y) const {
    return reinterpret_cast<uint32_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
  }
  ::Display* dpy;
  XImage* image = nullptr;
  XShmSegmentInfo info{};
};

void DrawCode(::Display* dpy, ::Window root, GC gc, int y) {
  for (const auto& c : screen_capture::FrameCodeCells(CodeNow(), kWidth)) {
    XSetForeground(dpy, gc, c.white ? 0xFFFFFF : 0);
    XFillRectangle(dpy, root, gc, c.x, y + c.y, static_cast<unsigned>(c.size),
                   static_cast<unsigned>(c.size));
  }
}

int CodeTop(Picture picture) {
  return static_cast<int>(CodeRowFraction(picture) * kHeight);
}

}  // namespace

// Nearest rank on a sorted copy: ten values and p = 0.9 give 0.9 * 9 + 0.5 = 8.6, so index 8, the
// ninth smallest. An empty list gives 0.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// thread_ is declared last in the class, so picture_ and stop_ are set up before Run can read
// them. The display name is captured by copy because the thread may outlive the caller's string.
Painter::Painter(const std::string& display, Picture picture)
    : picture_(picture), thread_([this, display] { Run(display); }) {}

Painter::~Painter() {
  stop_ = true;
  thread_.join();
}

void Painter::Run(const std::string& display) {
  ::Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return;
  const ::Window root = DefaultRootWindow(dpy);
  GC gc = XCreateGC(dpy, root, 0, nullptr);
  XSetForeground(dpy, gc, 0x304050);
  XFillRectangle(dpy, root, gc, 0, 0, kWidth, kHeight);
  const int code_top = CodeTop(picture_);

  if (picture_ == Picture::kPresent) {
    // The clock every 2 ms, a band moved by 8 pixels with it.
    int band = 0;
    while (!stop_) {
      // Only the old band is wiped, not the whole screen. It starts at row 60, clear of the code
      // along the top edge.
      XSetForeground(dpy, gc, 0x304050);
      XFillRectangle(dpy, root, gc, band, 60, 160, kHeight - 60);
      // Wraps at 1760, so the 160-pixel band never passes the right edge.
      band = (band + 8) % (kWidth - 160);
      XSetForeground(dpy, gc, 0xE0A040 ^ static_cast<unsigned>(band));
      XFillRectangle(dpy, root, gc, band, 60, 160, kHeight - 60);
      DrawCode(dpy, root, gc, code_top);
      XSync(dpy, False);
      std::this_thread::sleep_for(2ms);
    }
  } else {
    const bool pauses = picture_ == Picture::kStillThenMotion;
    const auto phase_start = Clock::now();
    // The texture one period larger than the screen both ways.
    ShmImage texture(dpy, kTextureW, kTextureH);
    ShmImage noise(dpy, kNoiseW, kNoiseH);
    if (texture.image && noise.image) {
      const std::vector<uint32_t> pixels = MakeTexture();
      for (int y = 0; y < kTextureH; ++y) {
        std::copy_n(&pixels[static_cast<size_t>(y) * kTextureW], kTextureW, texture.Row(y));
      }
      uint32_t seed = 1;
      // The texture and the noise every 8 ms (120 a second: every picture
      // the host can take differs everywhere), the clock every 2 ms.
      for (uint32_t step = 0; !stop_; ++step) {
        if (pauses) {
          const auto cycle = kStillPeriod + kMotionPeriod;
          // The cycle is 5000 ms: 7200 ms after the start is 2200 into it, still; 8500 ms is 3500,
          // moving. The step counts on through the still phase, so the scroll resumes further
          // along.
          const auto in_cycle = (Clock::now() - phase_start) % cycle;
          if (in_cycle < kStillPeriod) {
            // Still: nothing on the screen changes, the code neither.
            std::this_thread::sleep_for(2ms);
            continue;
          }
        }
        // Four steps of 2 ms make one motion frame; step 8 is frame 2, offset (6, 4). The texture
        // covers the whole screen, so noise and code must be drawn after it.
        if (step % 4 == 0) {
          const uint32_t frame = step / 4;
          XShmPutImage(dpy, root, gc, texture.image, ScrollOffsetX(frame), ScrollOffsetY(frame), 0,
                       0, kWidth, kHeight, False);
          FillNoise(noise.Row(0), noise.image->bytes_per_line / 4, seed);
          XShmPutImage(dpy, root, gc, noise.image, 0, 0, kNoiseX, kNoiseY, kNoiseW, kNoiseH, False);
        }
        DrawCode(dpy, root, gc, code_top);
        // Waits until the server has handled the puts, so the next FillNoise can't overwrite
        // shared pixels it has yet to read.
        XSync(dpy, False);
        std::this_thread::sleep_for(2ms);
      }
    }
  }
  XFreeGC(dpy, gc);
  XCloseDisplay(dpy);
}

struct CodeReader::XState {
  ::Display* dpy = nullptr;
  XShmSegmentInfo info{};
};

// image_ is set only near the end, so either early return leaves ok() false. The display may be
// open by then; the destructor closes it on its own check.
CodeReader::CodeReader(const std::string& display, int x, int y, int width)
    : x_(new XState), x_pos_(x), y_pos_(y), width_(width) {
  x_->dpy = XOpenDisplay(display.c_str());
  if (!x_->dpy || !XShmQueryExtension(x_->dpy)) return;
  // A width of 1920 gives 30 rows; 200 would give 3 and is raised to 4.
  height_ = std::max(4, width / 64);  // one row of cells
  const int s = DefaultScreen(x_->dpy);
  XImage* image = XShmCreateImage(x_->dpy, DefaultVisual(x_->dpy, s),
                                  static_cast<unsigned>(DefaultDepth(x_->dpy, s)), ZPixmap, nullptr,
                                  &x_->info, static_cast<unsigned>(width_),
                                  static_cast<unsigned>(height_));
  if (!image) return;
  x_->info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height_,
                          IPC_CREAT | 0600);
  x_->info.shmaddr = image->data = static_cast<char*>(shmat(x_->info.shmid, nullptr, 0));
  shmctl(x_->info.shmid, IPC_RMID, nullptr);
  XShmAttach(x_->dpy, &x_->info);
  XSync(x_->dpy, False);
  image_ = image;
  luma_.resize(static_cast<size_t>(width_) * height_);
}

CodeReader::~CodeReader() {
  if (image_) {
    auto* image = static_cast<XImage*>(image_);
    XShmDetach(x_->dpy, &x_->info);
    shmdt(x_->info.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
  }
  if (x_->dpy) XCloseDisplay(x_->dpy);
  delete x_;
}

// Needs ok() to be true. A failed grab returns no code and leaves the hash of the previous strip
// in place.
std::optional<uint32_t> CodeReader::Read() {
  auto* image = static_cast<XImage*>(image_);
  if (!XShmGetImage(x_->dpy, DefaultRootWindow(x_->dpy), image, x_pos_, y_pos_, AllPlanes)) {
    return std::nullopt;
  }
  for (int row = 0; row < height_; ++row) {
    const auto* in = reinterpret_cast<const uint8_t*>(image->data) +
                     static_cast<size_t>(row) * image->bytes_per_line;
    uint8_t* out = &luma_[static_cast<size_t>(row) * width_];
    for (int col = 0; col < width_; ++col, in += 4) {  // B, G, R, X
      // The weights add up to 256, so the shift by 8 maps white to exactly 255.
      out[col] = static_cast<uint8_t>((19 * in[0] + 183 * in[1] + 54 * in[2]) >> 8);
    }
  }
  uint64_t hash = 1469598103934665603ull;  // FNV-1a over a sparse grid
  // Takes every seventh pixel, so a change that falls only between samples leaves the hash as it
  // was.
  for (size_t i = 0; i < luma_.size(); i += 7) hash = (hash ^ luma_[i]) * 1099511628211ull;
  hash_ = hash;
  return screen_capture::ReadFrameCode(luma_.data(), static_cast<size_t>(width_), width_, height_);
}

// Polls without sleeping, so the reading rate is as high as Read allows. Pictures are counted by
// strip hash and ages by code, independently of each other.
Figures Measure(CodeReader& reader, Clock::duration period) {
  Figures f;
  std::optional<uint32_t> last;
  uint64_t strip = 0;
  int reads_of_strip = 0;
  int after_pause_left = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < period) {
    auto code = reader.Read();
    if (reader.strip_hash() != strip) {
      strip = reader.strip_hash();
      reads_of_strip = 0;
    }
    // A picture counts once it was read twice the same (a read during the
    // viewer's redraw may mix two pictures).
    if (++reads_of_strip == 2) {
      // Testing for exactly 2 counts a picture once, however many reads it stays on screen.
      ++f.pictures;
      if (!code) ++f.unreadable;
    }
    // An age is taken at the first sight of a code, without waiting for the second read; repeats
    // would only add the time it stayed on screen.
    if (!code || code == last) continue;
    // A code older than the last one is a damaged read, not a new picture.
    const uint32_t step = last ? ((*code - *last) & kCodeMask) : 0;
    // A code 5 tenths older than the last wraps to kCodeMask - 4, in the upper half, and is
    // dropped without replacing `last`.
    if (last && step > (kCodeMask / 2)) continue;
    const double age = AgeMs(*code);
    // Steps are tenths of a millisecond, so a 3000 ms still phase shows as about 30000. The code
    // that ends the pause is itself the first of the kAfterPause ages.
    if (last && step > 10000) {  // more than a second: a pause ended
      after_pause_left = kAfterPause;
      ++f.pauses;
    }
    f.ms.push_back(age);
    if (after_pause_left > 0) {
      f.after_pause_ms.push_back(age);
      --after_pause_left;
    } else {
      f.steady_ms.push_back(age);
    }
    last = code;
  }
  // Measured again because the last read can run past the period.
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return f;
}

}  // namespace g2g
