#include "rig/gfx/picture_over.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// AVX2 where the processor has it, found as the program runs; not on
// Windows, whose compilers do not keep the stack aligned for it.
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__) && !defined(_WIN32)
#define OSKEL_PICTURE_OVER_AVX2 1
#include <immintrin.h>
#endif

namespace oskel::rig::gfx {

namespace {

// x · a / 255 rounded, for the two bytes of x at bits 0 and 16 at once.
inline std::uint32_t MulPair(std::uint32_t x, std::uint32_t a) {
  std::uint32_t t = (x & 0x00ff00ffu) * a + 0x00800080u;
  t += (t >> 8) & 0x00ff00ffu;
  return (t >> 8) & 0x00ff00ffu;
}

// Each byte of a pixel times a / 255, rounded.
inline std::uint32_t Mul(std::uint32_t p, std::uint32_t a) {
  return MulPair(p, a) | (MulPair(p >> 8, a) << 8);
}

// a + b per byte pair (bits 0 and 16), held at 255.
inline std::uint32_t AddPairHeld(std::uint32_t a, std::uint32_t b) {
  std::uint32_t t = a + b;
  t |= 0x01000100u - ((t >> 8) & 0x00010001u);
  return t & 0x00ff00ffu;
}

// s OVER d, premultiplied.
inline std::uint32_t Over(std::uint32_t s, std::uint32_t d) {
  const std::uint32_t back = 255 - (s >> 24);
  return AddPairHeld(s & 0x00ff00ffu, MulPair(d, back)) |
         (AddPairHeld((s >> 8) & 0x00ff00ffu, MulPair(d >> 8, back)) << 8);
}

// The four pixels around a sample weighed by their share of it, each
// weight a product of 8-bit distances made from 7-bit fractions; the sum is
// cut to a byte as pixman does. Blue and red ride one 64-bit word, green
// and alpha another, each channel with 24 bits of room.
inline std::uint32_t Blend(std::uint32_t tl, std::uint32_t tr, std::uint32_t bl, std::uint32_t br,
                           std::uint32_t fx, std::uint32_t fy) {
  const std::uint64_t dx = fx << 1, dy = fy << 1;
  const std::uint64_t wbr = dx * dy, wtr = dx * (256 - dy), wbl = (256 - dx) * dy,
                      wtl = (256 - dx) * (256 - dy);
  auto lo = [](std::uint32_t p) {
    return static_cast<std::uint64_t>(p & 0xffu) |
           (static_cast<std::uint64_t>(p & 0xff0000u) << 16);
  };
  auto hi = [](std::uint32_t p) {
    return static_cast<std::uint64_t>((p >> 8) & 0xffu) |
           (static_cast<std::uint64_t>(p & 0xff000000u) << 8);
  };
  const std::uint64_t f = lo(tl) * wtl + lo(tr) * wtr + lo(bl) * wbl + lo(br) * wbr;
  const std::uint64_t g = hi(tl) * wtl + hi(tr) * wtr + hi(bl) * wbl + hi(br) * wbr;
  return static_cast<std::uint32_t>(((f >> 16) & 0xffu) | ((f >> 32) & 0xff0000u) |
                                    (((g >> 16) & 0xffu) << 8) | ((g >> 24) & 0xff000000u));
}

// The blend of the two taps at `top` and the two at `bottom`: what `Blend`
// works out, in two passes of 7-bit weights (down, then across), whose
// products are those of `Blend` over four.
inline std::uint32_t BlendTaps(const std::uint8_t* top, const std::uint8_t* bottom,
                               std::uint32_t fx, std::uint32_t fy) {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i t = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)), zero);
  const __m128i b =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom)), zero);
  // Each channel of the left and the right pixel down the column: at most
  // 255 · 128, within a signed 16 bits.
  const __m128i v = _mm_add_epi16(_mm_mullo_epi16(t, _mm_set1_epi16(static_cast<short>(128 - fy))),
                                  _mm_mullo_epi16(b, _mm_set1_epi16(static_cast<short>(fy))));
  // Left and right side by side, each pair weighed across.
  const __m128i pairs = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
  __m128i sum = _mm_madd_epi16(pairs, _mm_set1_epi32(static_cast<int>((fx << 16) | (128 - fx))));
  sum = _mm_srli_epi32(sum, 14);
  sum = _mm_packs_epi32(sum, sum);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
#else
  std::uint32_t q[4];
  std::memcpy(&q[0], top, 8);
  std::memcpy(&q[2], bottom, 8);
  return Blend(q[0], q[1], q[2], q[3], fx, fy);
#endif
}

struct Source {
  const std::uint8_t* Bgra;
  int W, H;
  std::uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= W || y >= H) return 0;
    std::uint32_t p;
    std::memcpy(&p, Bgra + (static_cast<std::size_t>(y) * W + x) * 4, 4);
    return p;
  }
  // The sample at (u, v) in 16.16 fixed point, pixel centres at halves.
  std::uint32_t Sample(std::int64_t u, std::int64_t v) const {
    u -= 0x8000, v -= 0x8000;
    const int x = static_cast<int>(u >> 16), y = static_cast<int>(v >> 16);
    const auto fx = static_cast<std::uint32_t>((u >> 9) & 0x7f),
               fy = static_cast<std::uint32_t>((v >> 9) & 0x7f);
    if (static_cast<unsigned>(x) < static_cast<unsigned>(W - 1) &&
        static_cast<unsigned>(y) < static_cast<unsigned>(H - 1)) {
      const std::uint8_t* p = Bgra + (static_cast<std::size_t>(y) * W + x) * 4;
      const std::uint8_t* below = p + static_cast<std::size_t>(W) * 4;
      std::uint64_t top, bottom;
      std::memcpy(&top, p, 8);
      std::memcpy(&bottom, below, 8);
      // Four of a kind blend to themselves (the weights sum to one exactly):
      // the clear around a picture's parts and the solid within them.
      if (top == bottom && (top >> 32) == (top & 0xffffffffu))
        return static_cast<std::uint32_t>(top);
      return BlendTaps(p, below, fx, fy);
    }
    return Blend(At(x, y), At(x + 1, y), At(x, y + 1), At(x + 1, y + 1), fx, fy);
  }
};

// v in 16.16 fixed point, rounded half away from zero as `llround` does,
// without its call: a row works out two.
std::int64_t Fixed(double v) {
  const double r = v * 65536;
  auto i = static_cast<std::int64_t>(r);
  const double f = r - static_cast<double>(i);  // exact: the bits below the point
  if (f >= 0.5) ++i;
  if (f <= -0.5) --i;
  return i;
}

// n / d rounded down and up, for d other than 0.
std::int64_t FloorDiv(std::int64_t n, std::int64_t d) {
  std::int64_t q = n / d;
  if (n % d != 0 && (n < 0) != (d < 0)) --q;
  return q;
}
std::int64_t CeilDiv(std::int64_t n, std::int64_t d) {
  return -FloorDiv(-n, d);
}

// Narrows the steps [from, to) of a row, whose sample starts at `s` and
// moves by `ds` a step (16.16 fixed point), to those whose taps reach the
// pixels [lo, hi) that way: the sample, less half a pixel, rounds down to
// lo - 1 .. hi - 1. Exact, as the loop steps.
void Reaching(std::int64_t s, std::int64_t ds, int lo, int hi, std::int64_t& from,
              std::int64_t& to) {
  const std::int64_t first = (static_cast<std::int64_t>(lo - 1) << 16) + 0x8000,
                     past = (static_cast<std::int64_t>(hi) << 16) + 0x8000;
  if (ds == 0) {
    if (!(s >= first && s < past)) to = from;
    return;
  }
  if (ds > 0) {
    from = std::max(from, CeilDiv(first - s, ds));
    to = std::min(to, CeilDiv(past - s, ds));
  } else {
    from = std::max(from, FloorDiv(past - s, ds) + 1);
    to = std::min(to, FloorDiv(first - s, ds) + 1);
  }
}

// Narrows the first column `from` of a row to where the sample, starting at
// `u` and moving by `du` a column, comes where a tap can reach the picture,
// (-½, side + ½), a column early for the rounding of steps; false when it
// never does. Where the row's samples stop reaching it, the taps tell
// (`Reaching`).
bool WithinFrom(double u, double du, int side, double& from) {
  const double lo = -0.5, hi = side + 0.5;
  if (du == 0) return u > lo - 1e-9 && u < hi + 1e-9;
  from = std::max(from, std::floor(((du > 0 ? lo : hi) - u) / du) - 1);
  return true;
}

// One sample painted over the pixel at `at`.
inline void PaintOne(const Source& src, std::uint8_t* at, std::int64_t u, std::int64_t v,
                     std::uint32_t mask) {
  std::uint32_t s = src.Sample(u, v);
  if (mask < 255) s = Mul(s, mask);
  if (s == 0) return;
  if ((s >> 24) == 255) {
    std::memcpy(at, &s, 4);
    return;
  }
  std::uint32_t d;
  std::memcpy(&d, at, 4);
  d = Over(s, d);
  std::memcpy(at, &d, 4);
}

#if defined(__SSE2__)
// x · a / 255 rounded, for each 16-bit lane, as `MulPair` works it out.
inline __m128i Mul16(__m128i x, __m128i a) {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, a), _mm_set1_epi16(0x80));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

// The sample of one pixel whose taps lie at `top` and `bottom`, with its
// weights down and across as the pairs (128 - f, f) in each 32-bit lane:
// what `BlendTaps` works out, the columns first.
inline __m128i BlendOne(const std::uint8_t* top, const std::uint8_t* bottom, __m128i wy,
                        __m128i wx) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i tb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(top)),
                                       _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom)));
  const __m128i left = _mm_madd_epi16(_mm_unpacklo_epi8(tb, zero), wy),
                right = _mm_madd_epi16(_mm_unpackhi_epi8(tb, zero), wy);
  // Each column at most 255 · 128: left and right share a 32-bit lane.
  return _mm_srli_epi32(_mm_madd_epi16(_mm_or_si128(left, _mm_slli_epi32(right, 16)), wx), 14);
}
#endif

#if defined(OSKEL_PICTURE_OVER_AVX2)
// Two samples as `BlendOne` takes them, one in each half, their taps in
// `tb` (top and bottom side by side, as there) with their weights.
__attribute__((target("avx2"))) inline __m256i BlendTwoWide(__m256i tb, __m256i wy, __m256i wx) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i left = _mm256_madd_epi16(_mm256_unpacklo_epi8(tb, zero), wy),
                right = _mm256_madd_epi16(_mm256_unpackhi_epi8(tb, zero), wy);
  return _mm256_srli_epi32(
      _mm256_madd_epi16(_mm256_or_si256(left, _mm256_slli_epi32(right, 16)), wx), 14);
}

// Four samples, their taps at byte offsets `at` from `top` and `bottom`
// and their weights in the lanes of `wy` and `wx` as `BlendOne` takes
// them: the four pixels' bytes.
__attribute__((target("avx2"))) __m128i BlendFourWide(const std::uint8_t* top,
                                                      const std::uint8_t* bottom, __m128i at,
                                                      __m128i wy, __m128i wx) {
  // Pixels 0 and 1 in the lower half, 2 and 3 in the upper. Loaded one by
  // one rather than gathered: on the AMD Zen 5 the island was measured on,
  // the two gathers cost a frame some 3 % more than their eight loads.
  alignas(16) int o[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(o), at);
  const auto pair = [](const std::uint8_t* row, int a, int b) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + a)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + b)));
  };
  const __m256i t = _mm256_set_m128i(pair(top, o[2], o[3]), pair(top, o[0], o[1])),
                b = _mm256_set_m128i(pair(bottom, o[2], o[3]), pair(bottom, o[0], o[1]));
  const __m256i even = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2),
                odd = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  const __m256i y = _mm256_castsi128_si256(wy), x = _mm256_castsi128_si256(wx);
  // Pixels 0 and 2, then 1 and 3.
  const __m256i s02 = BlendTwoWide(_mm256_unpacklo_epi8(t, b), _mm256_permutevar8x32_epi32(y, even),
                                   _mm256_permutevar8x32_epi32(x, even)),
                s13 = BlendTwoWide(_mm256_unpackhi_epi8(t, b), _mm256_permutevar8x32_epi32(y, odd),
                                   _mm256_permutevar8x32_epi32(x, odd));
  const __m256i words = _mm256_packs_epi32(s02, s13);  // 0, 1 | 2, 3
  const __m256i bytes = _mm256_packus_epi16(words, words);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08));
}
#endif

#if defined(__SSE2__)
// What the four-pixel steps of a picture's rows share, worked out once for
// the picture. False where they do not apply: the coordinates must fit in
// 32 bits, the picture's side and four steps with them.
struct FourSteps {
  bool Apply = false;
  // The offsets from the first of `n + 1` pixels to each of four lanes, the
  // last pixel repeated where fewer than four are left.
  __m128i U[4], V[4];
  __m128i U4, V4;  // four steps
  __m128i ToOffset, LastX, LastY, Mask;

  FourSteps(const Source& src, std::int64_t du, std::int64_t dv, std::uint32_t mask, bool four) {
    constexpr std::int64_t kStep = std::int64_t{1} << 24;
    Apply =
        four && src.W <= 8191 && src.H <= 32767 && std::abs(du) <= kStep && std::abs(dv) <= kStep;
    if (!Apply) return;
    for (int n = 1; n <= 4; ++n) {
      const auto lanes = [n](std::int64_t d) {
        return _mm_setr_epi32(0, static_cast<int>(std::min(n - 1, 1) * d),
                              static_cast<int>(std::min(n - 1, 2) * d),
                              static_cast<int>(std::min(n - 1, 3) * d));
      };
      U[n - 1] = lanes(du), V[n - 1] = lanes(dv);
    }
    U4 = _mm_set1_epi32(static_cast<int>(4 * du)), V4 = _mm_set1_epi32(static_cast<int>(4 * dv));
    ToOffset = _mm_set1_epi32((src.W * 4) << 16 | 4);
    LastX = _mm_set1_epi32(static_cast<int>((src.W - 1) ^ 0x80000000u));
    LastY = _mm_set1_epi32(static_cast<int>((src.H - 1) ^ 0x80000000u));
    Mask = _mm_set1_epi16(static_cast<short>(mask));
  }
};
#else
struct FourSteps {
  bool Apply = false;
  FourSteps(const Source&, std::int64_t, std::int64_t, std::uint32_t, bool) {}
};
#endif

// Paints the samples of the pixels [x, end) of a row `width` pixels long,
// the first at (u, v) and each next one step (du, dv) on, every one of
// whose taps reaches the picture (`Reaching`). With `inner`, every tap lies
// within it too. Where `steps` apply, four pixels a step where they fit,
// with `wide` in AVX2.
void PaintRun(const Source& src, [[maybe_unused]] const FourSteps& steps, std::uint8_t* row,
              [[maybe_unused]] int width, int x, int end, std::int64_t u, std::int64_t v,
              std::int64_t du, std::int64_t dv, std::uint32_t mask, [[maybe_unused]] bool inner,
              [[maybe_unused]] bool wide) {
#if defined(__SSE2__)
  if (steps.Apply && end - x >= 2) {
    // Less the half pixel to the centres, as `Sample` takes it.
    const auto lanes = [](std::int64_t s, const __m128i& offsets) {
      return _mm_add_epi32(_mm_set1_epi32(static_cast<int>(s - 0x8000)), offsets);
    };
    __m128i uu = lanes(u, steps.U[3]), vv = lanes(v, steps.V[3]);
    const __m128i du4 = steps.U4, dv4 = steps.V4;
    const __m128i seven = _mm_set1_epi32(0x7f), low = _mm_set1_epi32(0xffff),
                  k128 = _mm_set1_epi32(128);
    const __m128i toOffset = steps.ToOffset;
    const __m128i sign = _mm_set1_epi32(static_cast<int>(0x80000000u));
    const __m128i lastX = steps.LastX, lastY = steps.LastY;
    const __m128i alphaMask = steps.Mask;
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(0xff);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const std::uint8_t* top = src.Bgra;
    const std::uint8_t* bottom = top + static_cast<std::size_t>(src.W) * 4;
    for (; x < end; x += 4, u += 4 * du, v += 4 * dv, uu = _mm_add_epi32(uu, du4),
                                                      vv = _mm_add_epi32(vv, dv4)) {
      // The last few pixels of the run, in a step of four whose other
      // pixels are written back as they are: within the row.
      const int n = end - x;
      if (n < 4) {
        if (x + 4 > width) break;
        uu = lanes(u, steps.U[n - 1]), vv = lanes(v, steps.V[n - 1]);
      }
      const __m128i ix = _mm_srai_epi32(uu, 16), iy = _mm_srai_epi32(vv, 16);
      if (!inner) {
        // All four pixels' taps within the picture (x < W - 1 and
        // y < H - 1, unsigned); else each its own way.
        const __m128i in = _mm_and_si128(_mm_cmpgt_epi32(lastX, _mm_xor_si128(ix, sign)),
                                         _mm_cmpgt_epi32(lastY, _mm_xor_si128(iy, sign)));
        if (_mm_movemask_epi8(in) != 0xffff) {
          for (int k = 0; k < std::min(n, 4); ++k)
            PaintOne(src, row + static_cast<std::size_t>(x + k) * 4, u + k * du, v + k * dv, mask);
          continue;
        }
      }
      const __m128i offsets =
          _mm_madd_epi16(_mm_or_si128(_mm_and_si128(ix, low), _mm_slli_epi32(iy, 16)), toOffset);
      const __m128i fx = _mm_and_si128(_mm_srli_epi32(uu, 9), seven),
                    fy = _mm_and_si128(_mm_srli_epi32(vv, 9), seven);
      const __m128i wy = _mm_or_si128(_mm_slli_epi32(fy, 16), _mm_sub_epi32(k128, fy)),
                    wx = _mm_or_si128(_mm_slli_epi32(fx, 16), _mm_sub_epi32(k128, fx));
      __m128i s;
#if defined(OSKEL_PICTURE_OVER_AVX2)
      if (wide) {
        s = BlendFourWide(top, bottom, offsets, wy, wx);
      } else
#endif
      {
        alignas(16) int o[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(o), offsets);
        s = _mm_packus_epi16(
            _mm_packs_epi32(BlendOne(top + o[0], bottom + o[0], _mm_shuffle_epi32(wy, 0x00),
                                     _mm_shuffle_epi32(wx, 0x00)),
                            BlendOne(top + o[1], bottom + o[1], _mm_shuffle_epi32(wy, 0x55),
                                     _mm_shuffle_epi32(wx, 0x55))),
            _mm_packs_epi32(BlendOne(top + o[2], bottom + o[2], _mm_shuffle_epi32(wy, 0xaa),
                                     _mm_shuffle_epi32(wx, 0xaa)),
                            BlendOne(top + o[3], bottom + o[3], _mm_shuffle_epi32(wy, 0xff),
                                     _mm_shuffle_epi32(wx, 0xff))));
      }
      if (mask < 255)
        s = _mm_packus_epi16(Mul16(_mm_unpacklo_epi8(s, zero), alphaMask),
                             Mul16(_mm_unpackhi_epi8(s, zero), alphaMask));
      // Nothing to paint; all opaque, painted as they are; else over what
      // is there, which a clear sample leaves as it is and an opaque one
      // replaces.
      if (_mm_movemask_epi8(_mm_cmpeq_epi32(s, zero)) == 0xffff) continue;
      auto* at = reinterpret_cast<__m128i*>(row + static_cast<std::size_t>(x) * 4);
      if (n >= 4 &&
          _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, opaque), opaque)) == 0xffff) {
        _mm_storeu_si128(at, s);
        continue;
      }
      const __m128i sl = _mm_unpacklo_epi8(s, zero), sh = _mm_unpackhi_epi8(s, zero);
      const __m128i backL = _mm_xor_si128(_mm_shufflehi_epi16(_mm_shufflelo_epi16(sl, 0xff), 0xff),
                                          full),
                    backH = _mm_xor_si128(_mm_shufflehi_epi16(_mm_shufflelo_epi16(sh, 0xff), 0xff),
                                          full);
      const __m128i d = _mm_loadu_si128(at);
      const __m128i kept = _mm_packus_epi16(Mul16(_mm_unpacklo_epi8(d, zero), backL),
                                            Mul16(_mm_unpackhi_epi8(d, zero), backH));
      __m128i out = _mm_adds_epu8(s, kept);
      if (n < 4) {
        const __m128i live = _mm_cmpgt_epi32(_mm_set1_epi32(n), _mm_setr_epi32(0, 1, 2, 3));
        out = _mm_or_si128(_mm_and_si128(live, out), _mm_andnot_si128(live, d));
      }
      _mm_storeu_si128(at, out);
    }
  }
#endif
  for (; x < end; ++x, u += du, v += dv)
    PaintOne(src, row + static_cast<std::size_t>(x) * 4, u, v, mask);
}

}  // namespace

bool PaintPictureOver(cairo_t* cr, const comp::Pixels& picture, const cairo_matrix_t& toPicture,
                      double alpha, const comp::PixelBox* content, Steps steps) {
  if (!(alpha >= 0) || picture.Width <= 0 || picture.Height <= 0 || !picture.Bgra ||
      picture.Bgra->size() < static_cast<std::size_t>(picture.Width) * picture.Height * 4)
    return false;
  // Where the picture holds anything: samples whose taps all fall outside
  // it paint nothing, and are not taken.
  comp::PixelBox drawn{0, 0, picture.Width, picture.Height};
  if (content)
    drawn = {std::clamp(content->Left, 0, picture.Width),
             std::clamp(content->Top, 0, picture.Height),
             std::clamp(content->Right, 0, picture.Width),
             std::clamp(content->Bottom, 0, picture.Height)};
  if (cairo_get_operator(cr) != CAIRO_OPERATOR_OVER) return false;
  cairo_surface_t* target = cairo_get_group_target(cr);
  if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_ARGB32)
    return false;
  double sx = 1, sy = 1, ox = 0, oy = 0;
  cairo_surface_get_device_scale(target, &sx, &sy);
  cairo_surface_get_device_offset(target, &ox, &oy);
  if (sx != 1 || sy != 1 || ox != std::floor(ox) || oy != std::floor(oy)) return false;
  const cairo_matrix_t& m = toPicture;
  if (!std::isfinite(m.xx + m.yx + m.xy + m.yy + m.x0 + m.y0) ||
      !(std::abs(m.xx * m.yy - m.xy * m.yx) > 1e-12))
    return false;
  // Sample steps must hold in 16.16 fixed point, as pixman's do.
  constexpr double kStepLimit = 16384;
  if (std::abs(m.xx) > kStepLimit || std::abs(m.yx) > kStepLimit || std::abs(m.xy) > kStepLimit ||
      std::abs(m.yy) > kStepLimit)
    return false;

  // The target's pixels the picture can reach: its box, a pixel wider each
  // way for the taps at its rim, through the inverse transform.
  cairo_matrix_t back = m;
  if (cairo_matrix_invert(&back) != CAIRO_STATUS_SUCCESS) return false;
  double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
  for (double cx : {-1.0, picture.Width + 1.0})
    for (double cy : {-1.0, picture.Height + 1.0}) {
      double x = cx, y = cy;
      cairo_matrix_transform_point(&back, &x, &y);
      bx0 = std::min(bx0, x + ox), by0 = std::min(by0, y + oy);
      bx1 = std::max(bx1, x + ox), by1 = std::max(by1, y + oy);
    }
  const double limit = 1e9;  // coordinates past this are not pixels of ours
  if (!(bx0 > -limit && by0 > -limit && bx1 < limit && by1 < limit)) return false;
  // The rows the drawn pixels can reach, the same way.
  double dy0 = INFINITY, dy1 = -INFINITY;
  for (double cx : {drawn.Left - 1.0, drawn.Right + 1.0})
    for (double cy : {drawn.Top - 1.0, drawn.Bottom + 1.0}) {
      double x = cx, y = cy;
      cairo_matrix_transform_point(&back, &x, &y);
      dy0 = std::min(dy0, y + oy), dy1 = std::max(dy1, y + oy);
    }

  if (drawn.Empty()) return true;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_rectangle_list_t* clip = cairo_copy_clip_rectangle_list(cr);
  cairo_restore(cr);
  if (clip->status != CAIRO_STATUS_SUCCESS) {
    cairo_rectangle_list_destroy(clip);
    return false;
  }
  // Cairo turns the alpha into 16 bits, pixman keeps the high byte.
  const auto mask = static_cast<std::uint32_t>(std::min(alpha, 1.0) * 65535 + 0.5) >> 8;
  cairo_surface_flush(target);
  std::uint8_t* data = cairo_image_surface_get_data(target);
  const int tw = cairo_image_surface_get_width(target), th = cairo_image_surface_get_height(target);
  const std::size_t stride = static_cast<std::size_t>(cairo_image_surface_get_stride(target));
  const Source src{picture.Bgra->data(), picture.Width, picture.Height};
  const std::int64_t du = Fixed(m.xx), dv = Fixed(m.yx);
#if defined(OSKEL_PICTURE_OVER_AVX2)
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  const bool wide = avx2 && steps == Steps::Widest;
#else
  constexpr bool wide = false;
#endif
  const FourSteps four(src, du, dv, mask, steps != Steps::One);
  // The samples a row takes reach no further than a pixel past what the
  // picture holds: with that a pixel within its rim, every tap lies in it.
  const bool inner = drawn.Left >= 1 && drawn.Top >= 1 && drawn.Right <= picture.Width - 1 &&
                     drawn.Bottom <= picture.Height - 1;
  for (int i = 0; data && mask > 0 && i < clip->num_rectangles; ++i) {
    const cairo_rectangle_t& r = clip->rectangles[i];
    if (!(std::abs(r.x) < limit && std::abs(r.y) < limit && r.width < limit && r.height < limit))
      continue;
    const int x0 = std::max({0, static_cast<int>(r.x + ox), static_cast<int>(std::floor(bx0))}),
              x1 = std::min(
                  {tw, static_cast<int>(r.x + ox + r.width), static_cast<int>(std::ceil(bx1))});
    const int y0 = std::max({0, static_cast<int>(r.y + oy), static_cast<int>(std::floor(by0)),
                             static_cast<int>(std::floor(dy0)) - 1}),
              y1 = std::min({th, static_cast<int>(r.y + oy + r.height),
                             static_cast<int>(std::ceil(by1)),
                             static_cast<int>(std::ceil(dy1)) + 1});
    // The columns a row's samples take: under a straight transform the
    // same for every row (the terms a row adds are naught), found once.
    const double to = x1 - x0;
    const bool straight = m.xy == 0 && m.yx == 0;
    double sFrom = 0;
    std::int64_t sFirst = 0, sPast = 0, sU = 0;
    if (straight) {
      const double u = m.xx * (x0 + 0.5 - ox) + m.x0;
      if (!WithinFrom(u, m.xx, picture.Width, sFrom) || !(to > sFrom)) continue;
      sU = Fixed(m.xx * (x0 + static_cast<int>(sFrom) + 0.5 - ox) + m.x0);
      sPast = static_cast<int>(to) - static_cast<int>(sFrom);
      Reaching(sU, du, drawn.Left, drawn.Right, sFirst, sPast);
      if (sPast <= sFirst) continue;
    }
    for (int y = y0; y < y1; ++y) {
      // The device point at the centre of this row's first pixel.
      const double px = x0 + 0.5 - ox, py = y + 0.5 - oy;
      double from = sFrom;
      std::int64_t su = sU, sv, first = sFirst, past = sPast;
      if (straight) {
        const double v = m.yy * py + m.y0;
        if (!WithinFrom(v, 0, picture.Height, from)) continue;
        sv = Fixed(v);
        Reaching(sv, 0, drawn.Top, drawn.Bottom, first, past);
      } else {
        const double u = m.xx * px + m.xy * py + m.x0, v = m.yx * px + m.yy * py + m.y0;
        if (!WithinFrom(u, m.xx, picture.Width, from) ||
            !WithinFrom(v, m.yx, picture.Height, from) || !(to > from))
          continue;
        const int a = x0 + static_cast<int>(from);
        su = Fixed(m.xx * (a + 0.5 - ox) + m.xy * py + m.x0);
        sv = Fixed(m.yx * (a + 0.5 - ox) + m.yy * py + m.y0);
        // The steps from `a` whose samples reach what the picture holds; the
        // first of them is sampled where the steps from `a` put it.
        first = 0, past = static_cast<int>(to) - static_cast<int>(from);
        Reaching(su, du, drawn.Left, drawn.Right, first, past);
        Reaching(sv, dv, drawn.Top, drawn.Bottom, first, past);
      }
      if (past <= first) continue;
      su += first * du;
      sv += first * dv;
      const int a = x0 + static_cast<int>(from);
      const int b = a + static_cast<int>(past);
      std::uint8_t* row = data + static_cast<std::size_t>(y) * stride;
      PaintRun(src, four, row, tw, a + static_cast<int>(first), b, su, sv, du, dv, mask, inner,
               wide);
    }
  }
  cairo_rectangle_list_destroy(clip);
  cairo_surface_mark_dirty(target);
  return true;
}

}  // namespace oskel::rig::gfx
