/*
 * Builds PNG images in memory and plays the other program on the X11 clipboard. A copy runs xclip
 * as a child that owns the selection, a paste runs a second xclip whose output goes through a
 * file, and the waiting form repeats pastes until the text matches. The silent owner uses Xlib
 * directly and reads no events after taking the selection, so a paste aimed at it runs into its
 * own time-out.
 */
#include "tests/support/clipboard/clipboard_fixture.h"

#include <X11/Xlib.h>
#include <zlib.h>

#include <atomic>
#include <random>
#include <thread>

namespace velmora::test {
namespace {

void PutBigEndian32(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(value >> shift));
}

void PutChunk(std::string* out, const char* type, const std::string& data) {
  PutBigEndian32(out, static_cast<uint32_t>(data.size()));
  // The explicit length takes exactly the four type letters. Type and data share one buffer
  // because the PNG checksum covers both, but not the length written before them.
  std::string body(type, 4);
  body += data;
  out->append(body);
  PutBigEndian32(out, static_cast<uint32_t>(
                          crc32(0L, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::atomic<int> g_paste_serial{0};

}  // namespace

std::string MakeTestPng(int width, int height, uint32_t seed) {
  std::mt19937 random(seed);
  std::string raw;
  // Each row is one filter byte plus three bytes per pixel: 4 x 2 pixels take 2 * (1 + 12) = 26
  // bytes.
  raw.reserve(static_cast<size_t>(height) * (1 + width * 3));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);  // no filter
    for (int x = 0; x < width * 3; ++x) raw.push_back(static_cast<char>(random()));
  }
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  // packed_size goes in as the worst-case room and comes back as the real length, which the resize
  // below then applies.
  compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
            reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 1);
  packed.resize(packed_size);

  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBigEndian32(&header, static_cast<uint32_t>(width));
  PutBigEndian32(&header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  PutChunk(&png, "IHDR", header);
  PutChunk(&png, "IDAT", packed);
  PutChunk(&png, "IEND", "");
  return png;
}

XclipCopy::XclipCopy(const std::string& display, const std::string& content,
                     const std::string& target) {
  WriteFile(dir_.File("content"), content);
  Subprocess::Options options;
  // -quiet keeps xclip in the foreground, so the process held here is the selection's owner and
  // stopping it gives the selection up.
  options.argv = {"xclip", "-selection", "clipboard", "-quiet", "-t", target, "-i",
                  dir_.File("content")};
  options.env = {{"DISPLAY", display}};
  options.stdout_path = dir_.File("out");
  options.stderr_path = dir_.File("err");
  options.pipe_stdin = false;
  process_ = std::make_unique<Subprocess>(options);
}

XclipCopy::~XclipCopy() { process_->Stop(std::chrono::milliseconds(500)); }

std::optional<std::string> XclipPaste(const std::string& display, const std::string& target,
                                      std::chrono::milliseconds timeout) {
  TempDir dir("velmora-xclip-o");
  Subprocess::Options options;
  options.argv = {"xclip", "-selection", "clipboard", "-t", target, "-o"};
  options.env = {{"DISPLAY", display}};
  options.stdout_path = dir.File("paste" + std::to_string(++g_paste_serial));
  options.stderr_path = dir.File("err");
  options.pipe_stdin = false;
  Subprocess process(options);
  const auto status = process.Wait(timeout);
  // A time-out yields an empty optional, which differs from 0 as a failure status does; the
  // Subprocess destructor then stops an xclip still waiting.
  if (status != std::optional<int>(0)) return std::nullopt;
  return ReadFile(options.stdout_path);
}

bool WaitForPaste(const std::string& display, const std::string& expected,
                  const std::string& target, std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&] {
        auto pasted = XclipPaste(display, target, std::chrono::seconds(5));
        if (pasted == expected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        return false;
      },
      timeout);
}

SilentSelectionOwner::SilentSelectionOwner(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return;
  const Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(x, XInternAtom(x, "CLIPBOARD", False), window, CurrentTime);
  // The round trip makes the server handle the ownership request before the constructor returns.
  XSync(x, False);
  // Requests now queue up on this connection and are never read.
  display_ = x;
}

SilentSelectionOwner::~SilentSelectionOwner() {
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

}  // namespace velmora::test
