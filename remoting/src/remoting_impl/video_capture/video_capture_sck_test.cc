// VideoCaptureSCK over the fake capture: start, pacing, statuses, cursor
// reports, rebuilds and the sound path.
#include "remoting/src/remoting_impl/video_capture/video_capture_sck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/screen_capture/audio_producer.h"
#include "platform/screen_capture/fake_screen_capture.h"
#include "platform/screen_capture/frame_code.h"
#include "remoting/src/remoting_impl/fake_part_interfaces.h"
#include "tests/support/common/log_capture.h"
#include "tests/support/common/test_common.h"

namespace remoting {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace sck = screen_capture;
using velmora::test::WaitUntil;

using CursorRecorder = remoting::testing::FakeCursorVisibilityObserver;

// Reads the number drawn into the luma plane (plane 0); the result is empty when no code can be
// read there. The image is dereferenced unchecked, so call this only after a capture returned
// kCaptureOk.
std::optional<uint32_t> NumberOf(video_buffers::PixelBuffer* image) {
  return sck::ReadFrameCode(image->GetBaseAddressOfPlane(0), image->GetBytesPerRowOfPlane(0),
                            image->GetWidth(), image->GetHeight());
}

// Captures until an image comes, at most `tries` times.
uint8_t CaptureImage(VideoCaptureSCK& capture, video_buffers::PixelBuffer** image, int tries = 50) {
  // Starting from the one status that is retried lets the loop run at all; with `tries` at 0 the
  // caller gets kCaptureNoImage.
  uint8_t status = VideoCaptureInterface::kCaptureNoImage;
  // An error status such as kCaptureDenied ends the loop at once and is returned as it is. A
  // capture without a picture waits 30 ms, so 50 tries give the first picture at least 1.5 s.
  for (int i = 0; i < tries && status == VideoCaptureInterface::kCaptureNoImage; ++i) {
    status = capture.Capture(image);
  }
  return status;
}

// Each test makes its capture as a local variable, so the capture is destroyed before these
// members. That keeps the rule that the observer must outlive the capture. The log is declared
// first and so goes last, after the fake.
class VideoCaptureSCKTest : public ::testing::Test {
 protected:
  velmora::test::LogCapture log_;
  sck::FakeCapture fake_;
  CursorRecorder cursor_;
};

TEST_F(VideoCaptureSCKTest, FirstCaptureStartsTheStreamAndWaitsForAnImage) {
  fake_.SetDisplaySize(640, 360);
  fake_.SetFrameInterval(0ms);  // nothing arrives
  VideoCaptureSCK capture(&cursor_);
  EXPECT_EQ(fake_.streams_created(), 0);  // nothing before the first pull

  // A pointer that is not null shows that Capture itself writes null when it has no picture;
  // starting from nullptr would prove nothing. It is never dereferenced.
  video_buffers::PixelBuffer* image = reinterpret_cast<video_buffers::PixelBuffer*>(1);
  const auto start = Clock::now();
  EXPECT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureNoImage);
  // This is kNewFrameWait. Only the lower bound is checked, so a slow machine cannot fail it.
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_EQ(image, nullptr);
  EXPECT_TRUE(log_.Contains("Initializing capture"));
  // The start completes on another thread, possibly after Capture has returned, so its line is
  // waited for.
  EXPECT_TRUE(WaitUntil([&] { return log_.Contains("ScreenCapture started successfully"); }));

  const auto config = fake_.last_configuration();
  ASSERT_TRUE(config.has_value());
  EXPECT_TRUE(config->captures_audio);
  EXPECT_EQ(config->sample_rate, 48000);
  EXPECT_EQ(config->channel_count, 2);
  EXPECT_TRUE(config->excludes_current_process_audio);
  // The size follows the display: 640 x 360 was set on the fake before the capture existed.
  EXPECT_EQ(config->width, 640);
  EXPECT_EQ(config->height, 360);
  EXPECT_FALSE(config->shows_cursor);
  EXPECT_TRUE(config->scales_to_fit);
  EXPECT_EQ(config->pixel_format, 875704438u);
}

TEST_F(VideoCaptureSCKTest, HandsOutNewerImagesByReferenceAndRepeatsAStillOne) {
  fake_.SetDisplaySize(640, 360);
  fake_.SetFrameInterval(5ms);
  VideoCaptureSCK capture(&cursor_);
  video_buffers::PixelBuffer* image = nullptr;
  // The first calls may find no picture yet, hence the retries. Once one has come, the plain
  // Capture calls below must return kCaptureOk each time, with a new picture or the last one.
  ASSERT_EQ(CaptureImage(capture, &image), VideoCaptureInterface::kCaptureOk);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetPixelFormat(), video_buffers::PixelFormat::kNV12);
  EXPECT_EQ(image->GetWidth(), 640);

  std::optional<uint32_t> last = NumberOf(image);
  ASSERT_TRUE(last.has_value());
  const uint32_t first = *last;
  // Each capture hands out the newest image, never an older one; on a busy
  // machine the fake's next image may miss a capture's wait, which then
  // repeats the last one as for a still screen.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureOk);
    const auto number = NumberOf(image);
    ASSERT_TRUE(number.has_value());
    EXPECT_GE(*number, *last);
    last = number;
  }
  // Single calls may repeat a picture, but five in a row must bring at least one new number, or
  // the stream is not delivering.
  EXPECT_GT(*last, first);
  // The capture holds the handed-out image: the caller keeps none.
  EXPECT_GE(image->RetainCountForTesting(), 1);

  // A still screen: the same picture comes again after the wait.
  fake_.SetFrameInterval(0ms);
  // Gives a picture already on its way time to arrive before the screen counts as still.
  std::this_thread::sleep_for(50ms);
  // Takes whatever picture arrived before the fake went still. Without this call the timed one
  // below could find it waiting and return before the 30 ms are over.
  ASSERT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureOk);
  const auto still = NumberOf(image);
  const auto start = Clock::now();
  ASSERT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureOk);
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_EQ(NumberOf(image), still);
}

TEST_F(VideoCaptureSCKTest, FrameIntervalPacesConsecutiveCaptures) {
  fake_.SetFrameInterval(2ms);
  VideoCaptureSCK capture(&cursor_);
  video_buffers::PixelBuffer* image = nullptr;
  ASSERT_EQ(CaptureImage(capture, &image), VideoCaptureInterface::kCaptureOk);
  capture.SetMaxFpsDuration(41);
  EXPECT_TRUE(log_.Contains("FPS limit: 41ms"));
  // Not timed: much of the 41 ms since the capture before may already have passed. It sets the
  // point from which the first timed call is paced.
  capture.Capture(&image);
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    EXPECT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureOk);
    // With a picture every 2 ms the wait for a new one is short, and even a full wait is only 30
    // ms, so 40 ms can come only from the pacing. The bound is 1 ms below the interval of 41.
    EXPECT_GE(Clock::now() - start, 40ms);
  }
  // One second or more is out of range: no pause.
  capture.SetMaxFpsDuration(1000);
  const auto start = Clock::now();
  capture.Capture(&image);
  // Had the 1000 ms been accepted, this call would pause for about a second and miss the bound.
  EXPECT_LT(Clock::now() - start, 900ms);
}

TEST_F(VideoCaptureSCKTest, StartFailuresGiveTheirStatusAtEveryCapture) {
  struct Case {
    sck::FakeCapture::Content content;
    uint8_t status;
    const char* line;
  };
  const Case cases[] = {
      {sck::FakeCapture::Content::kDeclined, VideoCaptureInterface::kCaptureDenied,
       "SC error domain=FakeCaptureErrorDomain code=-3801 msg=The user declined capture"},
      {sck::FakeCapture::Content::kNoDisplay, VideoCaptureInterface::kCaptureNoDisplay,
       "No display found"},
      {sck::FakeCapture::Content::kError, VideoCaptureInterface::kCaptureNoDisplay,
       "SC error domain=FakeCaptureErrorDomain code=-3805 msg=Content unavailable"},
      {sck::FakeCapture::Content::kNoAnswer, VideoCaptureInterface::kCaptureNoDisplay,
       "Shareable content request timed out after 100ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // One logger for the whole test: completions log from their own threads.
    const int inits = log_.Count("Initializing capture");
    const int lines = log_.Count(c.line);
    // The short wait replaces the default of 5000 ms, which the case without an answer would spend
    // in each of its two captures. The same 100 ms appears in that case's log line.
    VideoCaptureSCK capture(&cursor_, 100ms);
    // One answer for each of the two captures below: a failed start leaves no stream, so the
    // second capture asks for the displays again.
    fake_.PushContent(c.content);
    fake_.PushContent(c.content);
    video_buffers::PixelBuffer* image = nullptr;
    EXPECT_EQ(capture.Capture(&image), c.status);
    EXPECT_EQ(capture.Capture(&image), c.status);  // tried again
    EXPECT_EQ(image, nullptr);
    // Counts are compared with those taken at the top of the loop because the log is shared by the
    // cases. In the fourth case, for example, "Initializing capture" goes from 6 to 8.
    EXPECT_EQ(log_.Count(c.line), lines + 2) << log_.Text();
    EXPECT_EQ(log_.Count("Initializing capture"), inits + 2);
  }
  // All four failures happen before a stream is made.
  EXPECT_EQ(fake_.streams_created(), 0);
}

TEST_F(VideoCaptureSCKTest, AFailedStreamStartIsLogged) {
  fake_.FailNextStart({"FakeCaptureErrorDomain", -1, "display busy"});
  VideoCaptureSCK capture(&cursor_);
  video_buffers::PixelBuffer* image = nullptr;
  // The status is not checked: the failure of the start arrives through its completion and shows
  // in the log.
  capture.Capture(&image);
  EXPECT_TRUE(WaitUntil([&] { return log_.Contains("ScreenCapture start failed: display busy"); }));
}

TEST_F(VideoCaptureSCKTest, CursorChangesAreReportedOnce) {
  fake_.SetFrameInterval(3ms);
  VideoCaptureSCK capture(&cursor_);
  video_buffers::PixelBuffer* image = nullptr;
  ASSERT_EQ(CaptureImage(capture, &image), VideoCaptureInterface::kCaptureOk);
  EXPECT_TRUE(cursor_.reports().empty());  // visible at start: nothing to tell
  fake_.SetCursorVisible(false);
  // No Capture is called from here on: reports come with the pictures on the video queue, not with
  // the encoder's pulls.
  ASSERT_TRUE(WaitUntil([&] { return !cursor_.reports().empty(); }));
  // At 3 ms a picture, about 16 more come with the cursor hidden; a report for each picture
  // instead of each change would show up in the list.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(cursor_.reports(), std::vector<bool>{false});
  fake_.SetCursorVisible(true);
  ASSERT_TRUE(WaitUntil([&] { return cursor_.reports().size() == 2; }));
  EXPECT_EQ(cursor_.reports(), (std::vector<bool>{false, true}));
}

TEST_F(VideoCaptureSCKTest, ASetModeChangeRebuildsTheStreamAtTheNewSize) {
  fake_.SetDisplaySize(640, 360);
  fake_.SetFrameInterval(3ms);
  VideoCaptureSCK capture(&cursor_);
  video_buffers::PixelBuffer* image = nullptr;
  ASSERT_EQ(CaptureImage(capture, &image), VideoCaptureInterface::kCaptureOk);
  EXPECT_EQ(image->GetWidth(), 640);

  // Another kind of change is ignored.
  sck::NotifyDisplayReconfiguration(1, 4);
  capture.Capture(&image);
  EXPECT_EQ(fake_.streams_created(), 1);

  fake_.SetDisplaySize(800, 600);
  // The 4 alone was ignored above, so it is the set-mode bit that makes the difference.
  sck::NotifyDisplayReconfiguration(1, sck::kDisplaySetModeFlag | 4);
  // Taken after the notification and before the capture: the rise by one shows that the old stream
  // is released inside the next Capture, on the encoder's thread, and not by the notification.
  const int releases = log_.Count("Releasing capture");
  capture.Capture(&image);
  EXPECT_EQ(log_.Count("Releasing capture"), releases + 1);
  EXPECT_EQ(fake_.streams_created(), 2);
  // Two streams were made but one runs, so the old one was stopped, not left beside the new.
  EXPECT_EQ(fake_.streams_running(), 1);
  // The newest image of the old stream may still come once; then new sizes.
  ASSERT_TRUE(WaitUntil([&] {
    // The status is tested first because only kCaptureOk promises an image to ask for its width.
    // An old picture of width 640 just leads to another try.
    return capture.Capture(&image) == VideoCaptureInterface::kCaptureOk && image->GetWidth() == 800;
  }));
  EXPECT_EQ(image->GetHeight(), 600);
}

TEST_F(VideoCaptureSCKTest, ReleaseStopsTheStreamAndTheNextCaptureStartsItAgain) {
  fake_.SetFrameInterval(3ms);
  VideoCaptureSCK capture(&cursor_);
  video_buffers::PixelBuffer* image = nullptr;
  ASSERT_EQ(CaptureImage(capture, &image), VideoCaptureInterface::kCaptureOk);
  capture.Release();
  // The stream no longer runs when Release returns; only the log line of its completion may come
  // later.
  EXPECT_EQ(fake_.streams_running(), 0);
  EXPECT_TRUE(WaitUntil([&] { return log_.Contains("ScreenCapture stopped successfully"); }));
  // The newest image stays: the restarted capture hands it out at once.
  EXPECT_EQ(capture.Capture(&image), VideoCaptureInterface::kCaptureOk);
  EXPECT_EQ(fake_.streams_running(), 1);
}

// The encoder's thread is checked: a capture from another thread while the
// stream is the first encoder's ends the process on the check; an encoder
// that takes over after a Release may capture from its own thread.
using VideoCaptureSCKDeathTest = VideoCaptureSCKTest;

TEST_F(VideoCaptureSCKDeathTest, ACaptureFromAnotherThreadFailsItsCheckUnlessReleasedFirst) {
  // In this style the child process runs the test again from its start instead of continuing from
  // a fork, which would keep only the forking thread while the capture's queues need theirs.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  fake_.SetFrameInterval(3ms);
  VideoCaptureSCK capture(&cursor_);
  video_buffers::PixelBuffer* image = nullptr;
  ASSERT_EQ(CaptureImage(capture, &image), VideoCaptureInterface::kCaptureOk);
  EXPECT_DEATH(std::thread([&] { capture.Capture(&image); }).join(),
               "Check failed: \\(&encoder_sequence_\\)->IsCurrent\\(\\)");

  // The failed check ended only the child process. Here the capture is still bound to this thread,
  // and Release frees it for another.
  capture.Release();
  // Starts as a failure, so the check below passes only if the thread wrote its result. The join
  // makes that write visible here.
  uint8_t status = VideoCaptureInterface::kCaptureNoDisplay;
  std::thread([&] { status = CaptureImage(capture, &image); }).join();
  EXPECT_EQ(status, VideoCaptureInterface::kCaptureOk);
}

// Filled by the callback while the test's thread reads it, so both sides take the mutex. The
// callback keeps a plain pointer to the record, which is why tests declare the record before the
// capture.
struct AudioRecord {
  std::mutex mutex;
  std::vector<VideoCaptureInterface::AudioCallbackInfo> infos;
  std::vector<std::vector<float>> buffers;
  // Takes the mutex itself, so it must not be called while the caller holds it: std::mutex is not
  // recursive.
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return infos.size();
  }
  VideoCaptureInterface::AudioCallback Callback() {
    return [this](const void* data, size_t bytes, const VideoCaptureInterface::AudioCallbackInfo& info) {
      std::lock_guard<std::mutex> lock(mutex);
      infos.push_back(info);
      const float* f = static_cast<const float*>(data);
      // Copies the samples, so later checks do not depend on how long `data` stays valid. Two
      // channels of 480 frames are 3840 bytes, which gives 960 floats.
      buffers.emplace_back(f, f + bytes / sizeof(float));
    };
  }
};

TEST_F(VideoCaptureSCKTest, SoundReachesTheCallbackAsPlanarFloat) {
  fake_.SetFrameInterval(0ms);
  AudioRecord record;  // outlives the capture that calls it
  VideoCaptureSCK capture(&cursor_);
  capture.SetAudioCallback(record.Callback());
  video_buffers::PixelBuffer* image = nullptr;
  // Called only to start the stream. No picture is expected, and sound must come without one.
  capture.Capture(&image);
  ASSERT_TRUE(WaitUntil([&] { return record.count() >= 3; }));
  // Held to the end of the test, which blocks further callbacks. Declared after the capture, it is
  // released before the capture is destroyed, so the destruction does not meet a callback stuck on
  // it.
  std::lock_guard<std::mutex> lock(record.mutex);
  const auto& info = record.infos[0];
  EXPECT_EQ(info.sample_rate, 48000u);
  EXPECT_EQ(info.channel_count, 2u);
  EXPECT_EQ(info.bits_per_sample, 32u);
  EXPECT_EQ(info.frame_count, 480u);
  const std::vector<float>& b = record.buffers[1];
  ASSERT_EQ(b.size(), 960u);
  // Two planes of the same sine, one after the other.
  float peak = 0;
  for (size_t i = 0; i < 480; ++i) {
    EXPECT_FLOAT_EQ(b[i], b[480 + i]);
    peak = std::max(peak, std::fabs(b[i]));
  }
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

TEST_F(VideoCaptureSCKTest, SoundOfAnotherFormatIsDroppedWithItsReason) {
  using Format = sck::FakeCapture::AudioFormat;
  constexpr uint32_t kFloat = sck::kAudioFormatFlagIsFloat;
  constexpr uint32_t kPlanar = sck::kAudioFormatFlagIsNonInterleaved;
  struct Case {
    Format format;
    const char* line;
  };
  // The first three rows each break one property of the accepted format: planar, 32 bits, float.
  // The last two keep the format right and instead make the buffer empty or the fetch of its data
  // fail.
  const Case cases[] = {
      {{kFloat, 32, false, false}, "Audio sample is interleaved 1"},
      {{kFloat | kPlanar, 16, false, false}, "Unsupported bits per audio channel 16"},
      {{kPlanar, 32, false, false}, "Audio sample is not float 32"},
      {{kFloat | kPlanar, 32, true, false}, "Audio sample buffer empty"},
      {{kFloat | kPlanar, 32, false, true}, "Get audio buffer data failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const int lines = log_.Count(c.line);
    fake_.SetAudioFormat(c.format);
    fake_.SetFrameInterval(0ms);
    AudioRecord record;  // outlives the capture that calls it
    VideoCaptureSCK capture(&cursor_);
    capture.SetAudioCallback(record.Callback());
    video_buffers::PixelBuffer* image = nullptr;
    capture.Capture(&image);
    // Two new lines show that a dropped buffer does not end the sound: the next one arrives and is
    // dropped too.
    EXPECT_TRUE(WaitUntil([&] { return log_.Count(c.line) >= lines + 2; })) << log_.Text();
    EXPECT_EQ(record.count(), 0u);
  }
}

TEST_F(VideoCaptureSCKTest, AnEmptyCallbackRemovesTheSoundCallback) {
  fake_.SetFrameInterval(0ms);
  AudioRecord record;  // outlives the capture that calls it
  VideoCaptureSCK capture(&cursor_);
  capture.SetAudioCallback(record.Callback());
  video_buffers::PixelBuffer* image = nullptr;
  capture.Capture(&image);
  // Proves that sound was flowing; otherwise the unchanged count at the end would mean nothing.
  ASSERT_TRUE(WaitUntil([&] { return record.count() >= 1; }));
  capture.SetAudioCallback(nullptr);
  std::this_thread::sleep_for(30ms);  // a call in flight finishes
  const size_t count = record.count();
  // A buffer holds 480 frames at 48000 Hz, or 10 ms of sound, so this is time for about six more.
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(record.count(), count);
}

// A producer plugged into the layer, as the sound side does.
class TestProducer : public sck::AudioProducer {
 public:
  // Shared with the test because the producer itself belongs to the capture layer, and its counts
  // are read after Release has stopped it.
  struct State {
    std::atomic<int> starts{0}, stops{0};
    sck::AudioFormatRequest format;
  };
  explicit TestProducer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool Start(const sck::AudioFormatRequest& format, Sink sink) override {
    // Written before the counter goes up, so a reader that sees the start also sees the format.
    state_->format = format;
    state_->starts++;
    // Must be set before the thread starts, or the loop could read false and end without sending a
    // buffer.
    running_ = true;
    // The thread uses `this`, so Stop must run before the producer is destroyed; destroying a
    // std::thread that is still joinable ends the process.
    thread_ = std::thread([this, sink] {
      std::vector<float> samples(2 * 480, 0.25f);
      while (running_) {
        sck::AudioBuffer b;
        b.data = samples.data();
        b.byte_length = samples.size() * sizeof(float);
        b.description = {48000.0, sck::kAudioFormatFlagIsFloat | sck::kAudioFormatFlagIsNonInterleaved,
                         32, 2};
        b.frame_count = 480;
        sink(b);
        // The length of one buffer: 480 / 48000 s.
        std::this_thread::sleep_for(10ms);
      }
    });
    return true;
  }
  // The flag is cleared before the join, or the loop would never end. Once this returns the sink
  // is not called again. Without a running thread the join is skipped, but the stop is still
  // counted.
  void Stop() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    state_->stops++;
  }

 private:
  std::shared_ptr<State> state_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

TEST_F(VideoCaptureSCKTest, APluggedAudioProducerRunsWithTheStream) {
  auto state = std::make_shared<TestProducer::State>();
  sck::SetAudioProducerFactory([state] { return std::make_unique<TestProducer>(state); });
  {
    // The inner block destroys the capture, and with it the stream, before the factory is taken
    // away.
    fake_.SetFrameInterval(0ms);
    // The fake's own sine would mix in: give it a format the capture drops.
    fake_.SetAudioFormat({sck::kAudioFormatFlagIsFloat, 32, false, false});
    AudioRecord record;  // outlives the capture that calls it
    VideoCaptureSCK capture(&cursor_);
    capture.SetAudioCallback(record.Callback());
    video_buffers::PixelBuffer* image = nullptr;
    capture.Capture(&image);
    // Checked without waiting: the producer is started within Capture, not later by a completion.
    EXPECT_EQ(state->starts, 1);
    EXPECT_EQ(state->format.sample_rate, 48000);
    EXPECT_EQ(state->format.channel_count, 2);
    EXPECT_TRUE(state->format.excludes_current_process_audio);
    ASSERT_TRUE(WaitUntil([&] { return record.count() >= 2; }));
    {
      // The lock ends with this block, before Release: the stop joins the producer's thread, and a
      // callback blocked on the mutex could hold that up.
      std::lock_guard<std::mutex> lock(record.mutex);
      EXPECT_FLOAT_EQ(record.buffers[0][0], 0.25f);
    }
    capture.Release();
    EXPECT_EQ(state->stops, 1);
  }
  // The factory is set for the whole process, so leaving it would plug this producer into the
  // streams of later tests.
  sck::SetAudioProducerFactory(nullptr);
}

}  // namespace
}  // namespace remoting
