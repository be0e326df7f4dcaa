#include "platform/pipewire/video_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/pipewire/video_params.h"
#include "tests/support/pipewire/test_video_producer.h"
#include "tests/support/pipewire/test_video_source.h"

namespace pipewire {
namespace {

using namespace std::chrono_literals;
using velmora::test::PulseServer;
using velmora::test::TestVideoProducer;
using velmora::test::TestVideoSource;

// What the sink saw: the sizes, and of each picture its size, whether every
// pixel had one colour (read in the picture's own layout) and that colour.
struct Picture {
  int32_t width = 0, height = 0;
  PixelLayout layout = PixelLayout::kBGRX;
  bool uniform = false;
  uint8_t r = 0, g = 0, b = 0;
  uint64_t sequence = 0;
};

class RecordingSink : public VideoSink {
 public:
  void OnVideoSize(int32_t width, int32_t height) override {
    std::lock_guard<std::mutex> lock(lock_);
    sizes_.emplace_back(width, height);
    changed_.notify_all();
  }
  void OnVideoFrame(const VideoFrame& frame) override {
    Picture p{frame.width, frame.height, frame.layout, true};
    p.sequence = frame.sequence;
    const int r = frame.layout == PixelLayout::kRGBX ? 0 : frame.layout == PixelLayout::kBGRX ? 2
                : frame.layout == PixelLayout::kXRGB ? 1 : 3;
    const int b = frame.layout == PixelLayout::kRGBX ? 2 : frame.layout == PixelLayout::kBGRX ? 0
                : frame.layout == PixelLayout::kXRGB ? 3 : 1;
    const int g = frame.layout == PixelLayout::kRGBX || frame.layout == PixelLayout::kBGRX ? 1 : 2;
    p.r = frame.pixels[r];
    p.g = frame.pixels[g];
    p.b = frame.pixels[b];
    for (int32_t y = 0; y < frame.height && p.uniform; ++y) {
      const uint8_t* row = frame.pixels + frame.stride * static_cast<size_t>(y);
      for (int32_t x = 0; x < frame.width; ++x) {
        if (row[4 * x + r] != p.r || row[4 * x + g] != p.g || row[4 * x + b] != p.b) {
          p.uniform = false;
          break;
        }
      }
    }
    std::lock_guard<std::mutex> lock(lock_);
    pictures_.push_back(p);
    changed_.notify_all();
  }
  void OnCursor(const CursorState& cursor) override {
    std::lock_guard<std::mutex> lock(lock_);
    cursors_.push_back(cursor);
    changed_.notify_all();
  }
  void OnVideoEnded(const std::string& reason) override {
    std::lock_guard<std::mutex> lock(lock_);
    ended_ = reason;
    changed_.notify_all();
  }

  // Waits until `pred` holds over the sink's state.
  bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, timeout, pred);
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::pair<int32_t, int32_t>> sizes_;
  std::vector<Picture> pictures_;
  std::vector<CursorState> cursors_;
  std::optional<std::string> ended_;
};

class VideoStreamTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new PulseServer({"video_test_sink"}, {.kind = PulseServer::Kind::kPipeWire});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->ok()) << server_->error(); }

  static PulseServer* server_;
};
PulseServer* VideoStreamTest::server_ = nullptr;

// Each packed order arrives in its own layout with its colours where they
// belong, every pixel of every picture, at the producer's (odd) size; the
// default daemon and a handed-over descriptor both lead to the node.
TEST_F(VideoStreamTest, EachPackedOrderArrivesWholeInItsLayout) {
  struct Case {
    const char* format;
    PixelLayout layout;
    bool over_descriptor;
  } const cases[] = {{"BGRx", PixelLayout::kBGRX, false}, {"BGRA", PixelLayout::kBGRX, true},
                     {"RGBx", PixelLayout::kRGBX, false}, {"RGBA", PixelLayout::kRGBX, true},
                     {"xBGR", PixelLayout::kXBGR, false}, {"xRGB", PixelLayout::kXRGB, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    TestVideoSource source(
        *server_, {.caps = {std::string("video/x-raw,format=") + c.format +
                            ",width=322,height=181,framerate=30/1"}});
    ASSERT_TRUE(source.ok()) << source.error();
    velmora::test::UsePipeWireOf env(*server_);
    RecordingSink sink;
    VideoStreamOptions options;
    options.node_id = source.node_id();
    int fd = -1;
    if (c.over_descriptor) {
      fd = velmora::test::ConnectPipeWireSocket(*server_);
      ASSERT_GE(fd, 0);
      options.pipewire_fd = fd;
    }
    std::string error;
    auto stream = VideoStream::Connect(options, &sink, &error);
    ASSERT_TRUE(stream) << error;
    ASSERT_TRUE(sink.WaitFor([&] { return sink.pictures_.size() >= 3; })) << "no pictures";
    stream.reset();
    // The caller's descriptor is its own still.
    if (fd >= 0) {
      EXPECT_EQ(close(fd), 0);
    }
    ASSERT_EQ(sink.sizes_.size(), 1u);
    EXPECT_EQ(sink.sizes_[0], std::make_pair(322, 181));
    for (const Picture& p : sink.pictures_) {
      EXPECT_EQ(p.width, 322);
      EXPECT_EQ(p.height, 181);
      EXPECT_EQ(p.layout, c.layout);
      EXPECT_TRUE(p.uniform);
      EXPECT_EQ(p.r, 0x20);
      EXPECT_EQ(p.g, 0x80);
      EXPECT_EQ(p.b, 0xe0);
    }
  }
}

// Sends pictures until the sink has seen `count` in all (a producer's first
// buffers may go before the consumer's side is ready).
bool SendUntil(TestVideoProducer& producer, RecordingSink& sink, size_t count,
               const TestVideoProducer::Picture& picture) {
  return velmora::test::WaitUntil([&] {
    producer.Send(picture);
    return sink.WaitFor([&] { return sink.pictures_.size() >= count; }, 50ms);
  });
}

// The producer changes size mid-stream, as a compositor does when its
// monitor's mode changes: the new size is told before its pictures, and they
// arrive whole at that size, padded rows skipped.
TEST_F(VideoStreamTest, FollowsASizeChange) {
  TestVideoProducer producer(*server_, 320, 240);
  ASSERT_TRUE(producer.ok()) << producer.error();
  velmora::test::UsePipeWireOf env(*server_);
  RecordingSink sink;
  std::string error;
  auto stream = VideoStream::Connect({.node_id = producer.node_id()}, &sink, &error);
  ASSERT_TRUE(stream) << error;
  ASSERT_TRUE(SendUntil(producer, sink, 1, {.rgb = 0x2080e0}));
  producer.Resize(640, 360);
  ASSERT_TRUE(sink.WaitFor([&] { return sink.sizes_.size() == 2; })) << "no new size";
  ASSERT_TRUE(velmora::test::WaitUntil([&] {
    producer.Send({.rgb = 0x2080e0});
    return sink.WaitFor([&] { return sink.pictures_.back().width == 640; }, 50ms);
  })) << "no picture of the new size";
  stream.reset();
  EXPECT_EQ(sink.sizes_[0], std::make_pair(320, 240));
  EXPECT_EQ(sink.sizes_[1], std::make_pair(640, 360));
  for (const Picture& p : sink.pictures_) {
    EXPECT_TRUE(p.uniform);
    EXPECT_EQ(p.b, 0xe0);
    EXPECT_EQ(p.height, p.width == 640 ? 360 : 240);
  }
}

// A buffer marked corrupted and one with metadata only bring no picture;
// the cursor's bitmap says whether it shows, a move alone changes nothing.
TEST_F(VideoStreamTest, CorruptAndMetadataOnlyBuffersAndTheCursor) {
  TestVideoProducer producer(*server_, 64, 48);
  ASSERT_TRUE(producer.ok()) << producer.error();
  velmora::test::UsePipeWireOf env(*server_);
  RecordingSink sink;
  std::string error;
  auto stream = VideoStream::Connect({.node_id = producer.node_id()}, &sink, &error);
  ASSERT_TRUE(stream) << error;
  using Cursor = TestVideoProducer::Cursor;
  ASSERT_TRUE(SendUntil(producer, sink, 1, {.rgb = 0x102030, .cursor = Cursor{5, 6, true}}));
  ASSERT_TRUE(producer.Send({.rgb = 0xff0000, .corrupted = true}));
  ASSERT_TRUE(producer.Send({.no_picture = true, .cursor = Cursor{7, 8, false}}));
  ASSERT_TRUE(sink.WaitFor([&] { return sink.cursors_.size() == 2; })) << "no hidden cursor";
  ASSERT_TRUE(producer.Send({.no_picture = true, .cursor = Cursor{9, 9, std::nullopt}}));
  ASSERT_TRUE(producer.Send({.rgb = 0x405060, .cursor = Cursor{1, 2, true}}));
  ASSERT_TRUE(sink.WaitFor([&] { return sink.pictures_.size() >= 2; }));
  stream.reset();
  ASSERT_EQ(sink.pictures_.size(), 2u) << "a corrupt or empty buffer became a picture";
  EXPECT_EQ(sink.pictures_[1].r, 0x40);
  ASSERT_EQ(sink.cursors_.size(), 3u);
  EXPECT_EQ(sink.cursors_[0], (CursorState{true, 5, 6}));
  EXPECT_EQ(sink.cursors_[1], (CursorState{false, 7, 8}));
  EXPECT_EQ(sink.cursors_[2], (CursorState{true, 1, 2}));
}

// The newest picture stays held and is handed again on request, as often as
// asked, under its own number, until a newer one takes its place.
TEST_F(VideoStreamTest, HandsTheHeldPictureAgainOnRequest) {
  TestVideoProducer producer(*server_, 64, 48);
  ASSERT_TRUE(producer.ok()) << producer.error();
  velmora::test::UsePipeWireOf env(*server_);
  RecordingSink sink;
  std::string error;
  auto stream = VideoStream::Connect({.node_id = producer.node_id()}, &sink, &error);
  ASSERT_TRUE(stream) << error;
  ASSERT_TRUE(SendUntil(producer, sink, 1, {.rgb = 0x112233}));
  const size_t first = sink.pictures_.size();
  for (size_t asked = 1; asked <= 2; ++asked) {
    stream->OfferNewest();
    ASSERT_TRUE(sink.WaitFor([&] { return sink.pictures_.size() == first + asked; }));
  }
  ASSERT_TRUE(producer.Send({.rgb = 0x445566}));
  ASSERT_TRUE(sink.WaitFor([&] { return sink.pictures_.size() == first + 3; }));
  stream->OfferNewest();
  ASSERT_TRUE(sink.WaitFor([&] { return sink.pictures_.size() == first + 4; }));
  stream.reset();
  const Picture& held = sink.pictures_[first - 1];
  for (size_t i = first; i < first + 2; ++i) {
    EXPECT_EQ(sink.pictures_[i].sequence, held.sequence);
    EXPECT_TRUE(sink.pictures_[i].uniform);
    EXPECT_EQ(sink.pictures_[i].r, 0x11);
  }
  for (size_t i = first + 2; i < first + 4; ++i) {
    EXPECT_EQ(sink.pictures_[i].sequence, held.sequence + 1);
    EXPECT_EQ(sink.pictures_[i].r, 0x44);
  }
}

// A node that is not there fails the connection with a line saying so; a
// producer that goes away ends the stream once.
TEST_F(VideoStreamTest, MissingOrVanishingNodeEndsTheStream) {
  velmora::test::UsePipeWireOf env(*server_);
  RecordingSink sink;
  std::string error;
  EXPECT_FALSE(VideoStream::Connect({.node_id = 987654}, &sink, &error));
  EXPECT_NE(error.find("no node 987654"), std::string::npos) << error;

  TestVideoSource source(*server_,
                         {.caps = {"video/x-raw,format=BGRx,width=64,height=48,framerate=30/1"}});
  ASSERT_TRUE(source.ok()) << source.error();
  auto stream = VideoStream::Connect({.node_id = source.node_id()}, &sink, &error);
  ASSERT_TRUE(stream) << error;
  ASSERT_TRUE(sink.WaitFor([&] { return !sink.pictures_.empty(); }));
  source.Kill();
  ASSERT_TRUE(sink.WaitFor([&] { return sink.ended_.has_value(); })) << "the end went unnoticed";
  EXPECT_FALSE(sink.ended_->empty());
}

// Ending a stream while pictures pour in: every sink call runs on the
// stream's own thread and none comes once the stream is gone (PipeWire runs
// a stream's work on its data thread when the loop thread is not there to
// take it, and the stream's teardown must not leave it that gap).
TEST_F(VideoStreamTest, EndsWhilePicturesArriveWithNoCallOffItsThreadOrAfter) {
  class ThreadCheckingSink : public VideoSink {
   public:
    void OnVideoSize(int32_t, int32_t) override { Check(); }
    void OnVideoFrame(const VideoFrame& frame) override {
      Check();
      // Reads the whole picture, as a converter would, while it is held.
      uint32_t sum = 0;
      for (int32_t y = 0; y < frame.height; ++y) sum += frame.pixels[frame.stride * static_cast<size_t>(y)];
      sum_ += sum;
      std::lock_guard<std::mutex> lock(lock_);
      ++pictures_;
      arrived_.notify_all();
    }
    void OnCursor(const CursorState&) override { Check(); }
    void OnVideoEnded(const std::string&) override { Check(); }

    bool WaitForPictures(int count) {
      std::unique_lock<std::mutex> lock(lock_);
      return arrived_.wait_for(lock, 10s, [&] { return pictures_ >= count; });
    }
    void Gone() { gone_ = true; }
    int pictures() {
      std::lock_guard<std::mutex> lock(lock_);
      return pictures_;
    }
    int off_thread() const { return off_thread_; }
    int after_end() const { return after_end_; }

   private:
    void Check() {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof(name));
      if (std::string(name) != "pipewire.video") ++off_thread_;
      if (gone_) ++after_end_;
    }
    std::mutex lock_;
    std::condition_variable arrived_;
    int pictures_ = 0;
    std::atomic<bool> gone_{false};
    std::atomic<int> off_thread_{0}, after_end_{0};
    std::atomic<uint32_t> sum_{0};
  };

  velmora::test::UsePipeWireOf env(*server_);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    // A node for each consumer, as a screen cast has, sending as fast as
    // its buffers come back, the cursor showing and hiding.
    TestVideoProducer producer(*server_, 64, 36);
    ASSERT_TRUE(producer.ok()) << producer.error();
    std::atomic<bool> sending{true};
    std::thread sender([&] {
      for (uint32_t n = 0; sending; ++n) {
        using Cursor = TestVideoProducer::Cursor;
        if (!producer.Send({.rgb = n, .cursor = Cursor{1, 1, n % 2 == 0}})) {
          std::this_thread::sleep_for(100us);
        }
      }
    });
    ThreadCheckingSink sink;
    std::string error;
    auto stream = VideoStream::Connect({.node_id = producer.node_id()}, &sink, &error);
    EXPECT_TRUE(stream) << error;
    EXPECT_TRUE(sink.WaitForPictures(2 + round % 5)) << sink.pictures() << " pictures";
    stream.reset();
    sink.Gone();
    // Long enough for a stray call from a thread left running.
    std::this_thread::sleep_for(5ms);
    sending = false;
    sender.join();
    EXPECT_EQ(sink.off_thread(), 0);
    EXPECT_EQ(sink.after_end(), 0);
    if (HasFailure()) break;
  }
}

// What a producer claims about a buffer is checked before a byte is read.
TEST(VideoParamsTest, PictureBoundsFromAChunk) {
  struct Case {
    const char* what;
    uint32_t offset, size;
    int32_t stride;
    uint32_t maxsize;
    std::optional<size_t> stride_taken;
  } const cases[] = {
      {"tight rows", 0, 4 * 10 * 5, 40, 200, 40},
      {"no stride given", 0, 200, 0, 200, 40},
      {"padded rows, last row unpadded", 0, 48 * 4 + 40, 48, 48 * 4 + 40, 48},
      {"an offset inside the memory", 16, 200, 40, 216, 40},
      {"stride below a row", 0, 200, 36, 200, std::nullopt},
      {"negative stride", 0, 200, -40, 200, std::nullopt},
      {"memory too small", 0, 200, 40, 199, std::nullopt},
      {"offset past the memory", 300, 200, 40, 200, std::nullopt},
      {"offset pushes the picture out", 8, 200, 40, 200, std::nullopt},
      {"chunk holds part of the picture", 0, 120, 40, 200, std::nullopt},
      {"no picture (metadata only)", 0, 0, 40, 200, std::nullopt},
      {"a huge stride does not wrap", 0, 0xffffffff, 0x7fffffff, 0xffffffff, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto span = CheckPicture(c.offset, c.size, c.stride, c.maxsize, 10, 5);
    EXPECT_EQ(span.has_value(), c.stride_taken.has_value()) << c.what;
    if (span && c.stride_taken) {
      EXPECT_EQ(span->stride, *c.stride_taken) << c.what;
      EXPECT_EQ(span->offset, c.offset) << c.what;
    }
  }
}

TEST(VideoParamsTest, CursorShowsByItsBitmap) {
  struct Meta {
    spa_meta_cursor cursor;
    spa_meta_bitmap bitmap;
    uint32_t pixels[4];
  };
  struct Case {
    const char* what;
    uint32_t id, bitmap_offset, format, width, height, data_offset;
    size_t meta_size;
    bool has_position;
    std::optional<bool> visible;
  };
  const uint32_t at = offsetof(Meta, bitmap);
  const uint32_t data = sizeof(spa_meta_bitmap);
  const Case cases[] = {
      {"no cursor data", 0, at, 1, 2, 2, data, sizeof(Meta), false, std::nullopt},
      {"a move only", 1, 0, 0, 0, 0, 0, sizeof(Meta), true, std::nullopt},
      {"a bitmap", 1, at, 1, 2, 2, data, sizeof(Meta), true, true},
      {"an empty bitmap", 1, at, 1, 0, 0, data, sizeof(Meta), true, false},
      {"a bitmap without data", 1, at, 1, 2, 2, 0, sizeof(Meta), true, false},
      {"a bitmap of no format", 1, at, 0, 2, 2, data, sizeof(Meta), true, std::nullopt},
      {"a bitmap past the metadata", 1, 4096, 1, 2, 2, data, sizeof(Meta), true, std::nullopt},
      {"a bitmap inside the cursor", 1, 4, 1, 2, 2, data, sizeof(Meta), true, std::nullopt},
      {"metadata cut short", 1, at, 1, 2, 2, data, at + 4, true, std::nullopt},
      {"metadata too small", 1, 0, 0, 0, 0, 0, sizeof(spa_meta_cursor) - 1, false, std::nullopt},
  };
  for (const Case& c : cases) {
    Meta meta{};
    meta.cursor.id = c.id;
    meta.cursor.position = {12, 34};
    meta.cursor.bitmap_offset = c.bitmap_offset;
    meta.bitmap.format = c.format;
    meta.bitmap.size = {c.width, c.height};
    meta.bitmap.offset = c.data_offset;
    const CursorUpdate update = ReadCursor(&meta.cursor, c.meta_size);
    EXPECT_EQ(update.x.has_value(), c.has_position) << c.what;
    if (update.x) {
      EXPECT_EQ(*update.x, 12) << c.what;
    }
    EXPECT_EQ(update.visible, c.visible) << c.what;
  }
}

}  // namespace
}  // namespace pipewire
