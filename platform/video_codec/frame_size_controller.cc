#include "platform/video_codec/frame_size_controller.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/video_codec/queued_compression_session.h"

namespace video_codec::internal {

namespace {
// The steps per doubling of the bits are learnt from pairs of delta
// pictures at different quantisers, within these bounds (busy content
// through libx265 doubles about every 3.5 steps, plain screen content
// every 6 to 8).
constexpr double kMinStepsPerDoubling = 3.0;
constexpr double kMaxStepsPerDoubling = 9.0;
// A pair of pictures teaches the steps when their quantisers are this many
// steps apart, and their sizes (per unit of complexity) differ at least by
// this much (log2); its measure counts this much against the last estimate.
constexpr int kMinStepsApart = 2;
constexpr double kMinLog2Apart = 0.2;
constexpr double kStepsLearning = 0.5;
constexpr double kReferenceQp = 30;
// A first intra picture of busy screen content costs about one bit per
// pixel at the reference quantiser; the first picture may take a few
// budgets, as nothing is queued before it.
constexpr double kFirstPictureBudgets = 4;
// Inter pictures get finer by at most this many steps from one to the next,
// so that one easy picture (at a coarse quantiser a picture of small motion
// comes out nearly empty) does not swing the next to a fine quantiser; they
// get as coarse as the budget needs at once.
constexpr int kMaxFinerStep = 3;
constexpr double kMaxTargetBudgets = 1.25;
// While the buffer holds more than it should, pictures aim at this share of
// a budget, and one that cannot come near it is left out.
constexpr double kPayBackBudgets = 0.25;
// The debt (what a key frame or a drop of the rate left queued above the
// level the pictures aim at) is paid back over this share of a second's
// pictures at least, and over more when no picture could pay its share and
// still reach kPayBackBudgets.
constexpr double kDebtSeconds = 0.5;
constexpr double kMaxDebtShareBudgets = 1 - kPayBackBudgets;
// A picture without change gets finer by this many steps, while a step
// costs less than kStillStepBudgets budgets.
constexpr int kStillFinerStep = 1;
constexpr double kStillStepBudgets = 0.5;
// Complexity below this counts as this: a still picture still costs a
// little, and the model must not divide by nothing.
constexpr double kMinComplexity = FrameSizeController::kStillComplexity;
// Every this many pixels in both directions are measured.
constexpr int kGrid = 4;

double Weight(double complexity) { return std::max(complexity, kMinComplexity); }
}  // namespace

Complexity MeasureComplexity(const video_buffers::PixelBuffer& picture,
                             const video_buffers::PixelBuffer* previous) {
  const bool nv12 = picture.GetPixelFormat() == video_buffers::PixelFormat::kNV12;
  const int step = nv12 ? 1 : 4;  // BGRA: the green byte
  const int offset = nv12 ? 0 : 1;
  const int w = picture.GetWidth(), h = picture.GetHeight();
  const uint8_t* base = picture.GetBaseAddressOfPlane(0);
  const size_t stride = picture.GetBytesPerRowOfPlane(0);
  const bool comparable = previous && previous->GetWidth() == w && previous->GetHeight() == h &&
                          previous->GetPixelFormat() == picture.GetPixelFormat();
  const uint8_t* prev = comparable ? previous->GetBaseAddressOfPlane(0) : nullptr;
  const size_t prev_stride = comparable ? previous->GetBytesPerRowOfPlane(0) : 0;
  constexpr int kBlock = FrameSizeController::kBlockSize;
  const int block_columns = (w + kBlock - 1) / kBlock;
  // Per block column of the current block row: differences and samples.
  std::vector<double> block_diff(static_cast<size_t>(std::max(block_columns, 1)), 0);
  std::vector<int> block_samples(block_diff.size(), 0);
  double largest_block = 0;
  int blocks = 0, changed_blocks = 0;
  auto close_block_row = [&] {
    for (size_t b = 0; b < block_diff.size(); ++b) {
      if (block_samples[b] > 0) {
        const double mean = block_diff[b] / block_samples[b];
        largest_block = std::max(largest_block, mean);
        ++blocks;
        if (mean >= FrameSizeController::kStillComplexity) ++changed_blocks;
      }
      block_diff[b] = 0;
      block_samples[b] = 0;
    }
  };
  double intra = 0, inter = 0;
  size_t samples = 0;
  for (int r = 0; r < h; r += kGrid) {
    if (r > 0 && r % kBlock == 0) close_block_row();
    const uint8_t* row = base + r * stride + offset;
    const uint8_t* prow = prev ? prev + r * prev_stride + offset : nullptr;
    for (int c = 0; c + 1 < w; c += kGrid) {
      const int v = row[c * step];
      intra += std::abs(v - row[(c + 1) * step]);
      if (prow) {
        const int d = std::abs(v - prow[c * step]);
        inter += d;
        block_diff[static_cast<size_t>(c / kBlock)] += d;
        ++block_samples[static_cast<size_t>(c / kBlock)];
      }
      ++samples;
    }
  }
  close_block_row();
  if (samples == 0) return {};
  Complexity out;
  out.intra = intra / samples;
  out.inter = prev ? inter / samples : out.intra;
  out.still = prev && largest_block < FrameSizeController::kStillComplexity;
  if (prev && blocks > 0) out.changed = double(changed_blocks) / blocks;
  return out;
}

void FrameSizeController::SetRate(int64_t bits_per_second, int frames_per_second) {
  const double before = buffer_;
  bits_per_second_ = double(std::max<int64_t>(bits_per_second, 1000));
  budget_ = bits_per_second_ / std::max(frames_per_second, 1);
  buffer_ = RateBufferBits(double(std::max<int64_t>(bits_per_second, 1000)), frames_per_second);
  frames_per_second_ = std::max(frames_per_second, 1);
  // What is queued stays queued: after a drop, what the smaller buffer
  // would not aim at is paid back by the next pictures' shares, as a key
  // frame's overshoot is.
  if (buffer_ < before) Defer();
}

double FrameSizeController::buffer_bits() const { return buffer_; }

double FrameSizeController::picture_budget_bits() const {
  if (after_still_spell_ <= 0) return budget_;
  return std::min(budget_, bits_per_second_ / kDisplayFrameRate);
}

int FrameSizeController::NextQp(bool key_frame, const Complexity& complexity) const {
  // Aim at one budget, less whatever the buffer holds above a third of it;
  // never more than the room left in the buffer. A key frame may fill it.
  const double room = buffer_bits() - fullness_;
  // Each picture pays its share of the debt.
  const double share = DebtShare();
  const double budget = key_frame ? budget_ : picture_budget_bits();
  double target = budget - share - (fullness_ - buffer_bits() / 3);
  // A delta picture aims at most a quarter above its budget, leaving room
  // for the model's misses.
  const double ceiling =
      key_frame ? room : std::min(room, budget * kMaxTargetBudgets - share);
  target = std::clamp(target, budget * kPayBackBudgets, std::max(ceiling, budget * kPayBackBudgets));
  if (key_frame) target = std::max(target, buffer_bits());

  if (!key_frame && complexity.still) {
    // Nothing changed: the picture refines what the last one left coarse,
    // a step at a time while the buffer has room and a step costs little;
    // otherwise it repeats the last one at the same quantiser for next to
    // nothing.
    const bool refine = refine_still_ && debt_ <= 0 && fullness_ <= buffer_bits() / 3;
    const int qp = refine ? last_qp_ - kStillFinerStep : last_qp_;
    return std::clamp(qp, kMinQp, kMaxQp);
  }
  const Model& model = key_frame ? intra_ : inter_;
  const double weight = Weight(key_frame ? complexity.intra : complexity.inter);
  double qp;
  if (model.valid) {
    qp = model.qp + steps_ * std::log2(model.scale * weight / target);
    if (!key_frame) qp = std::max(qp, double(inter_.qp - kMaxFinerStep));
    if (!key_frame && no_motion_yet_ && intra_.valid) {
      // The first motion after a still spell has nothing to go on (the
      // encoder's motion search starts from none), so what changed may cost
      // what an intra picture of it would: priced at the dearer of the two.
      // A small change (a key typed) is priced by the model as before.
      const double changed_intra = std::max(complexity.intra * complexity.changed, 1e-3);
      qp = std::max(qp, intra_.qp + steps_ * std::log2(intra_.scale * changed_intra / target));
    }
  } else {
    qp = kReferenceQp +
         kStepsPerDoubling * std::log2(pixels_ / (kFirstPictureBudgets * budget_));
  }
  return std::clamp(static_cast<int>(std::lround(qp)), kMinQp, kMaxQp);
}

double FrameSizeController::PredictInter(const Complexity& complexity, int qp) const {
  if (!inter_.valid) return 0;
  return inter_.scale * Weight(complexity.inter) * std::exp2((inter_.qp - qp) / steps_);
}

bool FrameSizeController::ShouldSkip(const Complexity& complexity) const {
  // What the buffer holds once this picture's slot has drained.
  const double before = std::max(0.0, fullness_ - budget_);
  if (before > buffer_bits()) return true;
  // A still picture costs next to nothing whatever the model says; into an
  // empty buffer every picture goes (and the model learns from it).
  if (complexity.still || before <= 0) return false;
  const double at_coarsest = PredictInter(complexity, kMaxQp);
  return fullness_ + at_coarsest - budget_ > buffer_bits() + budget_;
}

void FrameSizeController::OnEncoded(size_t bytes, int qp, bool key_frame,
                                    const Complexity& complexity) {
  const double bits = std::max<double>(double(bytes) * 8, 1);
  if (!key_frame && complexity.still) {
    if (++still_run_ >= kStillSpellSeconds * frames_per_second_) {
      after_still_spell_ = kPicturesAfterStillSpell;
      no_motion_yet_ = true;
    }
  } else {
    still_run_ = 0;
    if (after_still_spell_ > 0) --after_still_spell_;
    if (key_frame || complexity.changed >= kMotionShare) no_motion_yet_ = false;
  }
  if (key_frame) {
    intra_ = {true, bits / Weight(complexity.intra), qp};
    // Until an inter picture is seen, price one like a quarter of this.
    if (!inter_.valid) inter_ = {true, bits / 4 / Weight(complexity.intra), qp};
  } else if (complexity.inter >= kStillComplexity) {
    // A change across the picture teaches the model; a small local change
    // (next to nothing on average) is priced by it, but its size is mostly
    // the picture's fixed cost and says little about the next one.
    const double measured = bits / Weight(complexity.inter);
    if (last_inter_.valid && std::abs(qp - last_inter_.qp) >= kMinStepsApart) {
      // Coarser pictures must come out smaller; a pair that says otherwise
      // (the content changed under it) teaches nothing.
      const double apart = std::log2(last_inter_.scale / measured);
      const double steps = (qp - last_inter_.qp) / apart;
      if (std::abs(apart) >= kMinLog2Apart && steps > 0) {
        const double learnt = std::clamp(steps, kMinStepsPerDoubling, kMaxStepsPerDoubling);
        steps_ = std::exp((1 - kStepsLearning) * std::log(steps_) + kStepsLearning * std::log(learnt));
      }
    }
    last_inter_ = {true, measured, qp};
    // Half-way (geometrically) from the last estimate, moved to this
    // picture's quantiser, to this picture's: one picture near the codec's
    // skip cliff (a near-empty picture at a coarse quantiser) does not
    // swing the next one to a fine quantiser.
    const double before = inter_.valid ? inter_.scale * std::exp2((inter_.qp - qp) / steps_) : measured;
    inter_ = {true, std::sqrt(before * measured), qp};
    refine_still_ = true;
  } else if (!complexity.still) {
    refine_still_ = true;
  } else if (qp < last_qp_ && bits > kStillStepBudgets * budget_) {
    // Refining this picture is dear (fine detail, noise): it stays as it is
    // until the screen changes.
    refine_still_ = false;
  }
  last_qp_ = qp;
  Drain(bits, key_frame);
}

void FrameSizeController::OnSkipped() { Drain(0, false); }

double FrameSizeController::DebtShare() const {
  return debt_pictures_ > 0 ? debt_ / debt_pictures_ : 0;
}

void FrameSizeController::Drain(double bits, bool key_frame) {
  // The queue as a whole drains by one budget a picture; of it, the debt
  // by its share, and whatever the buffer's part cannot give.
  const double queued = std::max(0.0, fullness_ + debt_ + bits - budget_);
  debt_ = std::max(0.0, debt_ - DebtShare());
  if (debt_pictures_ > 0) --debt_pictures_;
  debt_ = std::min(debt_, queued);
  fullness_ = queued - debt_;
  // A key frame is allowed its size (it comes when asked for, and nothing
  // can stand in for it): what it leaves queued is paid back in even shares
  // by the pictures after it, rather than by leaving them out or starving
  // the first few.
  if (key_frame) Defer();
  if (debt_ <= 0) debt_pictures_ = 0;
}

void FrameSizeController::Defer() {
  const double level = buffer_bits() / 3;
  if (fullness_ <= level) return;
  debt_ += fullness_ - level;
  fullness_ = level;
  const int shares = static_cast<int>(std::ceil(debt_ / (kMaxDebtShareBudgets * budget_)));
  debt_pictures_ = std::max(
      {debt_pictures_, shares, static_cast<int>(std::ceil(kDebtSeconds * frames_per_second_))});
}

}  // namespace video_codec::internal
