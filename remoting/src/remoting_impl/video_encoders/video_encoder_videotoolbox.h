// Hardware H.264 / H.265 encoding through a compression session: one picture
// at a time, waiting up to 200 ms for the session's output, turned into an
// Annex B access unit; key frames, asked for or not, get the parameter sets
// in front.
//
// Nothing the encoder consumed is lost: an output that comes after the wait
// is handed out by the next Encode (instead of submitting a new picture),
// and a picture the encoder answered without output makes the next one a
// key frame (unless its rate control left it out before encoding it). A
// session that fails a picture is an encoder failure: it is rebuilt, and the
// caller learns of it. Pictures of odd size are encoded without their last column or
// row.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/video_codec/compression_session.h"
#include "remoting/src/remoting_impl/video_encoders/video_encoder_interface.h"

// On Linux: libx264/libx265 (or VAAPI through libavcodec) via platform/video_codec.
class VideoEncoderVideoToolbox : public VideoEncoderInterface {
 public:
  // Encode waits up to 200 ms for the session's output. A longer wait is
  // for software backings on slow machines (benchmarks, tests at 1080p).
  static constexpr std::chrono::milliseconds kOutputWait{200};
  explicit VideoEncoderVideoToolbox(std::chrono::milliseconds output_wait = kOutputWait);
  ~VideoEncoderVideoToolbox() override;

  bool Init(const VideoCodecType& type) override;
  void* GetDevice() override { return nullptr; }
  uint8_t Encode(void* image, bool key_frame, uint8_t** data, size_t* size, uint32_t* qp) override;
  void ReleaseFrame() override;
  void SetRates(uint32_t kbps, uint32_t fps) override;
  // What really encodes: the session's encoder ("libx264", "h264_vaapi",
  // ...), or before a session exists the one a session would have here.
  std::string GetImplementationName() override;
  bool IsHardwareAccelerated() override;
  bool LastOutputWasLate() override { return last_output_late_; }

 private:
  // The hand-over point between Encode and the session's output thread.
  // Each submission is numbered; at most one is unanswered at a time, and
  // its answer is kept until an Encode takes it, however late it comes.
  struct OutputSlot {
    std::mutex mutex;
    std::condition_variable answered_cv;
    uint64_t waiting_for = 0;
    bool answered = false;
    std::shared_ptr<video_codec::SampleBuffer> sample;
    video_codec::OSStatus status = 0;  // the session's answer
    bool skipped = false;  // left out before encoding: nothing refers to it
    void Reset() {
      waiting_for = 0;
      answered = false;
      sample.reset();
      status = 0;
      skipped = false;
    }
  };
  struct Answer {
    video_codec::OSStatus status = 0;
    bool skipped = false;
  };
  // Waits for the answer of the outstanding submission; nothing when it has
  // not come within the wait. Otherwise output_ holds its picture (or
  // nothing, when the encoder gave none).
  std::optional<Answer> TakeAnswer();
  // The session failed a picture: it is rebuilt at the next Encode, and the
  // failure goes to the caller.
  uint8_t Fail(video_codec::OSStatus status);
  // Hands out output_ as an Annex B access unit.
  uint8_t HandOut(bool key_frame_asked, uint8_t** data, size_t* size, uint32_t* qp);
  struct Rates {
    uint32_t kbps = 0;
    uint32_t fps = 0;
  };

  bool CreateSession(int32_t width, int32_t height);
  void DestroySession();
  void ApplyRates();

  const std::chrono::milliseconds output_wait_;
  VideoCodecType codec_type_ = static_cast<VideoCodecType>(0);
  std::unique_ptr<video_codec::CompressionSession> session_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::shared_ptr<OutputSlot> slot_;
  uint64_t submissions_ = 0;
  // A submission still unanswered after its Encode gave up waiting.
  bool outstanding_ = false;
  bool outstanding_forced_key_ = false;
  bool last_output_late_ = false;
  // The next submitted picture is a key frame: an earlier one was consumed
  // without output, or a key frame was asked for and not yet made.
  bool key_frame_pending_ = false;
  // The output of the last Encode, held until ReleaseFrame or the next Encode.
  std::shared_ptr<video_codec::SampleBuffer> output_;
  std::vector<uint8_t> key_frame_buffer_;
  // The last rates asked for; every new or rebuilt session gets them.
  std::optional<Rates> rates_;
};
