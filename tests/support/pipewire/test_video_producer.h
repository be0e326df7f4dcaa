// A PipeWire video node of our own for tests, where GStreamer cannot go: a
// size change in the middle of the stream (renegotiated as a compositor
// does), pictures sent only when the test says (a compositor sends only
// changes), a header marked corrupted, cursor metadata. Shared-memory BGRx
// buffers, solid colours.
//
// Test code only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/pulse/pulse_fixture.h"

namespace velmora::test {

class TestVideoProducer {
 public:
  // On the PipeWire daemon of `server`, at `width` x `height`.
  TestVideoProducer(const PulseServer& server, int32_t width, int32_t height);
  ~TestVideoProducer();
  TestVideoProducer(const TestVideoProducer&) = delete;
  TestVideoProducer& operator=(const TestVideoProducer&) = delete;

  bool ok() const { return node_id_ != 0; }
  const std::string& error() const { return error_; }
  uint32_t node_id() const { return node_id_; }

  struct Cursor {
    int32_t x = 0, y = 0;
    // none: position only; else a bitmap, empty when hidden.
    std::optional<bool> visible;
  };
  // Sends one picture of a colour (0xRRGGBB), its rows padded by 64 bytes of
  // garbage; false when no buffer was free or the stream does not run yet.
  // With `corrupted` the header says so; `no_picture` sends metadata only (a
  // chunk of no size).
  struct Picture {
    uint32_t rgb = 0;
    bool corrupted = false;
    bool no_picture = false;
    std::optional<Cursor> cursor;
  };
  bool Send(const Picture& picture);
  // Offers the new size; the consumer renegotiates.
  void Resize(int32_t width, int32_t height);
  // True once a consumer took a format (the stream streams).
  bool Streaming() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint32_t node_id_ = 0;
  std::string error_;
};

}  // namespace velmora::test
