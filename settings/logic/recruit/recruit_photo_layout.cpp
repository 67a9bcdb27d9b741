/*
 * Computes where a pack's characters stand on the photo stage and how tall that stage is. The
 * stage's proportions and the head count give the number of rows, the rows' depths share out the
 * characters, and sizes, feet lines and centres follow from that. RowCounts and Layout use the
 * same row computation, so their rows agree. The arrangement is a pure function of its arguments,
 * jitter included; only the column keeps a value between calls.
 */
#include "settings/logic/recruit/recruit_photo_layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace oskel::settings {
namespace {

// Rounding half to even, as the arrangement's numbers expect.
double roundEven(double v) {
  // Relies on the default rounding mode, in which ties go to the even neighbour: 2.5 gives 2 and
  // 3.5 gives 4.
  return std::nearbyint(v);
}

// Uses floor, so negative values land in the same range: -0.25 gives 0.75.
double frac(double x) {
  return x - std::floor(x);
}

// One entry per row, back row first: depth runs from 0.5 to 1 in front, and the counts add up to
// the characters asked for.
struct Rows {
  std::int32_t R = 0;
  std::vector<double> depth;
  std::vector<std::int32_t> counts;
};

// Expects at least two characters and positive sides. For 12 on 900 × 420, sqrt(8.96) rounds to 3
// rows with depths 0.5, 0.75 and 1. The shares 5.54, 3.69 and 2.77 round to 6, 4 and 3, one too
// many, so the back row gives one: 5, 4, 3.
Rows rowsFor(std::int32_t count, double W, double H) {
  Rows rows;
  double r = roundEven(std::sqrt(H / W * count * 1.6));
  // A very tall or very wide stage gives a huge ratio: clamp before casting.
  r = std::clamp(std::isfinite(r) ? r : 6.0, 2.0, 6.0);
  // No more rows than characters, so that each row can keep one. The balancing below needs this to
  // end: while the sum is too high, some row has more than one to give.
  rows.R = std::min(static_cast<std::int32_t>(r), count);
  double total = 0;
  for (std::int32_t i = 0; i < rows.R; ++i) {
    double d = rows.R > 1 ? 0.5 + 0.5 * i / (rows.R - 1) : 1.0;
    rows.depth.push_back(d);
    total += 1 / d;
  }
  std::int64_t sum = 0;
  for (std::int32_t i = 0; i < rows.R; ++i) {
    // The weight is 1 / depth, so the back row, drawn at half size, gets about twice as many as
    // the front row.
    auto c = static_cast<std::int32_t>(
        std::max(1.0, roundEven(static_cast<double>(count) * (1 / rows.depth[i]) / total)));
    rows.counts.push_back(c);
    sum += c;
  }
  // Balance: from the back row on, round and round, one at a time; a row
  // of one gives nothing.
  std::int64_t d = count - sum;
  for (std::int32_t i = 0; d != 0; i = (i + 1) % rows.R) {
    if (d > 0) {
      ++rows.counts[i];
      --d;
    } else if (rows.counts[i] > 1) {
      --rows.counts[i];
      ++d;
    }
  }
  return rows;
}

}  // namespace

std::vector<std::int32_t> RecruitPhotoLayout::RowCounts(std::int32_t count, double width,
                                                        double height) {
  // The negated comparisons also turn away NaN, which fails each comparison.
  if (count <= 1 || !(width > 0) || !(height > 0)) {
    if (count == 1 && width > 0 && height > 0) return {1};
    return {};
  }
  return rowsFor(count, width, height).counts;
}

std::vector<RecruitPhotoLayout::Place> RecruitPhotoLayout::Layout(std::int32_t count, double width,
                                                                  double height) {
  const double W = width, H = height;
  if (count <= 0 || !(W > 0) || !(H > 0) || !std::isfinite(W) || !std::isfinite(H)) return {};
  if (count == 1) return {Place{0, 0.4 * H, 1.06 * H, 0.5 * W}};
  Rows rows = rowsFor(count, W, H);
  std::vector<double> size(rows.R);
  for (std::int32_t i = 0; i < rows.R; ++i)
    size[i] = std::min(rows.depth[i] * H * 0.4, W * 1.3 / rows.counts[i]);
  const double o = std::max(size[0] + 32, 0.32 * H);
  std::vector<Place> places;
  places.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < rows.R; ++i) {
    double t = rows.R > 1 ? static_cast<double>(i) / (rows.R - 1) : 1.0;
    // The power bends the spacing towards the back: of three rows the middle one has t = 0.5,
    // which becomes about 0.47 of the way down.
    double feetLine = o + (1.06 * H - o) * std::pow(t, 1.1);
    // The cells span 1.06 of the width and start 0.03 before the left edge, so a row runs slightly
    // past both sides.
    double cell = 1.06 * W / rows.counts[i];
    // Odd rows shift right and even rows left by 0.22 of a cell, so that a row doesn't stand
    // straight behind the next.
    double s = i % 2 == 1 ? 0.22 : -0.22;
    for (std::int32_t j = 0; j < rows.counts[i]; ++j) {
      // The running number over all rows seeds the jitter: the same place gets the same shift on
      // each redraw, at most 0.14 of a cell sideways and 0.06 of the size up or down.
      auto k = static_cast<double>(places.size());
      double h1 = frac(std::sin(127.1 * k + 311.7) * 43758.5453);
      double h2 = frac(std::sin(127.1 * k + 623.4) * 43758.5453);
      Place p;
      p.Row = i;
      p.Size = size[i];
      p.X = (j + 0.5) * cell - 0.03 * W + s * cell + (h1 - 0.5) * 0.28 * cell;
      p.Feet = feetLine + (h2 - 0.5) * 0.12 * size[i];
      places.push_back(p);
    }
  }
  return places;
}

std::int32_t RecruitPhotoLayout::Coprime(std::int32_t count) {
  if (count <= 0) return 1;
  for (std::int32_t step : {7, 5, 11, 13, 3})
    if (std::gcd(step, count) == 1) return step;
  return 1;
}

bool RecruitColumn::SetColumn(double column) {
  // Compares with the last accepted height, so small moves add up: from 1000, 1000.4 is turned
  // down but 1000.6 is taken.
  if (!std::isfinite(column) || std::abs(column - column_) <= 0.5) return false;
  column_ = column;
  return true;
}

double RecruitColumn::StageHeight(double rest) const {
  double left = std::floor(column_ - rest);
  // The minimum wins over the space left: with a column of 1000 and a rest of 900 the stage is 380
  // high, not 100, and the page outgrows the first screen.
  return std::max(left, std::max(300.0, roundEven(0.38 * column_)));
}

}  // namespace oskel::settings
