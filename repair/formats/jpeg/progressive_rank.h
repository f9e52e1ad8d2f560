// The ranking of the two ways of a CR LF pair in a progressive picture's
// scan of AC values (a first scan of a band, or a refinement), by the
// picture they give.
//
// Such a scan has no DC values of its own, so the edge steps the pair-by-
// pair settling compares (pair_settle.h) are not there, and its values
// alone tell little: a refinement gives one bit for each coefficient
// already non-zero and new ones of size 1. But a wrong choice shifts the
// decode, and what it gives from there until the two ways meet again
// (garbled bands, correction bits and new values put where they do not
// belong) lands on top of the picture the scans before it left, which is
// there in full: the DC values and the bands already decoded. So each way's
// blocks are put together with those (PictureBlocks holds them), taken to
// samples, and measured by how their samples break along the edges of the
// blocks (at each edge, the step across it less what the samples on either
// side lead up to: the picture's own slope) and bend inside them (the
// second differences along rows and columns), all summed as sizes. Only
// the blocks where the two ways differ, and the edges they share with
// their neighbours, are measured; blocks this scan has not reached yet
// stand as the scans before left them, the same for both ways.
//
// The gain of the kept way is the plain way's cost less its own, in units
// of the smoother way's mean cost per edge measured: a scale of the
// picture's own roughness there, so that the decision does not hang on how
// rough the picture is. The settling adds it, weighted, to its own costs
// of the scan's values. The work is a fixed amount per block compared.
#ifndef QUELVARA_REPAIR_FORMATS_JPEG_PROGRESSIVE_RANK_H_
#define QUELVARA_REPAIR_FORMATS_JPEG_PROGRESSIVE_RANK_H_

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "repair/formats/jpeg/jpeg_tables.h"
#include "repair/formats/jpeg/scan_decoder.h"

namespace quelvara::jpeg {

// What an edge of mean roughness gained counts for beside the costs of a
// scan's values (pair_settle.h), which are log-likelihoods: taken as a
// Laplacian's, each of the edge's eight samples counts for one.
inline constexpr double kPictureWeight = 8;

class ProgressiveRank {
 public:
  // One way's record of the block the scan reads as its MCU `m`, or null
  // where that way has not decoded it (the picture stands there as the
  // scans before left it).
  using WayOf = std::function<const BlockRecord*(std::int64_t m)>;

  ProgressiveRank(const JpegTables& tables, const PictureBlocks& blocks);
  // The scan is one of AC values of one component, and the picture holds
  // its coefficients.
  bool usable() const { return usable_; }
  // The kept way's gain over the plain one (see above), over the scan's
  // MCUs [from, to) where they differ.
  double Gain(std::int64_t from, std::int64_t to, const WayOf& plain, const WayOf& kept) const;

 private:
  using Samples = std::array<float, 64>;
  // Block `m` as `way` gives it, in samples (row-major, level not shifted).
  Samples SamplesOf(std::int64_t m, const WayOf& way) const;
  // The break along the edge between `a` and `b`, b right of a (or below,
  // when `vertical`).
  static double Break(const Samples& a, const Samples& b, bool vertical);
  // How the samples bend inside the block, in units comparable to a break.
  static double Bends(const Samples& s);

  const PictureBlocks& blocks_;
  bool usable_ = false;
  int comp_ = 0;  // frame component
  int wide_ = 1, high_ = 1, gridWide_ = 1;
  std::array<float, 64> step_{};  // the table's steps, zigzag
};

}  // namespace quelvara::jpeg

#endif  // QUELVARA_REPAIR_FORMATS_JPEG_PROGRESSIVE_RANK_H_
