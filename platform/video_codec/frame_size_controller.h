// Picks each picture's quantiser so that the stream follows its bit rate
// with a rate buffer of kRateBufferFrames frame budgets at the rate of
// pictures it is given: a leaky bucket drained by one budget per picture,
// and a model of picture size against quantiser (twice the bits every so
// many steps, learnt from the pictures, which holds within the codec's
// range) and the picture's complexity (how much it differs from the one
// before, or within itself for an intra picture), learnt from the last intra
// and the last inter picture that changed. A new rate applies from the next
// picture; a sudden change of content is priced before it is encoded. A
// key frame is allowed its size beyond the buffer. What a key frame or a
// drop of the rate leaves queued stays counted: the pictures of the next
// half second (more when it is large) pay it back in equal shares, each
// aiming that much below its budget, instead of being left out until it has
// drained. A
// picture in which nothing changed anywhere (a skip picture, whose size
// hardly depends on the quantiser) teaches the model nothing; it refines the
// picture a quantiser step at a time while the buffer has room and a step is
// cheap. A small local change is priced like any change. A delta picture
// that would overflow the buffer by more than a frame is left out before it
// is encoded, so the delay on the link stays within the buffer. After a
// still spell the rate of pictures the controller was given is the idle
// screen's, far below the rate motion comes at: the first changed pictures
// are priced at the display's rate of pictures until the rate they come at
// is known, instead of two or three budgets each (which libx265 takes
// longer to encode and the link longer to carry). Until one of them changes
// across most of the picture, whose motion the encoder has nothing to
// search from, each is priced at the dearer of the model and an intra
// picture of what changed.
//
// Used for libx265, whose own rate control does not follow new rates.
// Not thread-safe: the encoder thread owns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/video_buffers/pixel_buffer.h"

namespace video_codec::internal {

struct Complexity {
  double intra = 1;  // mean absolute difference between neighbouring pixels
  double inter = 1;  // mean absolute difference from the previous picture
  // Nothing changed anywhere: no block of the picture differs from the
  // previous one (a small animation on a large screen is a change, however
  // little it moves the mean).
  bool still = false;
  // The share of the picture's blocks that changed (1 without a previous
  // picture).
  double changed = 1;
};

// Measured on a sparse grid of the luma (or green) samples; `still` from
// the largest difference of any block of kBlockSize pixels.
Complexity MeasureComplexity(const video_buffers::PixelBuffer& picture,
                             const video_buffers::PixelBuffer* previous);

class FrameSizeController {
 public:
  // The codec's own range (H.264 and H.265, 8 bits).
  static constexpr int kMinQp = 10;
  static constexpr int kMaxQp = 51;
  // Bits double every this many quantiser steps, until pictures tell.
  static constexpr double kStepsPerDoubling = 6;
  // A still spell: still pictures for this share of a second at the rate
  // given. The changed pictures after one priced at the display's rate.
  static constexpr double kStillSpellSeconds = 0.5;
  static constexpr int kPicturesAfterStillSpell = 6;
  // A block whose mean difference from the previous picture is below this
  // has not changed.
  static constexpr double kStillComplexity = 0.25;
  // The blocks that stillness is judged by, in pixels each way.
  static constexpr int kBlockSize = 64;
  // A picture whose blocks changed at least by this share gives the encoder
  // motion to go on.
  static constexpr double kMotionShare = 0.5;

  void SetRate(int64_t bits_per_second, int frames_per_second);
  // Where the first picture starts depends on how many pixels it has.
  void SetPictureSize(int width, int height) { pixels_ = double(width) * height; }
  // The quantiser for the next picture.
  int NextQp(bool key_frame, const Complexity& complexity) const;
  // Whether the next picture, a delta picture of this complexity, is to be
  // left out: even at the coarsest quantiser it would overflow the buffer
  // by more than a frame, or the buffer already holds more than it should.
  bool ShouldSkip(const Complexity& complexity) const;
  // What the picture encoded with `qp` came to.
  void OnEncoded(size_t bytes, int qp, bool key_frame, const Complexity& complexity);
  // A picture was left out: the buffer drains by one budget. Bits queued
  // before the rate fell stay counted until they have drained.
  void OnSkipped();

  double budget_bits() const { return budget_; }
  // The budget the next changed picture aims at.
  double picture_budget_bits() const;
  double buffer_bits() const;
  // Bits queued above the drain, the debt included.
  double fullness_bits() const { return fullness_ + debt_; }

 private:
  struct Model {
    bool valid = false;
    double scale = 0;  // bits per unit of complexity at `qp`
    int qp = 0;
  };
  // Bits the model expects for a delta picture at `qp`.
  double PredictInter(const Complexity& complexity, int qp) const;
  // What the next picture pays of the debt.
  double DebtShare() const;
  // Books a picture of `bits` (0: left out) against the queue.
  void Drain(double bits, bool key_frame);
  // Moves what is queued above the level the pictures aim at into the
  // debt that the next pictures pay back.
  void Defer();

  double budget_ = 100'000;
  double bits_per_second_ = 6'000'000;
  int still_run_ = 0;  // still pictures in a row
  int after_still_spell_ = 0;  // changed pictures left to price at the display's rate
  // Since the last still spell, no picture changed across most of its
  // blocks: the encoder has no motion to search from yet.
  bool no_motion_yet_ = false;
  double buffer_ = 150'000;  // kRateBufferFrames budgets
  double pixels_ = 1920.0 * 1080;
  int frames_per_second_ = 60;
  double fullness_ = 0;  // bits above the drain, after the last picture, but the debt
  double debt_ = 0;  // queued bits the next pictures pay back in shares
  int debt_pictures_ = 0;  // the pictures left to pay it back
  int last_qp_ = kMaxQp;  // of the last picture encoded
  bool refine_still_ = true;  // whether a still picture may get finer
  Model intra_, inter_;
  Model last_inter_;  // the last changed delta picture as measured
  double steps_ = kStepsPerDoubling;  // as learnt
};

}  // namespace video_codec::internal
