#include "rig/gfx/pixel_filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/per_thread.h"
#include "rig/comp/rounded_byte.h"

namespace oskel::rig::gfx {

namespace {

// The blur's scratch, kept per thread: a frame blurs many small pictures.
struct BoxSums;
struct AlphaPlane;
struct AlphaPlaneScratch;
struct ColourPlane;
struct ColourPlaneScratch;

bool Empty(const Pixels& p) {
  return p.Width <= 0 || p.Height <= 0 || !p.Bgra || p.Bgra->empty();
}

std::uint8_t Byte(double v) {
  return comp::RoundedByte(v);
}

// How a deviation is blurred: an exact kernel for small deviations, where
// boxes would be coarse, else three boxes whose combined variance matches
// the Gaussian's. `Reach` is how far a pixel spreads.
struct BlurPlan {
  std::vector<float> Kernel;
  int Boxes[3] = {0, 0, 0};
  int Reach = 0;

  explicit BlurPlan(double sigma) {
    if (sigma < 2) {
      int r = static_cast<int>(std::ceil(sigma * 3));
      double total = 0;
      for (int i = -r; i <= r; ++i) {
        Kernel.push_back(static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma))));
        total += Kernel.back();
      }
      for (auto& k : Kernel) k = static_cast<float>(k / total);
      Reach = r;
      return;
    }
    double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    int wu = wl + 2;
    double mIdeal = (12 * sigma * sigma - 3.0 * wl * wl - 4.0 * 3 * wl - 3 * 3) / (-4.0 * wl - 4);
    int m = static_cast<int>(std::lround(mIdeal));
    for (int i = 0; i < 3; ++i) {
      Boxes[i] = ((i < m ? wl : wu) - 1) / 2;
      Reach += Boxes[i];
    }
  }
};

// The same box down the columns, a whole row at a time so memory is read in
// order; the running sums of one row of columns stay in a small buffer.
template <int C>
void BoxColumns(const float* src, float* dst, int w, int h, int r) {
  const float scale = 1.0f / static_cast<float>(2 * r + 1);
  const std::size_t n = static_cast<std::size_t>(w) * C;
  auto& sums = base::PerThread<BoxSums, std::vector<float>>();
  sums.assign(n, 0.0f);
  float* __restrict sum = sums.data();
  for (int i = 0; i <= std::min(r, h - 1); ++i) {
    const float* __restrict row = src + static_cast<std::size_t>(i) * n;
    for (std::size_t k = 0; k < n; ++k) sum[k] += row[k];
  }
  for (int y = 0; y < h; ++y) {
    float* __restrict out = dst + static_cast<std::size_t>(y) * n;
    int add = y + r + 1, drop = y - r;
    const float* __restrict in = add < h ? src + static_cast<std::size_t>(add) * n : nullptr;
    const float* __restrict off = drop >= 0 ? src + static_cast<std::size_t>(drop) * n : nullptr;
    if (in && off) {
      for (std::size_t k = 0; k < n; ++k) {
        float v = sum[k];
        out[k] = v * scale;
        sum[k] = v + in[k] - off[k];
      }
    } else if (in) {
      for (std::size_t k = 0; k < n; ++k) {
        float v = sum[k];
        out[k] = v * scale;
        sum[k] = v + in[k];
      }
    } else if (off) {
      for (std::size_t k = 0; k < n; ++k) {
        float v = sum[k];
        out[k] = v * scale;
        sum[k] = v - off[k];
      }
    } else {
      for (std::size_t k = 0; k < n; ++k) out[k] = sum[k] * scale;
    }
  }
}

template <int C>
void GaussColumns(const float* src, float* dst, int w, int h, const std::vector<float>& k) {
  const int r = static_cast<int>(k.size() / 2);
  const std::size_t n = static_cast<std::size_t>(w) * C;
  for (int y = 0; y < h; ++y) {
    float* __restrict out = dst + static_cast<std::size_t>(y) * n;
    std::fill(out, out + n, 0.0f);
    for (int i = std::max(-r, -y); i <= std::min(r, h - 1 - y); ++i) {
      const float* __restrict row = src + static_cast<std::size_t>(y + i) * n;
      float kk = k[static_cast<std::size_t>(i + r)];
      for (std::size_t j = 0; j < n; ++j) out[j] += kk * row[j];
    }
  }
}

// Swaps rows and columns of a w × h plane of C channels.
template <int C>
void Transpose(const float* src, float* dst, int w, int h) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < C; ++c)
        dst[(static_cast<std::size_t>(x) * h + y) * C + c] =
            src[(static_cast<std::size_t>(y) * w + x) * C + c];
}

// Blurs a plane of w × h pixels of C channels; the result ends in `plane`.
// Both directions run down columns, where every column's sum is its own
// (rows are blurred as the columns of the transposed plane): no pixel waits
// for its neighbour's sum, so the loops vectorise.
template <int C>
void BlurPlane(std::vector<float>& plane, std::vector<float>& tmp, int w, int h,
               const BlurPlan& plan) {
  tmp.resize(plane.size());
  auto columns = [&](int width, int height) {
    if (!plan.Kernel.empty()) {
      GaussColumns<C>(plane.data(), tmp.data(), width, height, plan.Kernel);
      plane.swap(tmp);
      return;
    }
    for (int r : plan.Boxes) {
      BoxColumns<C>(plane.data(), tmp.data(), width, height, r);
      plane.swap(tmp);
    }
  };
  columns(w, h);
  Transpose<C>(plane.data(), tmp.data(), w, h);
  plane.swap(tmp);
  columns(h, w);
  Transpose<C>(plane.data(), tmp.data(), h, w);
  plane.swap(tmp);
}

}  // namespace

namespace {

bool RowBlank(const std::uint8_t* row, std::size_t bytes) {
  // Words or'ed into four sums vectorise; a test per byte would not.
  std::uint64_t any[4] = {};
  std::size_t i = 0;
  for (; i + 32 <= bytes; i += 32)
    for (int k = 0; k < 4; ++k) {
      std::uint64_t w;
      std::memcpy(&w, row + i + k * 8, 8);
      any[k] |= w;
    }
  std::uint64_t all = any[0] | any[1] | any[2] | any[3];
  for (; i < bytes; ++i) all |= row[i];
  return all == 0;
}

}  // namespace

comp::RowSpan ContentRows(const Pixels& picture) {
  return ContentRows(picture, {0, picture.Height});
}

comp::RowSpan ContentRows(const Pixels& picture, comp::RowSpan within) {
  return ContentRows(picture, within, comp::ColumnSpan::All());
}

namespace {

bool Whole(const Pixels& picture) {
  return picture.Width > 0 && picture.Height > 0 && picture.Bgra &&
         picture.Bgra->size() >= static_cast<std::size_t>(picture.Width) * picture.Height * 4;
}

}  // namespace

comp::RowSpan ContentRows(const Pixels& picture, comp::RowSpan within, comp::ColumnSpan columns) {
  if (!Whole(picture)) return {};
  int left = std::clamp(columns.Left, 0, picture.Width),
      right = std::clamp(columns.Right, left, picture.Width);
  auto bytes = static_cast<std::size_t>(right - left) * 4;
  int top = std::clamp(within.Top, 0, picture.Height),
      bottom = std::clamp(within.Bottom, top, picture.Height);
  while (top < bottom && RowBlank(picture.Row(top) + left * 4, bytes)) ++top;
  while (bottom > top && RowBlank(picture.Row(bottom - 1) + left * 4, bytes)) --bottom;
  // A blank picture reads as a scan of every row finds it.
  if (bottom == top) return {picture.Height, picture.Height};
  return {top, bottom};
}

comp::ColumnSpan ContentColumns(const Pixels& picture, comp::RowSpan rows,
                                comp::ColumnSpan within) {
  if (!Whole(picture)) return {};
  int from = std::clamp(within.Left, 0, picture.Width),
      to = std::clamp(within.Right, from, picture.Width);
  int top = std::clamp(rows.Top, 0, picture.Height),
      bottom = std::clamp(rows.Bottom, top, picture.Height);
  // Each row is read only as far as the nearest content found so far.
  int left = to, right = from;
  for (int y = top; y < bottom; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(picture.Row(y));
    auto drawn = [row](int x) {
      std::uint32_t p;
      std::memcpy(&p, row + static_cast<std::ptrdiff_t>(x) * 4, 4);
      return p != 0;
    };
    int x = from;
    while (x < left && !drawn(x)) ++x;
    if (x == to) continue;  // a blank row
    left = std::min(left, x);
    int z = to - 1;
    while (z >= right && !drawn(z)) --z;
    right = std::max(right, z + 1);
  }
  if (right <= left) return {};
  return {left, right};
}

BlurRegion AlphaBounds(const std::uint8_t* bgra, int width, int height, std::size_t stride) {
  BlurRegion b{width, height, 0, 0};
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = bgra + static_cast<std::size_t>(y) * stride;
    int first = -1, last = -1;
    for (int x = 0; x < width; ++x)
      if (row[x * 4 + 3]) {
        first = x;
        break;
      }
    if (first < 0) continue;
    for (int x = width - 1; x >= first; --x)
      if (row[x * 4 + 3]) {
        last = x;
        break;
      }
    b.X = std::min(b.X, first);
    b.Right = std::max(b.Right, last + 1);
    b.Y = std::min(b.Y, y);
    b.Bottom = y + 1;
  }
  if (b.Right <= b.X) return {0, 0, 0, 0};
  return b;
}

BlurRegion BlurAlpha(const std::uint8_t* bgra, int width, int height, std::size_t stride,
                     double sigma, std::vector<std::uint8_t>& out) {
  BlurRegion b = AlphaBounds(bgra, width, height, stride);
  if (b.Right <= b.X) return b;
  const bool blur = sigma > 0.05;
  BlurPlan plan(blur ? sigma : 1);
  const int reach = blur ? plan.Reach : 0;
  // Everything beyond the drawn part plus the blur's reach stays transparent.
  BlurRegion r{std::max(0, b.X - reach), std::max(0, b.Y - reach), std::min(width, b.Right + reach),
               std::min(height, b.Bottom + reach)};
  const int w = r.Right - r.X, h = r.Bottom - r.Y;
  auto& plane = base::PerThread<AlphaPlane, std::vector<float>>();
  auto& tmp = base::PerThread<AlphaPlaneScratch, std::vector<float>>();
  plane.resize(static_cast<std::size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row =
        bgra + static_cast<std::size_t>(y + r.Y) * stride + static_cast<std::size_t>(r.X) * 4;
    float* p = plane.data() + static_cast<std::size_t>(y) * w;
    for (int x = 0; x < w; ++x) p[x] = row[x * 4 + 3];
  }
  if (blur) BlurPlane<1>(plane, tmp, w, h, plan);
  out.resize(plane.size());
  for (std::size_t i = 0; i < plane.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::clamp(plane[i] + 0.5f, 0.0f, 255.0f));
  return r;
}

Pixels GaussianBlur(const Pixels& in, double sigma) {
  if (Empty(in) || !(sigma > 0.05)) return Pixels::Copy(in);
  const int W = in.Width, H = in.Height;
  Pixels out = Pixels::Make(W, H);
  const std::uint8_t* src = in.Bgra->data();
  BlurRegion b = AlphaBounds(src, W, H, static_cast<std::size_t>(W) * 4);
  if (b.Right <= b.X) return out;
  // Only the drawn part and the blur's reach around it can change.
  BlurPlan plan(sigma);
  BlurRegion r{std::max(0, b.X - plan.Reach), std::max(0, b.Y - plan.Reach),
               std::min(W, b.Right + plan.Reach), std::min(H, b.Bottom + plan.Reach)};
  const int w = r.Right - r.X, h = r.Bottom - r.Y;
  // Scratch planes are kept per thread: a frame blurs many small pictures.
  auto& plane = base::PerThread<ColourPlane, std::vector<float>>();
  auto& tmp = base::PerThread<ColourPlaneScratch, std::vector<float>>();
  plane.resize(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = src + (static_cast<std::size_t>(y + r.Y) * W + r.X) * 4;
    float* p = plane.data() + static_cast<std::size_t>(y) * w * 4;
    for (int i = 0; i < w * 4; ++i) p[i] = row[i];
  }
  BlurPlane<4>(plane, tmp, w, h, plan);
  for (int y = 0; y < h; ++y) {
    const float* p = plane.data() + static_cast<std::size_t>(y) * w * 4;
    std::uint8_t* d = out.Bgra->data() + (static_cast<std::size_t>(y + r.Y) * W + r.X) * 4;
    for (int x = 0; x < w; ++x) {
      auto byte = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
      };
      std::uint8_t a = byte(p[x * 4 + 3]);
      // Premultiplied colour may not exceed alpha after rounding.
      for (int c = 0; c < 3; ++c) d[x * 4 + c] = std::min(byte(p[x * 4 + c]), a);
      d[x * 4 + 3] = a;
    }
  }
  return out;
}

void LetGoOfBlurScratch() {
  auto drop = [](std::vector<float>* v) {
    if (v) std::vector<float>().swap(*v);
  };
  drop(base::PerThreadIfMade<BoxSums, std::vector<float>>());
  drop(base::PerThreadIfMade<AlphaPlane, std::vector<float>>());
  drop(base::PerThreadIfMade<AlphaPlaneScratch, std::vector<float>>());
  drop(base::PerThreadIfMade<ColourPlane, std::vector<float>>());
  drop(base::PerThreadIfMade<ColourPlaneScratch, std::vector<float>>());
}

void HueRotationMatrix(double degrees, float (&m)[20]) {
  double a = degrees * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
  // Rows of the colour transform, r' = a00 r + a01 g + a02 b and so on.
  double t[3][3] = {
      {0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928},
      {0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283},
      {0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715,
       0.072 + c * 0.928 + s * 0.072}};
  std::fill(std::begin(m), std::end(m), 0.0f);
  for (int out = 0; out < 3; ++out)
    for (int in = 0; in < 3; ++in) m[in * 4 + out] = static_cast<float>(t[out][in]);
  m[3 * 4 + 3] = 1;
}

namespace {

// What takes a premultiplied byte back to straight colour, by alpha: two
// divisions a colour cost more than the matrix.
const std::array<float, 256>& Unmultiply() {
  static const auto kUnmultiply = [] {
    std::array<float, 256> u{};
    for (int i = 1; i < 256; ++i) u[i] = 1 / (255.0f * (static_cast<float>(i) / 255.0f));
    return u;
  }();
  return kUnmultiply;
}

// One colour through the matrix as a row of colours takes it: the sums in
// single precision, in this order, each clamped, and rounded as `Byte`
// rounds them (within 0 .. 255 but for not a number, which gives 0).
void MatrixColour(const std::uint8_t* p, std::uint8_t* q, const float (&m)[20],
                  bool clearStaysClear) {
  if (clearStaysClear && p[3] == 0) {
    std::memset(q, 0, 4);
    return;
  }
  const float unmultiply = Unmultiply()[p[3]];
  const float c[4] = {p[2] * unmultiply, p[1] * unmultiply, p[0] * unmultiply, p[3] / 255.0f};
  float o[4];
  for (int j = 0; j < 4; ++j) {
    float v = m[16 + j];
    v += c[0] * m[j];
    v += c[1] * m[4 + j];
    v += c[2] * m[8 + j];
    v += c[3] * m[12 + j];
    o[j] = std::clamp(v, 0.0f, 1.0f);
  }
  auto byte = [](float v) {
    constexpr double kWhole = 4503599627370496.0;
    double x = v > 0 ? v : 0.0;
    return static_cast<std::uint8_t>((x + kWhole) - kWhole);
  };
  const float scale = o[3] * 255;
  q[3] = byte(scale);
  q[2] = byte(o[0] * scale);
  q[1] = byte(o[1] * scale);
  q[0] = byte(o[2] * scale);
}

// Whether the matrix leaves alpha as it is and adds nothing, as a hue
// rotation does.
bool KeepsAlpha(const float (&m)[20]) {
  return m[3] == 0 && m[7] == 0 && m[11] == 0 && m[15] == 1 && m[19] == 0 && m[12] == 0 &&
         m[13] == 0 && m[14] == 0 && m[16] == 0 && m[17] == 0 && m[18] == 0;
}

// The colours of a row as a matrix takes them, four at a time: red, green
// and blue as straight fractions and alpha's scale to bytes, as
// `MatrixColour` works them out (so the sums come out the same).
void FractionsOf(const std::uint8_t* from, std::size_t n, std::vector<float>& out) {
  const auto& unmultiply = Unmultiply();
  out.resize(n / 4 * 16);
  for (std::size_t i = 0; i + 4 <= n; i += 4)
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t* p = from + (i + k) * 4;
      float* f = out.data() + i * 4 + k;
      const float u = unmultiply[p[3]];
      f[0] = p[2] * u;
      f[4] = p[1] * u;
      f[8] = p[0] * u;
      f[12] = p[3] / 255.0f * 255;
    }
}

#if defined(__SSE2__)
// Four premultiplied colours as straight fractions, as `MatrixColour`
// reads them: c0 .. c2 red, green and blue, `a` alpha, `clear` the
// transparent ones (whose colour reads 0).
struct FourStraight {
  __m128 C0, C1, C2, A;
  __m128i Clear;
};
inline FourStraight StraightOf(const std::uint8_t* at) {
  const __m128 one = _mm_set1_ps(1.0f), k255 = _mm_set1_ps(255.0f);
  const __m128i low = _mm_set1_epi32(0xFF);
  const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i ai = _mm_srli_epi32(px, 24);
  FourStraight f;
  f.Clear = _mm_cmpeq_epi32(ai, _mm_setzero_si128());
  f.A = _mm_div_ps(_mm_cvtepi32_ps(ai), k255);
  // As `Unmultiply` holds it: 0 for a transparent pixel.
  const __m128 u = _mm_andnot_ps(_mm_castsi128_ps(f.Clear), _mm_div_ps(one, _mm_mul_ps(k255, f.A)));
  f.C0 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 16), low)), u);
  f.C1 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(px, 8), low)), u);
  f.C2 = _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(px, low)), u);
  return f;
}

// Four colours' bytes b g r a from their straight fractions and `scale`
// (alpha times 255), each rounded as the default rounding mode rounds.
inline __m128i PremultipliedBytes(__m128 red, __m128 green, __m128 blue, __m128 scale) {
  const __m128i r = _mm_cvtps_epi32(_mm_mul_ps(red, scale));
  const __m128i g = _mm_cvtps_epi32(_mm_mul_ps(green, scale));
  const __m128i b = _mm_cvtps_epi32(_mm_mul_ps(blue, scale));
  const __m128i al = _mm_cvtps_epi32(scale);
  // Bytes b0..b3 r0..r3 g0..g3 a0..a3, then interleaved to b g r a.
  __m128i q = _mm_packus_epi16(_mm_packs_epi32(b, r), _mm_packs_epi32(g, al));
  q = _mm_unpacklo_epi8(q, _mm_srli_si128(q, 8));
  return _mm_unpacklo_epi16(q, _mm_srli_si128(q, 8));
}
#endif

void MatrixRow(const std::uint8_t* from, std::uint8_t* to, std::size_t n, const float (&m)[20]);

// The row of `from` through a matrix that keeps alpha, as `MatrixRow` takes
// it, from its fractions (`FractionsOf`).
void MatrixRowOfFractions(const std::vector<float>& fractions, const std::uint8_t* from,
                          std::uint8_t* to, std::size_t n, const float (&m)[20]) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128 r0 = _mm_set1_ps(m[0]), r1 = _mm_set1_ps(m[4]), r2 = _mm_set1_ps(m[8]);
  const __m128 g0 = _mm_set1_ps(m[1]), g1 = _mm_set1_ps(m[5]), g2 = _mm_set1_ps(m[9]);
  const __m128 b0 = _mm_set1_ps(m[2]), b1 = _mm_set1_ps(m[6]), b2 = _mm_set1_ps(m[10]);
  for (; i + 4 <= n; i += 4) {
    const float* f = fractions.data() + i * 4;
    const __m128 c0 = _mm_loadu_ps(f), c1 = _mm_loadu_ps(f + 4), c2 = _mm_loadu_ps(f + 8),
                 scale = _mm_loadu_ps(f + 12);
    auto sum = [&](__m128 k0, __m128 k1, __m128 k2) {
      __m128 v = _mm_mul_ps(c0, k0);
      v = _mm_add_ps(v, _mm_mul_ps(c1, k1));
      v = _mm_add_ps(v, _mm_mul_ps(c2, k2));
      return _mm_min_ps(one, _mm_max_ps(zero, v));
    };
    const __m128i q = PremultipliedBytes(sum(r0, r1, r2), sum(g0, g1, g2), sum(b0, b1, b2), scale);
    const __m128i clear = _mm_castps_si128(_mm_cmpeq_ps(scale, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 4), _mm_andnot_si128(clear, q));
  }
#else
  (void)fractions;
#endif
  MatrixRow(from + i * 4, to + i * 4, n - i, m);
}

// A row of colours through the matrix, each as `MatrixColour` takes it;
// `to` may be `from`. The colours of a palette are distinct, so there is
// nothing to look up: four go through at once.
void MatrixRow(const std::uint8_t* from, std::uint8_t* to, std::size_t n, const float (&m)[20]) {
  // Without an alpha offset a transparent pixel stays transparent.
  const bool clearStaysClear = !(m[19] > 0);
  std::size_t i = 0;
#if defined(__SSE2__)
  // The same operations four wide, which round alike: a division is a
  // division, and the conversion to integers rounds halves to even as the
  // default rounding mode does (giving the most negative integer for not a
  // number, which saturates to 0 as `byte` gives it).
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), k255 = _mm_set1_ps(255.0f);
  // A hue rotation (and any matrix that leaves alpha as it is and adds
  // nothing) needs three sums of three: the terms left out are zeros, which
  // change no sum but the sign of a zero, and a zero gives 0 either way.
  // Alpha comes out as it went in, a fraction within 0 .. 1.
  if (KeepsAlpha(m)) {
    const __m128 r0 = _mm_set1_ps(m[0]), r1 = _mm_set1_ps(m[4]), r2 = _mm_set1_ps(m[8]);
    const __m128 g0 = _mm_set1_ps(m[1]), g1 = _mm_set1_ps(m[5]), g2 = _mm_set1_ps(m[9]);
    const __m128 b0 = _mm_set1_ps(m[2]), b1 = _mm_set1_ps(m[6]), b2 = _mm_set1_ps(m[10]);
    for (; i + 4 <= n; i += 4) {
      const FourStraight f = StraightOf(from + i * 4);
      auto sum = [&](__m128 k0, __m128 k1, __m128 k2) {
        __m128 v = _mm_mul_ps(f.C0, k0);
        v = _mm_add_ps(v, _mm_mul_ps(f.C1, k1));
        v = _mm_add_ps(v, _mm_mul_ps(f.C2, k2));
        return _mm_min_ps(one, _mm_max_ps(zero, v));
      };
      const __m128i q = PremultipliedBytes(sum(r0, r1, r2), sum(g0, g1, g2), sum(b0, b1, b2),
                                           _mm_mul_ps(f.A, k255));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 4), _mm_andnot_si128(f.Clear, q));
    }
  }
  __m128 w[20];
  for (int k = 0; k < 20; ++k) w[k] = _mm_set1_ps(m[k]);
  for (; i + 4 <= n; i += 4) {
    const FourStraight f = StraightOf(from + i * 4);
    auto sum = [&](int j) {
      __m128 v = w[16 + j];
      v = _mm_add_ps(v, _mm_mul_ps(f.C0, w[j]));
      v = _mm_add_ps(v, _mm_mul_ps(f.C1, w[4 + j]));
      v = _mm_add_ps(v, _mm_mul_ps(f.C2, w[8 + j]));
      v = _mm_add_ps(v, _mm_mul_ps(f.A, w[12 + j]));
      // std::clamp's order: not a number stays not a number.
      return _mm_min_ps(one, _mm_max_ps(zero, v));
    };
    const __m128 scale = _mm_mul_ps(sum(3), k255);
    __m128i q = PremultipliedBytes(sum(0), sum(1), sum(2), scale);
    if (clearStaysClear) q = _mm_andnot_si128(f.Clear, q);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i * 4), q);
  }
#endif
  for (; i < n; ++i) MatrixColour(from + i * 4, to + i * 4, m, clearStaysClear);
}

}  // namespace

Pixels ColourMatrix(const Pixels& in, const float (&m)[20], bool clamp) {
  Pixels out = Pixels::Copy(in);
  if (Empty(in)) return out;
  std::uint8_t* d = out.Bgra->data();
  std::size_t n = static_cast<std::size_t>(in.Width) * in.Height;
  // Without an alpha offset a transparent pixel stays transparent.
  const bool clearStaysClear = !(m[19] > 0);
  const auto& kUnmultiply = Unmultiply();
  auto work = [&](const std::uint8_t* p, std::uint8_t* q) {
    // Single precision is ample for eight-bit channels, and half the work.
    const float a = p[3] / 255.0f, unmultiply = kUnmultiply[p[3]];
    const float rgba[4] = {p[2] * unmultiply, p[1] * unmultiply, p[0] * unmultiply, a};
    float o[4];
    for (int j = 0; j < 4; ++j) {
      o[j] = m[16 + j];
      for (int k = 0; k < 4; ++k) o[j] += rgba[k] * m[k * 4 + j];
      if (clamp) o[j] = std::clamp(o[j], 0.0f, 1.0f);
    }
    const float oa = std::clamp(o[3], 0.0f, 1.0f), scale = oa * 255;
    q[3] = Byte(scale);
    q[2] = Byte(std::clamp(o[0], 0.0f, 1.0f) * scale);
    q[1] = Byte(std::clamp(o[1], 0.0f, 1.0f) * scale);
    q[0] = Byte(std::clamp(o[2], 0.0f, 1.0f) * scale);
  };
  // One row is the palette of a kept picture, each colour once (see
  // `RunEffect`): looking its colours up would only miss.
  if (in.Height == 1) {
    MatrixRow(d, d, n, m);
    return out;
  }
  // Art is runs of a few colours and the shades of their edges, which come
  // back row after row: each colour is worked out once per picture and then
  // looked up. Slots of an earlier picture carry an older generation.
  struct Slot {
    std::uint32_t In = 0, Out = 0, Generation = 0;
  };
  constexpr int kSlotBits = 12;
  auto& slots = base::PerThread<struct ColourSlots, std::vector<Slot>>(
      [] { return std::vector<Slot>(std::size_t{1} << kSlotBits); });
  thread_local std::uint32_t generation = 0;
  if (++generation == 0) {
    std::fill(slots.begin(), slots.end(), Slot{});
    generation = 1;
  }
  std::uint32_t last = 0, lastOut = 0;
  bool haveLast = false;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = d + i * 4;
    std::uint32_t px;
    std::memcpy(&px, p, 4);
    if (clearStaysClear && p[3] == 0) {
      std::memset(p, 0, 4);
      continue;
    }
    if (!haveLast || px != last) {
      Slot& s = slots[(px * 0x9E3779B1u) >> (32 - kSlotBits)];
      if (s.Generation != generation || s.In != px) {
        std::uint8_t q[4];
        work(p, q);
        std::memcpy(&s.Out, q, 4);
        s.In = px;
        s.Generation = generation;
      }
      last = px;
      lastOut = s.Out;
      haveLast = true;
    }
    std::memcpy(p, &lastOut, 4);
  }
  return out;
}

Pixels Arithmetic(const Pixels& a, const Pixels& b, const float (&c)[4], bool clamp) {
  Pixels out = Pixels::Make(a.Width, a.Height);
  if (Empty(a)) return out;
  for (int y = 0; y < a.Height; ++y)
    for (int x = 0; x < a.Width; ++x) {
      const std::uint8_t* pa = a.Row(y) + x * 4;
      bool inB = !Empty(b) && x < b.Width && y < b.Height;
      std::uint8_t* o = out.Row(y) + x * 4;
      double v[4];
      for (int k = 0; k < 4; ++k) {
        double va = pa[k] / 255.0, vb = inB ? b.Row(y)[x * 4 + k] / 255.0 : 0;
        v[k] = c[0] * va * vb + c[1] * va + c[2] * vb + c[3];
        if (clamp) v[k] = std::clamp(v[k], 0.0, 1.0);
      }
      double al = std::clamp(v[3], 0.0, 1.0);
      o[3] = Byte(al * 255);
      for (int k = 0; k < 3; ++k) o[k] = Byte(std::clamp(v[k], 0.0, al) * 255);
    }
  return out;
}

namespace {

// A transfer's result depends only on a channel's byte and its pixel's
// alpha: worked out once per pair, on first sight, for each transfer in use.
constexpr std::uint16_t kNotWorkedOut = 0xFFFF;

std::uint16_t TransferByte(std::uint8_t byte, std::uint8_t alpha, float amplitude, float exponent,
                           float offset) {
  double a = alpha / 255.0;
  double v = std::clamp(byte / 255.0 / a, 0.0, 1.0);
  // A linear transfer (a brightness or a tint) needs no power: v¹ is v.
  if (exponent != 1) v = std::pow(v, static_cast<double>(exponent));
  v = amplitude * v + offset;
  return Byte(std::clamp(v, 0.0, 1.0) * a * 255);
}

// The results of one transfer by alpha and byte. A row of 256 is made the
// first time its alpha is seen: an animated transfer makes a new table each
// frame for a small picture, whose pixels hold a few alphas only.
struct TransferResults {
  float Amplitude, Exponent, Offset;
  std::int16_t RowOf[256];
  std::vector<std::uint16_t> Rows;

  TransferResults(float amplitude, float exponent, float offset) {
    Reset(amplitude, exponent, offset);
  }
  // Made anew for another transfer; the rows' room stays.
  void Reset(float amplitude, float exponent, float offset) {
    Amplitude = amplitude;
    Exponent = exponent;
    Offset = offset;
    std::fill(std::begin(RowOf), std::end(RowOf), std::int16_t{-1});
    Rows.clear();
  }
  // The results for one alpha, by byte; valid until a row for another
  // alpha is first asked for.
  std::uint16_t* Row(std::uint8_t alpha) {
    if (RowOf[alpha] < 0) {
      RowOf[alpha] = static_cast<std::int16_t>(Rows.size() / 256);
      Rows.resize(Rows.size() + 256, kNotWorkedOut);
    }
    return Rows.data() + static_cast<std::size_t>(RowOf[alpha]) * 256;
  }
  std::uint16_t& At(std::uint8_t alpha, std::uint8_t byte) { return Row(alpha)[byte]; }
};

TransferResults& TransferTable(float amplitude, float exponent, float offset) {
  // A few transfers stand still for many frames; an animated one makes a
  // new table each frame, so the least recently used make room. A picture
  // asks for three at most, which stay the newest while it is worked.
  constexpr std::size_t kTables = 8;
  auto& tables =
      base::PerThread<struct TransferTables, std::vector<std::unique_ptr<TransferResults>>>();
  for (auto it = tables.begin(); it != tables.end(); ++it)
    if ((*it)->Amplitude == amplitude && (*it)->Exponent == exponent && (*it)->Offset == offset) {
      std::rotate(it, it + 1, tables.end());
      return *tables.back();
    }
  if (tables.size() >= kTables) {
    // The least recently used makes room, and gives its own for the new one.
    std::rotate(tables.begin(), tables.begin() + 1, tables.end());
    tables.back()->Reset(amplitude, exponent, offset);
  } else {
    tables.push_back(std::make_unique<TransferResults>(amplitude, exponent, offset));
  }
  return *tables.back();
}

}  // namespace

namespace {

// The last transfers of pictures that someone besides the caller holds (a
// kept picture, say, that an effect turns into linear light every frame
// before a hue that moves): held here too, their bytes never change, so
// the same transfer of them gives the same picture.
struct KeptTransfer {
  Pixels In, Out;
  float Params[9];
};
constexpr std::size_t kKeptTransfers = 32;
std::vector<KeptTransfer>& KeptTransfers() {
  return base::PerThread<struct KeptTransfersTag, std::vector<KeptTransfer>>();
}

Pixels Transferred(const Pixels& in, const float (&amplitude)[3], const float (&exponent)[3],
                   const float (&offset)[3]);

}  // namespace

Pixels GammaTransfer(const Pixels& in, const float (&amplitude)[3], const float (&exponent)[3],
                     const float (&offset)[3]) {
  float params[9];
  for (int ch = 0; ch < 3; ++ch) {
    params[ch] = amplitude[ch];
    params[3 + ch] = exponent[ch];
    params[6 + ch] = offset[ch];
  }
  bool shared = in.Bgra && in.Bgra.use_count() > 1;
  auto& keptTransfers = KeptTransfers();
  if (shared)
    for (auto it = keptTransfers.begin(); it != keptTransfers.end(); ++it)
      if (it->In.Bgra == in.Bgra && it->In.Width == in.Width && it->In.Height == in.Height &&
          std::memcmp(it->Params, params, sizeof params) == 0) {
        Pixels out = it->Out;
        std::rotate(keptTransfers.begin(), it, it + 1);  // the newest first
        return out;
      }
  Pixels out = Transferred(in, amplitude, exponent, offset);
  if (shared) {
    if (keptTransfers.size() >= kKeptTransfers) keptTransfers.pop_back();
    KeptTransfer k{in, out, {}};
    std::memcpy(k.Params, params, sizeof params);
    keptTransfers.insert(keptTransfers.begin(), std::move(k));
  }
  return out;
}

namespace {

// One pixel through a transfer whose channels share `row` (its alpha's),
// working out the results not yet in it; out of the way of the loop that
// finds them all there.
[[gnu::noinline]] void WorkOutRow(std::uint8_t* p, std::uint16_t* row, float amplitude,
                                  float exponent, float offset) {
  for (int k = 0; k < 3; ++k) {
    std::uint16_t& w = row[p[k]];
    if (w == kNotWorkedOut) w = TransferByte(p[k], p[3], amplitude, exponent, offset);
    p[k] = static_cast<std::uint8_t>(w);
  }
}

// A row of distinct colours (a palette, see `RunEffect`) through a transfer,
// in place, each colour as a picture's pixel of it would be.
void TransferRow(std::uint8_t* d, std::size_t n, const float (&amplitude)[3],
                 const float (&exponent)[3], const float (&offset)[3]) {
  bool moves[3];
  for (int ch = 0; ch < 3; ++ch)  // red, green, blue live at bytes 2, 1, 0
    moves[ch] = !(amplitude[ch] == 1 && exponent[ch] == 1 &&
                  offset[ch] == 0);  // else valid pixels keep their values
  // Linear transfers, which an animated tint makes anew each frame: each
  // colour is worked out once, where a table's rows would be filled for an
  // alpha or two each and read once. A power is kept in its table across
  // frames.
  if (exponent[0] == 1 && exponent[1] == 1 && exponent[2] == 1) {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t* p = d + i * 4;
      if (p[3] == 0) continue;
      for (int ch = 0; ch < 3; ++ch)
        if (moves[ch])
          p[2 - ch] = static_cast<std::uint8_t>(
              TransferByte(p[2 - ch], p[3], amplitude[ch], 1, offset[ch]));
    }
    return;
  }
  TransferResults* tables[3] = {};
  for (int ch = 0; ch < 3; ++ch)
    if (moves[ch]) tables[ch] = &TransferTable(amplitude[ch], exponent[ch], offset[ch]);
  // Channels of one transfer share a table, and so a row.
  if (tables[0] && tables[1] == tables[0] && tables[2] == tables[0]) {
    // Neighbours in a palette often share their alpha, and so a row.
    TransferResults& table = *tables[0];
    std::uint8_t rowAlpha = 0;
    std::uint16_t* row = nullptr;
    for (std::uint8_t *p = d, *end = d + n * 4; p != end; p += 4) {
      const std::uint8_t alpha = p[3];
      if (alpha == 0) continue;
      if (alpha != rowAlpha) {
        row = table.Row(alpha);
        rowAlpha = alpha;
      }
      const std::uint16_t b = row[p[0]], g = row[p[1]], r = row[p[2]];
      // Results are bytes: only one not yet worked out has a high bit.
      if (((b | g | r) & 0xFF00) != 0) [[unlikely]] {
        WorkOutRow(p, row, amplitude[0], exponent[0], offset[0]);
        continue;
      }
      p[0] = static_cast<std::uint8_t>(b);
      p[1] = static_cast<std::uint8_t>(g);
      p[2] = static_cast<std::uint8_t>(r);
    }
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = d + i * 4;
    const std::uint8_t alpha = p[3];
    if (alpha == 0) continue;
    for (int ch = 0; ch < 3; ++ch) {
      if (!tables[ch]) continue;
      std::uint8_t& byte = p[2 - ch];
      std::uint16_t& r = tables[ch]->At(alpha, byte);
      if (r == kNotWorkedOut)
        r = TransferByte(byte, alpha, amplitude[ch], exponent[ch], offset[ch]);
      byte = static_cast<std::uint8_t>(r);
    }
  }
}

Pixels Transferred(const Pixels& in, const float (&amplitude)[3], const float (&exponent)[3],
                   const float (&offset)[3]) {
  Pixels out = Pixels::Copy(in);
  if (Empty(in)) return out;
  std::uint8_t* d = out.Bgra->data();
  std::size_t n = static_cast<std::size_t>(in.Width) * in.Height;
  if (in.Height == 1) {
    TransferRow(d, n, amplitude, exponent, offset);
    return out;
  }
  bool moves[3];
  for (int ch = 0; ch < 3; ++ch)  // red, green, blue live at bytes 2, 1, 0
    moves[ch] = !(amplitude[ch] == 1 && exponent[ch] == 1 &&
                  offset[ch] == 0);  // else valid pixels keep their values
  TransferResults* tables[3] = {};
  for (int ch = 0; ch < 3; ++ch)
    if (moves[ch]) tables[ch] = &TransferTable(amplitude[ch], exponent[ch], offset[ch]);
  // Art is runs of one colour: a pixel like the one before it takes its result.
  std::uint32_t last = 0, lastOut = 0;
  bool haveLast = false;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = d + i * 4;
    if (p[3] == 0) continue;
    std::uint32_t px;
    std::memcpy(&px, p, 4);
    if (haveLast && px == last) {
      std::memcpy(p, &lastOut, 4);
      continue;
    }
    for (int ch = 0; ch < 3; ++ch) {
      if (!tables[ch]) continue;
      std::uint8_t& byte = p[2 - ch];
      std::uint16_t& r = tables[ch]->At(p[3], byte);
      if (r == kNotWorkedOut) r = TransferByte(byte, p[3], amplitude[ch], exponent[ch], offset[ch]);
      byte = static_cast<std::uint8_t>(r);
    }
    last = px;
    std::memcpy(&lastOut, p, 4);
    haveLast = true;
  }
  return out;
}

}  // namespace

Pixels Displace(const Pixels& in, const Pixels& map, double scale) {
  Pixels out = Pixels::Make(in.Width, in.Height);
  if (Empty(in)) return out;
  auto sample = [&](double x, double y, int k) -> double {
    // Bilinear over pixel centres, transparent outside.
    x -= 0.5;
    y -= 0.5;
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    double fx = x - x0, fy = y - y0, s = 0;
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i) {
        int xx = x0 + i, yy = y0 + j;
        if (xx < 0 || yy < 0 || xx >= in.Width || yy >= in.Height) continue;
        s += (i ? fx : 1 - fx) * (j ? fy : 1 - fy) * in.Row(yy)[xx * 4 + k];
      }
    return s;
  };
  for (int y = 0; y < in.Height; ++y)
    for (int x = 0; x < in.Width; ++x) {
      double dx = 0, dy = 0;
      if (!Empty(map) && x < map.Width && y < map.Height) {
        const std::uint8_t* m = map.Row(y) + x * 4;
        double a = m[3] / 255.0;
        double red = a > 0 ? m[2] / 255.0 / a : 0, green = a > 0 ? m[1] / 255.0 / a : 0;
        dx = scale * (red - 0.5);
        dy = scale * (green - 0.5);
      }
      std::uint8_t* o = out.Row(y) + x * 4;
      for (int k = 0; k < 4; ++k) o[k] = Byte(sample(x + 0.5 + dx, y + 0.5 + dy, k));
    }
  return out;
}

namespace {

float AsFloat(const comp::EffectValue& v, float fallback) {
  if (auto f = std::get_if<float>(&v)) return *f;
  if (auto u = std::get_if<std::uint32_t>(&v)) return static_cast<float>(*u);
  return fallback;
}

// What a step works with, from its properties as the brush now has them.
struct StepParams {
  float Angle = 0;  // a hue rotation's degrees
  float M[20] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // a colour matrix
  float C[4] = {0, 1, 0, 0};  // an arithmetic composite's coefficients
  float Amp[3] = {1, 1, 1}, Ex[3] = {1, 1, 1}, Off[3] = {0, 0, 0};  // a transfer's
  float Deviation = 1;                                              // a blur's
  float Scale = 0;                                                  // a displacement's
  bool ArithmeticIdentity() const { return C[0] == 0 && C[1] == 1 && C[2] == 0 && C[3] == 0; }
  bool TransferIdentity() const {
    bool identity = true;
    for (int ch = 0; ch < 3; ++ch)
      identity = identity && Amp[ch] == 1 && Ex[ch] == 1 && Off[ch] == 0;
    return identity;
  }
};

// Whether a step of this type reads its property at `index`: a transfer
// reads those of its three colour channels, every other step its first.
bool Reads(comp::EffectType type, int index) {
  return type == comp::EffectType::GammaTransfer ? index >= 0 && index < 12 : index == 0;
}

// The name of a property a step reads ("Hue.Angle"), where it lands among
// the step's properties, and how.
struct Ask {
  std::string Name;
  int Index = 0;
  comp::EffectMapping Kind = comp::EffectMapping::Direct;
};

// Each mapped property the step reads, by its name, to `ask(name, index,
// kind)`; the names are put together in one buffer of this thread's.
template <class F>
void EachAsk(const comp::EffectNode& effect, F&& ask) {
  if (effect.Mapping.empty()) return;
  auto& name = base::PerThread<struct PropertyName, std::string>();
  name.assign(effect.Name);
  name += '.';
  const std::size_t prefix = name.size();
  for (const auto& [key, mapping] : effect.Mapping) {
    if (!Reads(effect.Type, mapping.first) ||
        static_cast<std::size_t>(mapping.first) >= effect.Properties.size())
      continue;
    name.resize(prefix);
    name += key;
    ask(static_cast<const std::string&>(name), mapping.first, mapping.second);
  }
}

// The description's values, overridden by the brush's animatable ones: a
// frame asks for every mapped property the step reads (`asks`, or those
// `EachAsk` gives), and the values are copied (into a buffer of this
// thread's) only once one is overridden. All is read before any input is
// drawn, which may run another effect.
StepParams ParamsOf(const comp::EffectNode& effect, const EffectProperty& property,
                    const std::vector<Ask>* asks = nullptr) {
  const std::vector<comp::EffectValue>* values = &effect.Properties;
  auto ask = [&](const std::string& name, int index, comp::EffectMapping kind) {
    comp::Value v = property(name);
    auto d = std::get_if<double>(&v);
    if (!d) return;
    auto& own = base::PerThread<struct OwnValues, std::vector<comp::EffectValue>>();
    if (values != &own) {
      own = effect.Properties;
      values = &own;
    }
    if (kind == comp::EffectMapping::Direct) {
      own[static_cast<std::size_t>(index)] = static_cast<float>(*d);
    } else if (auto vec = std::get_if<std::vector<float>>(&own[static_cast<std::size_t>(index)])) {
      std::size_t at =
          static_cast<std::size_t>(kind) - static_cast<std::size_t>(comp::EffectMapping::VectorX);
      if (at < vec->size()) (*vec)[at] = static_cast<float>(*d);
    }
  };
  if (property) {
    if (asks)
      for (const Ask& a : *asks) ask(a.Name, a.Index, a.Kind);
    else
      EachAsk(effect, ask);
  }
  const std::vector<comp::EffectValue>& props = *values;
  auto prop = [&](std::size_t i, float fallback) {
    return i < props.size() ? AsFloat(props[i], fallback) : fallback;
  };
  auto vec = [&](std::size_t i) -> const std::vector<float>* {
    if (i < props.size())
      if (auto v = std::get_if<std::vector<float>>(&props[i])) return v;
    return nullptr;
  };
  StepParams p;
  switch (effect.Type) {
    case comp::EffectType::HueRotation:
      p.Angle = prop(0, 0);
      break;
    case comp::EffectType::ColorMatrix:
      if (const auto* v = vec(0))
        for (std::size_t i = 0; i < 20 && i < v->size(); ++i) p.M[i] = (*v)[i];
      break;
    case comp::EffectType::ArithmeticComposite:
      if (const auto* v = vec(0))
        for (std::size_t i = 0; i < 4 && i < v->size(); ++i) p.C[i] = (*v)[i];
      break;
    case comp::EffectType::GammaTransfer:
      for (std::size_t ch = 0; ch < 3; ++ch) {
        p.Amp[ch] = prop(ch * 4, 1);
        p.Ex[ch] = prop(ch * 4 + 1, 1);
        p.Off[ch] = prop(ch * 4 + 2, 0);
        if (ch * 4 + 3 < props.size())
          if (auto off3 = std::get_if<bool>(&props[ch * 4 + 3]); off3 && *off3) {
            p.Amp[ch] = 1;
            p.Ex[ch] = 1;
            p.Off[ch] = 0;
          }
      }
      break;
    case comp::EffectType::GaussianBlur:
      p.Deviation = prop(0, 1);
      break;
    case comp::EffectType::DisplacementMap:
      p.Scale = prop(0, 0);
      break;
  }
  return p;
}

}  // namespace

Pixels RunEffect(const comp::EffectNode& effect, const std::map<std::string, Pixels>& sources,
                 const EffectProperty& property) {
  return RunEffect(
      effect,
      [&](const std::string& name) {
        auto it = sources.find(name);
        return it == sources.end() ? Pixels{} : it->second;
      },
      property);
}

namespace {

Pixels RunSteps(const comp::EffectNode& effect, const EffectSourcePixels& source,
                const EffectProperty& property);
struct LinePlan;
Pixels RunGraph(const comp::EffectNode& effect, const EffectSourcePixels& source,
                const EffectProperty& property, const LinePlan* plan,
                std::optional<comp::PixelBox>* content = nullptr);

// Whether every step works on each pixel alone: the graph's result at a
// pixel then depends only on the sources' pixel there.
bool Pointwise(const comp::EffectNode& effect, int depth = 0) {
  if (depth > 32) return false;
  switch (effect.Type) {
    case comp::EffectType::HueRotation:
    case comp::EffectType::ColorMatrix:
    case comp::EffectType::ArithmeticComposite:
    case comp::EffectType::GammaTransfer:
      break;
    default:
      return false;
  }
  for (const auto& s : effect.Sources)
    if (auto node = std::get_if<comp::EffectRef>(&s);
        node && *node && !Pointwise(**node, depth + 1))
      return false;
  return true;
}

// The distinct pixels of a picture that someone besides the caller holds
// (its bytes never change then), one row of them, and each pixel's place in
// that row: a colour graph over a kept picture whose parameters move works
// out each colour once instead of each pixel.
struct Palette {
  Pixels Of;  // the picture, held so its bytes stay
  Pixels Colours;
  std::vector<std::uint16_t> Index;
  bool Worth = false;      // few enough colours to pay for the look-ups
  comp::PixelBox Content;  // the box of the pixels of `Of` whose colour is not clear
  int ClearAt = -1;        // the clear colour's place among `Colours`, if one is
  // The last picture placed from it: when nothing else holds it any more
  // (a frame has painted it and let go) the next one is placed in its bytes.
  mutable Pixels Placed;
  // The fractions (`FractionsOf`) of the colours after the transfers that
  // come first (into linear light), for a hue that moves every frame.
  mutable Pixels FractionsFor;
  mutable std::vector<float> Fractions;
};
constexpr std::size_t kKeptPalettes = 64;
// Kept palettes hold their pictures alive: large pictures that come and go
// must not keep hundreds of megabytes after the scene has let them go.
constexpr std::size_t kKeptPaletteBytes = std::size_t{32} << 20;
std::vector<std::shared_ptr<const Palette>>& KeptPalettes() {
  return base::PerThread<struct KeptPalettesTag, std::vector<std::shared_ptr<const Palette>>>();
}

std::size_t BytesOf(const Palette& p) {
  return (p.Of.Bgra ? p.Of.Bgra->size() : 0) + (p.Colours.Bgra ? p.Colours.Bgra->size() : 0) +
         (p.Placed.Bgra ? p.Placed.Bgra->size() : 0) +
         (p.FractionsFor.Bgra ? p.FractionsFor.Bgra->size() : 0) +
         p.Fractions.size() * sizeof(float) + p.Index.size() * sizeof(std::uint16_t);
}

std::shared_ptr<const Palette> PaletteOf(const Pixels& in) {
  auto& keptPalettes = KeptPalettes();
  for (auto it = keptPalettes.begin(); it != keptPalettes.end(); ++it)
    if ((*it)->Of == in) {
      std::rotate(keptPalettes.begin(), it, it + 1);  // the newest first
      return keptPalettes.front();
    }
  auto p = std::make_shared<Palette>();
  p->Of = in;
  const std::size_t n = static_cast<std::size_t>(in.Width) * in.Height;
  std::vector<std::uint32_t> colours;
  std::unordered_map<std::uint32_t, std::uint16_t> seen;
  p->Index.resize(n);
  // Each step of a graph runs once per colour instead of once per pixel,
  // and the pixels are placed once; with more than half the pixels
  // distinct that gains little.
  const std::size_t most = std::min<std::size_t>(n / 2, 0xFFFF);
  bool worth = true;
  comp::PixelBox box{in.Width, in.Height, 0, 0};
  std::int32_t x = 0, y = 0;  // pixel i's place
  for (std::size_t i = 0; i < n && worth; ++i, x = x + 1 == in.Width ? (++y, 0) : x + 1) {
    std::uint32_t px;
    std::memcpy(&px, in.Bgra->data() + i * 4, 4);
    auto [at, added] = seen.try_emplace(px, static_cast<std::uint16_t>(colours.size()));
    if (added) {
      if (px == 0) p->ClearAt = static_cast<int>(colours.size());
      colours.push_back(px);
      worth = colours.size() <= most;
    }
    p->Index[i] = at->second;
    if (px != 0)
      box = {std::min(box.Left, x), std::min(box.Top, y), std::max(box.Right, x + 1),
             std::max(box.Bottom, y + 1)};
  }
  p->Content = box.Empty() ? comp::PixelBox{} : box;
  p->Worth = worth && !colours.empty();
  if (p->Worth) {
    p->Colours = Pixels::Make(static_cast<std::int32_t>(colours.size()), 1);
    std::memcpy(p->Colours.Bgra->data(), colours.data(), colours.size() * 4);
  } else {
    p->Index.clear();
  }
  if (keptPalettes.size() >= kKeptPalettes) keptPalettes.pop_back();
  keptPalettes.insert(keptPalettes.begin(), p);
  std::size_t bytes = 0, keep = 0;
  // The newest always stays, so a picture drawn again and again is not read
  // anew each time, however large.
  while (keep < keptPalettes.size() &&
         (keep == 0 || bytes + BytesOf(*keptPalettes[keep]) <= kKeptPaletteBytes))
    bytes += BytesOf(*keptPalettes[keep++]);
  keptPalettes.resize(keep);
  return p;
}

// A graph's line of nodes, each the first source of the one before, to a
// named source, and the names each asks for: worked out once for a graph
// that is drawn frame after frame. Held by a weak reference, which tells
// whether a graph at the same address is still the one it was made for
// (the nodes are not changed once made).
struct LinePlan {
  std::weak_ptr<const comp::EffectNode> Graph;
  const comp::EffectNode* At = nullptr;
  bool Pointwise = false;
  std::vector<const comp::EffectNode*> Nodes;  // empty when the graph is no line
  std::vector<std::vector<Ask>> Asks;
};

const LinePlan& PlanOf(const comp::EffectRef& graph) {
  constexpr std::size_t kKeptPlans = 16;
  auto& plans = base::PerThread<struct LinePlans, std::vector<std::unique_ptr<LinePlan>>>();
  for (auto it = plans.begin(); it != plans.end(); ++it)
    if ((*it)->At == graph.get() && !(*it)->Graph.expired()) {
      std::rotate(plans.begin(), it, it + 1);  // the newest first
      return *plans.front();
    }
  auto plan = std::make_unique<LinePlan>();
  plan->Graph = graph;
  plan->At = graph.get();
  plan->Pointwise = Pointwise(*graph);
  const comp::EffectNode* node = graph.get();
  for (int depth = 0; plan->Pointwise && depth <= 32; ++depth) {
    plan->Nodes.push_back(node);
    auto& asks = plan->Asks.emplace_back();
    EachAsk(*node, [&](const std::string& name, int index, comp::EffectMapping kind) {
      asks.push_back({name, index, kind});
    });
    const comp::EffectSource* first = node->Sources.empty() ? nullptr : &node->Sources.front();
    auto next = first ? std::get_if<comp::EffectRef>(first) : nullptr;
    if (first && !next) break;  // a named source ends the line
    if (!next || !*next || depth == 32) {
      plan->Nodes.clear();
      plan->Asks.clear();
      break;
    }
    node = next->get();
  }
  // Plans of graphs that are gone make room first.
  std::erase_if(plans, [](const auto& p) { return p->Graph.expired(); });
  if (plans.size() >= kKeptPlans) plans.pop_back();
  plans.insert(plans.begin(), std::move(plan));
  return *plans.front();
}

// A graph that is, with this frame's values, one line of colour steps from
// a source: each step's matrix or transfer, from the source outwards.
struct LineStep {
  bool Matrix = false;
  float M[20];
  float Amp[3], Ex[3], Off[3];
};
struct Line {
  static constexpr int kMostSteps = 16;
  const std::string* Source = nullptr;
  int Count = 0;
  LineStep Steps[kMostSteps];
};

// The line the graph makes, asking for the same properties as `RunSteps`;
// false when it is not one (a step reads two pictures, say).
bool LineOf(const comp::EffectNode& effect, const EffectProperty& property, const LinePlan* plan,
            Line& line) {
  LineStep outwards[Line::kMostSteps];
  int count = 0;
  const comp::EffectNode* node = &effect;
  for (int depth = 0; depth <= 32; ++depth) {
    const std::size_t d = static_cast<std::size_t>(depth);
    const bool planned = plan && d < plan->Nodes.size() && plan->Nodes[d] == node;
    const StepParams p = ParamsOf(*node, property, planned ? &plan->Asks[d] : nullptr);
    bool step = true;
    switch (node->Type) {
      case comp::EffectType::HueRotation:
        step = p.Angle != 0;
        if (step && count < Line::kMostSteps) {
          outwards[count].Matrix = true;
          HueRotationMatrix(p.Angle, outwards[count].M);
        }
        break;
      case comp::EffectType::ColorMatrix:
        if (count < Line::kMostSteps) {
          outwards[count].Matrix = true;
          std::copy(std::begin(p.M), std::end(p.M), outwards[count].M);
        }
        break;
      case comp::EffectType::ArithmeticComposite:
        if (!p.ArithmeticIdentity()) return false;
        step = false;
        break;
      case comp::EffectType::GammaTransfer:
        step = !p.TransferIdentity();
        if (step && count < Line::kMostSteps) {
          LineStep& t = outwards[count];
          t.Matrix = false;
          std::copy(std::begin(p.Amp), std::end(p.Amp), t.Amp);
          std::copy(std::begin(p.Ex), std::end(p.Ex), t.Ex);
          std::copy(std::begin(p.Off), std::end(p.Off), t.Off);
        }
        break;
      default:
        return false;
    }
    if (step && ++count > Line::kMostSteps) return false;
    if (node->Sources.empty()) return false;
    const auto& s = node->Sources.front();
    if (auto next = std::get_if<comp::EffectRef>(&s)) {
      if (!*next) return false;
      node = next->get();
      continue;
    }
    line.Source = &std::get<std::string>(s);
    line.Count = count;
    std::reverse_copy(outwards, outwards + count, line.Steps);
    return true;
  }
  return false;
}

// Where a picture placed from the palette's colours' results (`results`,
// one for each colour) holds anything, when its picture's box tells: the
// clear pixels around the picture's parts stay clear.
void ReportContent(const Palette& palette, const std::uint8_t* results,
                   std::optional<comp::PixelBox>* content) {
  if (!content) return;
  if (palette.ClearAt >= 0) {
    std::uint32_t now;
    std::memcpy(&now, results + static_cast<std::size_t>(palette.ClearAt) * 4, 4);
    if (now != 0) return;
  }
  *content = palette.Content;
}

// The line's steps over a palette's colours, in one buffer of this thread's
// with no picture between the steps, and each pixel placed from its
// colour's result: the same bytes as the steps one after another. With
// `content`, reports where the result holds anything when that is known.
Pixels RunLine(const Line& line, const Palette& palette, std::optional<comp::PixelBox>* content) {
  const std::size_t n = static_cast<std::size_t>(palette.Colours.Width);
  // Transfers of the kept colours come first (into linear light, say): those
  // are kept themselves.
  Pixels head = palette.Colours;
  int s = 0;
  for (; s < line.Count && !line.Steps[s].Matrix; ++s) {
    const LineStep& t = line.Steps[s];
    head = GammaTransfer(head, t.Amp, t.Ex, t.Off);
  }
  if (s == line.Count && head == palette.Colours) {  // passed through
    ReportContent(palette, head.Bgra->data(), content);
    return palette.Of;
  }
  const std::uint8_t* colours = head.Bgra->data();
  if (s < line.Count) {
    auto& work = base::PerThread<struct LineColours, std::vector<std::uint8_t>>();
    work.resize(n * 4);
    for (; s < line.Count; ++s) {
      const LineStep& step = line.Steps[s];
      if (step.Matrix && colours == head.Bgra->data() && n >= 4 && KeepsAlpha(step.M)) {
        // The kept colours' fractions stay as long as those colours do.
        if (!(palette.FractionsFor == head)) {
          FractionsOf(colours, n, palette.Fractions);
          palette.FractionsFor = head;
        }
        MatrixRowOfFractions(palette.Fractions, colours, work.data(), n, step.M);
      } else if (step.Matrix) {
        MatrixRow(colours, work.data(), n, step.M);
      } else {
        if (colours != work.data()) std::memcpy(work.data(), colours, n * 4);
        TransferRow(work.data(), n, step.Amp, step.Ex, step.Off);
      }
      colours = work.data();
    }
  }
  ReportContent(palette, colours, content);
  // Every pixel is written.
  if (!palette.Placed.Bgra || palette.Placed.Bgra.use_count() > 1)
    palette.Placed = Pixels::Make(palette.Of.Width, palette.Of.Height);
  std::uint8_t* to = palette.Placed.Bgra->data();
  for (std::size_t i = 0; i < palette.Index.size(); ++i)
    std::memcpy(to + i * 4, colours + static_cast<std::size_t>(palette.Index[i]) * 4, 4);
  return palette.Placed;
}

}  // namespace

Pixels RunEffect(const comp::EffectNode& effect, const EffectSourcePixels& source,
                 const EffectProperty& property) {
  return RunGraph(effect, source, property, nullptr);
}

Pixels RunEffect(const comp::EffectRef& effect, const EffectSourcePixels& source,
                 const EffectProperty& property, std::optional<comp::PixelBox>* content) {
  if (!effect) return {};
  return RunGraph(*effect, source, property, &PlanOf(effect), content);
}

namespace {

Pixels RunGraph(const comp::EffectNode& effect, const EffectSourcePixels& source,
                const EffectProperty& property, const LinePlan* plan,
                std::optional<comp::PixelBox>* content) {
  if (!source || !(plan ? plan->Pointwise : Pointwise(effect)))
    return RunSteps(effect, source, property);
  // When every source the graph reads is one kept picture, the graph runs
  // on its colours and each pixel takes its colour's result. Sources are
  // asked for once, whichever way the graph then runs.
  std::vector<std::pair<std::string, Pixels>> fetched;
  auto fetch = [&](const std::string& name) -> Pixels {
    for (const auto& [n, p] : fetched)
      if (n == name) return p;
    Pixels p = source(name);
    fetched.emplace_back(name, p);
    return p;
  };
  std::shared_ptr<const Palette> palette;
  bool single = true;
  auto colours = [&](const std::string& name) -> Pixels {
    if (!single) return {};
    bool first = !palette;
    Pixels in = fetch(name);
    if (first) {
      // Held by whoever gave it and at least one other owner besides this
      // copy and the one just kept: its bytes stay as they are.
      if (in.Width <= 0 || in.Height <= 0 || !in.Bgra || in.Bgra.use_count() < 4 ||
          in.Bgra->size() < static_cast<std::size_t>(in.Width) * in.Height * 4) {
        single = false;
        return {};
      }
      palette = PaletteOf(in);
      if (!palette->Worth) single = false;
    } else if (!(in == palette->Of)) {
      single = false;
    }
    return single ? palette->Colours : Pixels{};
  };
  // A line of steps runs on the colours in one go.
  Line line;
  if (LineOf(effect, property, plan, line)) {
    colours(*line.Source);
    if (!single) return RunSteps(effect, fetch, property);
    return RunLine(line, *palette, content);
  }
  Pixels out = RunSteps(effect, colours, property);
  if (fetched.empty()) return out;  // no source was read
  if (!single) return RunSteps(effect, fetch, property);
  if (out == palette->Colours) return palette->Of;  // passed through
  if (out.Width != palette->Colours.Width || out.Height != 1 || !out.Bgra) return out;
  Pixels placed = Pixels::Make(palette->Of.Width, palette->Of.Height);
  const std::uint8_t* from = out.Bgra->data();
  std::uint8_t* to = placed.Bgra->data();
  for (std::size_t i = 0; i < palette->Index.size(); ++i)
    std::memcpy(to + i * 4, from + static_cast<std::size_t>(palette->Index[i]) * 4, 4);
  return placed;
}

Pixels RunSteps(const comp::EffectNode& effect, const EffectSourcePixels& source,
                const EffectProperty& property) {
  auto input = [&](std::size_t i) -> Pixels {
    if (i >= effect.Sources.size()) return {};
    const auto& s = effect.Sources[i];
    if (auto node = std::get_if<comp::EffectRef>(&s))
      return *node ? RunSteps(**node, source, property) : Pixels{};
    return source ? source(std::get<std::string>(s)) : Pixels{};
  };
  const StepParams p = ParamsOf(effect, property);
  // Inputs are drawn only when needed; premultiplied pictures pass through
  // the identity steps unchanged, so those return their input as it is.
  switch (effect.Type) {
    case comp::EffectType::HueRotation: {
      if (p.Angle == 0) return input(0);
      float m[20];
      HueRotationMatrix(p.Angle, m);
      return ColourMatrix(input(0), m);
    }
    case comp::EffectType::ColorMatrix:
      return ColourMatrix(input(0), p.M);
    case comp::EffectType::ArithmeticComposite: {
      if (p.ArithmeticIdentity()) return input(0);
      Pixels a = input(0);
      if (Empty(a)) return Pixels::Make(a.Width, a.Height);
      return Arithmetic(a, p.C[0] == 0 && p.C[2] == 0 ? Pixels{} : input(1), p.C);
    }
    case comp::EffectType::GammaTransfer:
      if (p.TransferIdentity()) return input(0);
      return GammaTransfer(input(0), p.Amp, p.Ex, p.Off);
    case comp::EffectType::GaussianBlur:
      return GaussianBlur(input(0), p.Deviation);
    case comp::EffectType::DisplacementMap: {
      Pixels in = input(0);
      return Displace(in, input(1), p.Scale);
    }
  }
  return input(0);
}

}  // namespace

}  // namespace oskel::rig::gfx
