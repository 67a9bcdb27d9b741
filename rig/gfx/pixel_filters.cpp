#include "rig/gfx/pixel_filters.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace oskel::rig::gfx {

namespace {

Pixels Copy(const Pixels& in) {
  Pixels out = Pixels::Make(in.Width, in.Height);
  if (in.Bgra && out.Bgra && !out.Bgra->empty()) std::copy(in.Bgra->begin(), in.Bgra->end(), out.Bgra->begin());
  return out;
}

bool Empty(const Pixels& p) { return p.Width <= 0 || p.Height <= 0 || !p.Bgra || p.Bgra->empty(); }

std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::nearbyint(v), 0.0, 255.0)); }

// One pass of a box blur of width 2r+1 over four interleaved channels,
// along rows or along columns; beyond the edges everything is transparent.
void BoxPass(const float* src, float* dst, int w, int h, int r, bool rows) {
  const int n = rows ? w : h, lines = rows ? h : w;
  const std::size_t step = rows ? 4 : static_cast<std::size_t>(w) * 4;
  const std::size_t lineStep = rows ? static_cast<std::size_t>(w) * 4 : 4;
  const float scale = 1.0f / static_cast<float>(2 * r + 1);
  for (int l = 0; l < lines; ++l) {
    const float* in = src + static_cast<std::size_t>(l) * lineStep;
    float* out = dst + static_cast<std::size_t>(l) * lineStep;
    float sum[4] = {0, 0, 0, 0};
    for (int i = 0; i <= std::min(r, n - 1); ++i)
      for (int c = 0; c < 4; ++c) sum[c] += in[static_cast<std::size_t>(i) * step + c];
    for (int i = 0; i < n; ++i) {
      float* o = out + static_cast<std::size_t>(i) * step;
      for (int c = 0; c < 4; ++c) o[c] = sum[c] * scale;
      int add = i + r + 1, drop = i - r;
      if (add < n)
        for (int c = 0; c < 4; ++c) sum[c] += in[static_cast<std::size_t>(add) * step + c];
      if (drop >= 0)
        for (int c = 0; c < 4; ++c) sum[c] -= in[static_cast<std::size_t>(drop) * step + c];
    }
  }
}

// Exact separable Gaussian for small deviations, where boxes would be coarse.
void GaussPass(const float* src, float* dst, int w, int h, const std::vector<float>& k, bool rows) {
  int r = static_cast<int>(k.size() / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float s[4] = {0, 0, 0, 0};
      for (int i = -r; i <= r; ++i) {
        int xx = rows ? x + i : x, yy = rows ? y : y + i;
        if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
        const float* p = src + (static_cast<std::size_t>(yy) * w + xx) * 4;
        for (int c = 0; c < 4; ++c) s[c] += k[static_cast<std::size_t>(i + r)] * p[c];
      }
      float* o = dst + (static_cast<std::size_t>(y) * w + x) * 4;
      for (int c = 0; c < 4; ++c) o[c] = s[c];
    }
}

}  // namespace

Pixels GaussianBlur(const Pixels& in, double sigma) {
  if (Empty(in) || !(sigma > 0.05)) return Copy(in);
  const int w = in.Width, h = in.Height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  Pixels out = Pixels::Make(w, h);
  std::vector<float> kernel;
  int boxes[3] = {0, 0, 0};
  if (sigma < 2) {
    int r = static_cast<int>(std::ceil(sigma * 3));
    double total = 0;
    for (int i = -r; i <= r; ++i) {
      kernel.push_back(static_cast<float>(std::exp(-(i * i) / (2 * sigma * sigma))));
      total += kernel.back();
    }
    for (auto& k : kernel) k = static_cast<float>(k / total);
  } else {
    // Three boxes whose combined variance matches the Gaussian's.
    double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    int wu = wl + 2;
    double mIdeal = (12 * sigma * sigma - 3.0 * wl * wl - 4.0 * 3 * wl - 3 * 3) / (-4.0 * wl - 4);
    int m = static_cast<int>(std::lround(mIdeal));
    for (int i = 0; i < 3; ++i) boxes[i] = ((i < m ? wl : wu) - 1) / 2;
  }
  // Scratch planes are kept per thread: a frame blurs many small pictures.
  thread_local std::vector<float> plane, tmp;
  plane.resize(n * 4);
  tmp.resize(n * 4);
  const std::uint8_t* src = in.Bgra->data();
  for (std::size_t i = 0; i < n * 4; ++i) plane[i] = src[i];
  if (!kernel.empty()) {
    GaussPass(plane.data(), tmp.data(), w, h, kernel, true);
    GaussPass(tmp.data(), plane.data(), w, h, kernel, false);
  } else {
    for (int r : boxes) {
      BoxPass(plane.data(), tmp.data(), w, h, r, true);
      BoxPass(tmp.data(), plane.data(), w, h, r, false);
    }
  }
  std::uint8_t* dst = out.Bgra->data();
  for (std::size_t i = 0; i < n * 4; ++i) dst[i] = static_cast<std::uint8_t>(std::clamp(plane[i] + 0.5f, 0.0f, 255.0f));
  // Premultiplied colour may not exceed alpha after rounding.
  std::uint8_t* d = out.Bgra->data();
  for (std::size_t i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c) d[i * 4 + c] = std::min(d[i * 4 + c], d[i * 4 + 3]);
  return out;
}

void HueRotationMatrix(double degrees, float (&m)[20]) {
  double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
  // Rows of the colour transform, r' = a00 r + a01 g + a02 b and so on.
  double t[3][3] = {{0.213 + c * 0.787 - s * 0.213, 0.715 - c * 0.715 - s * 0.715, 0.072 - c * 0.072 + s * 0.928},
                    {0.213 - c * 0.213 + s * 0.143, 0.715 + c * 0.285 + s * 0.140, 0.072 - c * 0.072 - s * 0.283},
                    {0.213 - c * 0.213 - s * 0.787, 0.715 - c * 0.715 + s * 0.715, 0.072 + c * 0.928 + s * 0.072}};
  std::fill(std::begin(m), std::end(m), 0.0f);
  for (int out = 0; out < 3; ++out)
    for (int in = 0; in < 3; ++in) m[in * 4 + out] = static_cast<float>(t[out][in]);
  m[3 * 4 + 3] = 1;
}

Pixels ColourMatrix(const Pixels& in, const float (&m)[20], bool clamp) {
  Pixels out = Copy(in);
  if (Empty(in)) return out;
  std::uint8_t* d = out.Bgra->data();
  std::size_t n = static_cast<std::size_t>(in.Width) * in.Height;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = d + i * 4;
    double a = p[3] / 255.0;
    double rgba[4] = {a > 0 ? p[2] / 255.0 / a : 0, a > 0 ? p[1] / 255.0 / a : 0, a > 0 ? p[0] / 255.0 / a : 0, a};
    double o[4];
    for (int j = 0; j < 4; ++j) {
      o[j] = m[16 + j];
      for (int k = 0; k < 4; ++k) o[j] += rgba[k] * m[k * 4 + j];
      if (clamp) o[j] = std::clamp(o[j], 0.0, 1.0);
    }
    double oa = std::clamp(o[3], 0.0, 1.0);
    p[3] = Byte(oa * 255);
    p[2] = Byte(std::clamp(o[0], 0.0, 1.0) * oa * 255);
    p[1] = Byte(std::clamp(o[1], 0.0, 1.0) * oa * 255);
    p[0] = Byte(std::clamp(o[2], 0.0, 1.0) * oa * 255);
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

Pixels GammaTransfer(const Pixels& in, const float (&amplitude)[3], const float (&exponent)[3],
                     const float (&offset)[3]) {
  Pixels out = Copy(in);
  if (Empty(in)) return out;
  std::uint8_t* d = out.Bgra->data();
  std::size_t n = static_cast<std::size_t>(in.Width) * in.Height;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = d + i * 4;
    double a = p[3] / 255.0;
    if (a <= 0) continue;
    for (int ch = 0; ch < 3; ++ch) {  // red, green, blue live at bytes 2, 1, 0
      std::uint8_t& byte = p[2 - ch];
      double v = byte / 255.0 / a;
      v = amplitude[ch] * std::pow(std::clamp(v, 0.0, 1.0), static_cast<double>(exponent[ch])) + offset[ch];
      byte = Byte(std::clamp(v, 0.0, 1.0) * a * 255);
    }
  }
  return out;
}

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

}  // namespace

Pixels RunEffect(const comp::EffectNode& effect, const std::map<std::string, Pixels>& sources,
                 const EffectProperty& property) {
  std::vector<Pixels> inputs;
  for (const auto& s : effect.Sources) {
    if (auto node = std::get_if<comp::EffectRef>(&s)) {
      inputs.push_back(*node ? RunEffect(**node, sources, property) : Pixels{});
    } else {
      auto it = sources.find(std::get<std::string>(s));
      inputs.push_back(it == sources.end() ? Pixels{} : it->second);
    }
  }
  // The description's values, overridden by the brush's animatable ones.
  std::vector<comp::EffectValue> props = effect.Properties;
  if (property) {
    for (const auto& [name, mapping] : effect.Mapping) {
      comp::Value v = property(effect.Name + "." + name);
      auto d = std::get_if<double>(&v);
      if (!d) continue;
      auto [index, kind] = mapping;
      if (index < 0 || static_cast<std::size_t>(index) >= props.size()) continue;
      if (kind == comp::EffectMapping::Direct) {
        props[static_cast<std::size_t>(index)] = static_cast<float>(*d);
      } else if (auto vec = std::get_if<std::vector<float>>(&props[static_cast<std::size_t>(index)])) {
        std::size_t at = static_cast<std::size_t>(kind) - static_cast<std::size_t>(comp::EffectMapping::VectorX);
        if (at < vec->size()) (*vec)[at] = static_cast<float>(*d);
      }
    }
  }
  auto prop = [&](std::size_t i, float fallback) { return i < props.size() ? AsFloat(props[i], fallback) : fallback; };
  auto vec = [&](std::size_t i) -> std::vector<float> {
    if (i < props.size())
      if (auto v = std::get_if<std::vector<float>>(&props[i])) return *v;
    return {};
  };
  const Pixels in = inputs.empty() ? Pixels{} : inputs[0];
  switch (effect.Type) {
    case comp::EffectType::HueRotation: {
      float m[20];
      HueRotationMatrix(prop(0, 0), m);
      return ColourMatrix(in, m);
    }
    case comp::EffectType::ColorMatrix: {
      float m[20] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0};
      auto v = vec(0);
      for (std::size_t i = 0; i < 20 && i < v.size(); ++i) m[i] = v[i];
      return ColourMatrix(in, m);
    }
    case comp::EffectType::ArithmeticComposite: {
      float c[4] = {0, 1, 0, 0};
      auto v = vec(0);
      for (std::size_t i = 0; i < 4 && i < v.size(); ++i) c[i] = v[i];
      return Arithmetic(in, inputs.size() > 1 ? inputs[1] : Pixels{}, c);
    }
    case comp::EffectType::GammaTransfer: {
      float amp[3], ex[3], off[3];
      for (std::size_t ch = 0; ch < 3; ++ch) {
        amp[ch] = prop(ch * 4, 1);
        ex[ch] = prop(ch * 4 + 1, 1);
        off[ch] = prop(ch * 4 + 2, 0);
        if (ch * 4 + 3 < props.size())
          if (auto off3 = std::get_if<bool>(&props[ch * 4 + 3]); off3 && *off3) {
            amp[ch] = 1;
            ex[ch] = 1;
            off[ch] = 0;
          }
      }
      return GammaTransfer(in, amp, ex, off);
    }
    case comp::EffectType::GaussianBlur: return GaussianBlur(in, prop(0, 1));
    case comp::EffectType::DisplacementMap:
      return Displace(in, inputs.size() > 1 ? inputs[1] : Pixels{}, prop(0, 0));
  }
  return in;
}

}  // namespace oskel::rig::gfx
