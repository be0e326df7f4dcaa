/*
 * Serves scripted encoder sessions in place of a real backend, recording what callers do to them.
 * The backend's factory hook creates a session and appends its record; the session then finds that
 * record by index under the backend's mutex. Submitting a picture takes a step from one script
 * shared by all sessions and queues an output, which the session's worker thread hands to the
 * callback when it is due. Parameter sets are written bit by bit so that they carry the requested
 * size. The backend must outlive its sessions, as they write to its records even while shutting
 * down.
 */
#include "platform/video_codec/fake_compression_session.h"

#include <chrono>
#include <thread>

#include "platform/video_codec/annexb.h"
#include "platform/video_codec/libav_common.h"

namespace video_codec {

namespace {

class BitWriter {
 public:
  // Writes the low n bits of v, most significant first.
  void Bits(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
  }
  // Exp-Golomb code: as many zeros as v + 1 has bits after its leading one, then v + 1 itself. For
  // v = 3, x is 4 and len is 2, which gives 00100. The sum is 64-bit so that the largest v does
  // not wrap to zero.
  void Ue(uint32_t v) {
    const uint64_t x = uint64_t{v} + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    Bits(0, len);
    for (int i = len; i >= 0; --i) Bit((x >> i) & 1);
  }
  // Ends the payload and appends it to the header bytes, which are not escaped themselves. It adds
  // the stop bit to the writer's own state, so call it once, last.
  std::vector<uint8_t> Finish(std::vector<uint8_t> header) {
    Bit(1);  // rbsp stop bit
    while (bits_ % 8) Bit(0);
    // Emulation prevention over the payload.
    int zeros = 0;
    for (uint8_t b : bytes_) {
      // Two zeros followed by a byte of 3 or less could read as a start code, so 00 00 01 goes out
      // as 00 00 03 01. The inserted 3 breaks the run, hence the count restarts.
      if (zeros >= 2 && b <= 3) {
        header.push_back(3);
        zeros = 0;
      }
      header.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return header;
  }

 private:
  void Bit(uint32_t b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

std::vector<uint8_t> H264Sps(int32_t w, int32_t h) {
  BitWriter b;
  b.Bits(66, 8);
  b.Bits(0xC0, 8);
  b.Bits(31, 8);
  b.Ue(0);  // sps id
  b.Ue(0);  // log2_max_frame_num_minus4
  b.Ue(2);  // poc type
  b.Ue(1);  // max refs
  b.Bits(0, 1);
  // Size is coded in whole 16-pixel macroblocks and the excess is cropped in units of two pixels.
  // 1920x1080 gives 120 by 68 macroblocks, that is 1088 rows, so crop_b is (1088 - 1080) / 2 = 4.
  const uint32_t mbs_w = (w + 15) / 16, mbs_h = (h + 15) / 16;
  b.Ue(mbs_w - 1);
  b.Ue(mbs_h - 1);
  b.Bits(1, 1);  // frame_mbs_only
  b.Bits(1, 1);  // direct_8x8
  const uint32_t crop_r = (mbs_w * 16 - w) / 2, crop_b = (mbs_h * 16 - h) / 2;
  if (crop_r || crop_b) {
    b.Bits(1, 1);
    // The offsets go in the order left, right, top, bottom; the padding sits at the right and
    // bottom, so the other two are zero.
    b.Ue(0);
    b.Ue(crop_r);
    b.Ue(0);
    b.Ue(crop_b);
  } else {
    b.Bits(0, 1);
  }
  b.Bits(0, 1);  // no VUI
  return b.Finish({0x67});
}

std::vector<uint8_t> HevcSps(int32_t w, int32_t h, int chroma) {
  BitWriter b;
  b.Bits(0, 4);      // vps id
  b.Bits(0, 3);      // max_sub_layers_minus1
  b.Bits(1, 1);      // temporal id nesting
  b.Bits(0, 2);      // profile space
  b.Bits(0, 1);      // tier
  b.Bits(chroma == 1 ? 1 : 4, 5);  // Main or range extensions
  b.Bits(0x40000000, 32);
  b.Bits(0x9000, 16);
  b.Bits(0, 32);
  b.Bits(123, 8);    // level 4.1
  b.Ue(0);           // sps id
  b.Ue(static_cast<uint32_t>(chroma));
  // This flag exists in the syntax for 4:4:4 alone; writing it for other formats would shift every
  // field after it.
  if (chroma == 3) b.Bits(0, 1);  // separate_colour_plane_flag
  b.Ue(static_cast<uint32_t>(w));
  b.Ue(static_cast<uint32_t>(h));
  b.Bits(0, 1);      // no conformance window
  b.Ue(0);
  b.Ue(0);
  return b.Finish({0x42, 0x01});
}

}  // namespace

// Only the SPS depends on the size; the other sets are fixed bytes. H.264 ignores
// chroma_format_idc.
std::vector<std::vector<uint8_t>> FakeCompressionBackend::ParameterSets(CodecType codec,
                                                                        int32_t width,
                                                                        int32_t height,
                                                                        int chroma_format_idc) {
  if (codec == CodecType::kHEVC) {
    return {{0x40, 0x01, 0x0c, 0x01, 0xff, 0xff}, HevcSps(width, height, chroma_format_idc),
            {0x44, 0x01, 0xc1, 0x72}};
  }
  return {H264Sps(width, height), {0x68, 0xce, 0x38, 0x80}};
}

class FakeCompressionBackend::Session : public CompressionSession {
 public:
  Session(FakeCompressionBackend* owner, size_t index, const CompressionSessionParams& params,
          CompressionOutputCallback callback)
      : owner_(owner), index_(index), params_(params), callback_(std::move(callback)) {
    const auto sets = ParameterSets(params.codec, params.width, params.height);
    std::vector<const uint8_t*> ptrs;
    std::vector<size_t> sizes;
    for (const auto& s : sets) {
      ptrs.push_back(s.data());
      sizes.push_back(s.size());
    }
    if (params.codec == CodecType::kHEVC) {
      FormatDescription::CreateFromHEVCParameterSets(ptrs, sizes, 4, &format_);
    } else {
      FormatDescription::CreateFromH264ParameterSets(ptrs, sizes, 4, &format_);
    }
    // Started last, since the worker reads format_ and the other members without further setup.
    worker_ = std::thread([this] { Run(); });
  }
  ~Session() override { Invalidate(); }

  OSStatus SetProperty(CompressionProperty key, const PropertyValue& value) override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->sessions_[index_].properties.emplace_back(key, value);
    return kNoErr;
  }
  OSStatus PrepareToEncodeFrames() override {
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->sessions_[index_].prepare_calls++;
    // The failure is used up by the first session to prepare, and that call is still counted.
    return std::exchange(owner_->fail_prepare_, kNoErr);
  }
  OSStatus EncodeFrame(const video_buffers::PixelBufferRef& image, MediaTime, MediaTime,
                       const FrameOptions* options, void* refcon) override {
    if (!image) return kErrParam;
    const bool key = options && options->force_key_frame;
    // Taken before the lock below, because NextStep locks the same non-recursive mutex. A null
    // image has already returned, so it uses up no step.
    const Step step = owner_->NextStep();
    int frame = 0;
    {
      std::lock_guard<std::mutex> lock(owner_->mutex_);
      auto& rec = owner_->sessions_[index_];
      // Counted before the step's outcome is looked at, so pictures that fail or go unanswered
      // also advance the index.
      frame = rec.frames++;
      rec.forced_key_frames.push_back(key);
    }
    if (step.encode_status != kNoErr) return step.encode_status;
    if (step.no_callback) return kNoErr;
    std::lock_guard<std::mutex> lock(mutex_);
    // The first picture is a key frame even when nobody asked; forced_key_frames above records
    // just the request.
    pending_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(step.delay_ms),
                        step, refcon, key || frame == 0, frame});
    wake_.notify_all();
    return kNoErr;
  }
  std::string ImplementationName() const override { return "fake"; }
  // Drops the outputs still queued, without calling back for them, and waits for a delivery in
  // progress. It must not be called from the output callback, as the worker would then join
  // itself. A repeated call returns early.
  void Invalidate() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;
      stopped_ = true;
      pending_.clear();
    }
    wake_.notify_all();
    // Joined with no lock held: the worker needs mutex_ to see stopped_, and a callback still
    // running may need the owner's mutex to query the backend.
    worker_.join();
    std::lock_guard<std::mutex> lock(owner_->mutex_);
    owner_->sessions_[index_].invalidated = true;
  }

 private:
  struct Output {
    std::chrono::steady_clock::time_point due;
    Step step;
    void* refcon;
    bool key;
    int frame;
  };

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (stopped_) return;
      if (pending_.empty()) {
        wake_.wait(lock);
        continue;
      }
      // Only the front is looked at, so outputs keep submission order: a picture with no delay
      // queued behind one of 50 ms waits for it.
      const auto due = pending_.front().due;
      if (std::chrono::steady_clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      // Copied out and delivered unlocked, so that the callback can submit another picture without
      // deadlock.
      Output out = pending_.front();
      pending_.pop_front();
      lock.unlock();
      Deliver(out);
      lock.lock();
    }
  }

  void Deliver(const Output& out) {
    // An error status takes precedence over drop and skip.
    if (out.step.callback_status != kNoErr) {
      callback_(out.refcon, out.step.callback_status, 0, nullptr);
      return;
    }
    if (out.step.drop || out.step.skip) {
      callback_(out.refcon, kNoErr,
                kInfoFrameDropped | (out.step.skip ? kInfoFrameSkipped : 0u), nullptr);
      return;
    }
    // One picture NAL unit: header, the frame index and a filler.
    std::vector<uint8_t> nal;
    if (params_.codec == CodecType::kHEVC) {
      nal = {static_cast<uint8_t>((out.key ? 19 : 1) << 1), 0x01};
    } else {
      nal = {static_cast<uint8_t>(out.key ? 0x65 : 0x41)};
    }
    nal.push_back(0x88);
    // The index wraps after 255. Its neighbours are non-zero, so even index 0 makes no run of
    // zeros that would need escaping.
    nal.push_back(static_cast<uint8_t>(out.frame));
    nal.push_back(0x80);
    std::vector<NalSpan> units{{nal.data(), nal.size()}};
    std::vector<uint8_t> data = internal::ToLengthPrefixed(units);
    // Overwrites the last byte of the four-byte length, so a unit of 4 or 5 bytes claims 127.
    if (out.step.bad_length) data[3] = 0x7F;
    std::shared_ptr<SampleBuffer> sample;
    SampleBuffer::CreateReady(BlockBuffer::CreateWithData(std::move(data)),
                              format_, 1, &sample);
    sample->SetKeyFrame(out.key);
    callback_(out.refcon, kNoErr, 0, std::move(sample));
  }

  FakeCompressionBackend* const owner_;
  // An index rather than a reference, because sessions_ may reallocate as it grows; records are
  // never removed, so it stays valid.
  const size_t index_;
  const CompressionSessionParams params_;
  const CompressionOutputCallback callback_;
  std::shared_ptr<const FormatDescription> format_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Output> pending_;
  bool stopped_ = false;
  std::thread worker_;
};

FakeCompressionBackend::FakeCompressionBackend() {
  SetCompressionSessionFactory([this](const CompressionSessionParams& params,
                                      CompressionOutputCallback callback,
                                      std::unique_ptr<CompressionSession>* out) {
    return Create(params, std::move(callback), out);
  });
}

// The factory captured this object, so it is cleared before the object goes away.
FakeCompressionBackend::~FakeCompressionBackend() { SetCompressionSessionFactory({}); }

void FakeCompressionBackend::Push(const Step& step) {
  std::lock_guard<std::mutex> lock(mutex_);
  steps_.push_back(step);
}
void FakeCompressionBackend::FailNextCreate(OSStatus status) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_create_ = status;
}
void FakeCompressionBackend::FailNextPrepare(OSStatus status) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_prepare_ = status;
}

std::vector<FakeCompressionBackend::SessionRecord> FakeCompressionBackend::Sessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessions_;
}

std::optional<PropertyValue> FakeCompressionBackend::LastProperty(size_t session,
                                                                  CompressionProperty key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (session >= sessions_.size()) return std::nullopt;
  std::optional<PropertyValue> last;
  // Properties are kept in call order, so the last match is the latest value.
  for (const auto& [k, v] : sessions_[session].properties) {
    if (k == key) last = v;
  }
  return last;
}

FakeCompressionBackend::Step FakeCompressionBackend::NextStep() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (steps_.empty()) return Step{};
  Step s = steps_.front();
  steps_.pop_front();
  return s;
}

OSStatus FakeCompressionBackend::Create(const CompressionSessionParams& params,
                                        CompressionOutputCallback callback,
                                        std::unique_ptr<CompressionSession>* out) {
  size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The failure applies once, and a failed creation leaves no record behind and out untouched.
    if (fail_create_ != kNoErr) return std::exchange(fail_create_, kNoErr);
    index = sessions_.size();
    sessions_.push_back({params, {}, 0, 0, {}, false});
  }
  *out = std::make_unique<Session>(this, index, params, std::move(callback));
  return kNoErr;
}

}  // namespace video_codec
