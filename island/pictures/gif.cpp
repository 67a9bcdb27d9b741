/*
 * Encodes pictures as a looping GIF with one colour table shared by the whole animation. Encode
 * has MedianCut choose up to 256 colours from the pixels of all frames, and Lookup turns them into
 * a table from reduced colour to palette index, so that each pixel afterwards costs one read. Lzw
 * then packs each frame's indices. Counting, table and pixels all go through the same 15-bit key,
 * so a change to Key or Channel has to be made in both.
 */
#include "island/pictures/gif.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "base/file_io.h"
#include "base/per_thread.h"

namespace oskel::island::Gif {

namespace {

constexpr int kKeys = 1 << 15;

// Undoes the packing of Key. Red 200, green 100, blue 50 keep their top five bits as 25, 12 and 6,
// giving the key 25 * 1024 + 12 * 32 + 6 = 25990; channel 0 of that is 25 again.
int Channel(int key, int c) {
  return (key >> (10 - 5 * c)) & 31;
}  // 0 red, 1 green, 2 blue

std::size_t PixelCount(const Pixels& p) {
  return static_cast<std::size_t>(p.Width) * static_cast<std::size_t>(p.Height);
}

// The first picture sets the size, and that many pixels are read from each of the others, so a
// smaller one would be read past its end. The limit of 65,535 is what the two-byte size fields can
// hold.
void Require(const std::vector<Pixels>& frames) {
  if (frames.empty()) throw std::invalid_argument("a GIF needs at least one picture");
  const Pixels& first = frames.front();
  if (first.Width <= 0 || first.Height <= 0)
    throw std::invalid_argument("a GIF picture needs at least one pixel");
  if (first.Width > 65535 || first.Height > 65535)
    throw std::invalid_argument("a GIF picture is at most 65,535 pixels a side");
  std::size_t need = PixelCount(first);
  for (const Pixels& f : frames)
    if (!Whole(f) || PixelCount(f) < need || f.Width < 0 || f.Height < 0)
      throw std::invalid_argument("a picture of the animation is smaller than the first");
}

int Key(const std::uint8_t* bgra) {
  return (bgra[2] >> 3) << 10 | (bgra[1] >> 3) << 5 | (bgra[0] >> 3);
}

// A reduced colour and the number of pixels that have it. A box holds entries with different keys
// and ends up as one palette colour.
struct Entry {
  int Key;
  std::int64_t Count;
};
using Box = std::vector<Entry>;

}  // namespace

// Starts with one box of all colours met and splits boxes until there are `size` of them or none
// can be split. Fewer distinct colours than that give a shorter palette, and no pictures give an
// empty one.
std::vector<Rgb> MedianCut(const std::vector<Pixels>& frames, int size) {
  if (!frames.empty()) Require(frames);
  std::vector<std::int64_t> counts(kKeys, 0);
  Box all;  // keys in the order they were first met
  std::size_t need = frames.empty() ? 0 : PixelCount(frames.front());
  for (const Pixels& f : frames) {
    const std::uint8_t* p = need ? f.Bgra->data() : nullptr;
    for (std::size_t i = 0; i < need; ++i, p += 4) {
      int k = Key(p);
      // The zero is a placeholder: the final counts are filled in once all frames have been read.
      if (counts[k]++ == 0) all.push_back({k, 0});
    }
  }
  for (Entry& e : all) e.Count = counts[e.Key];

  std::vector<Box> boxes;
  if (!all.empty()) boxes.push_back(std::move(all));
  while (static_cast<int>(boxes.size()) < size) {
    int picked = -1;
    std::int64_t best = -1;
    for (int b = 0; b < static_cast<int>(boxes.size()); ++b) {
      const Box& box = boxes[b];
      // A single colour cannot be split further.
      if (box.size() < 2) continue;
      int range = 0;
      std::int64_t total = 0;
      for (int c = 0; c < 3; ++c) {
        int lo = 31, hi = 0;
        for (const Entry& e : box)
          lo = std::min(lo, Channel(e.Key, c)), hi = std::max(hi, Channel(e.Key, c));
        range = std::max(range, hi - lo);
      }
      for (const Entry& e : box) total += e.Count;
      // Pixels times widest channel range: 100 pixels spread over 10 levels (1000) go before 900
      // pixels spread over 1 (900). A tie goes to the earlier box.
      std::int64_t weight = total * range;
      if (weight > best) best = weight, picked = b;
    }
    if (picked < 0) break;
    // Moved out first, as erase shifts the later boxes into its place.
    Box box = std::move(boxes[picked]);
    boxes.erase(boxes.begin() + picked);
    int axis = 0, spread = -1;
    for (int c = 0; c < 3; ++c) {
      int lo = 31, hi = 0;
      for (const Entry& e : box)
        lo = std::min(lo, Channel(e.Key, c)), hi = std::max(hi, Channel(e.Key, c));
      // Strictly greater, so equal spreads prefer red, then green.
      if (hi - lo > spread) spread = hi - lo, axis = c;
    }
    // Stable, so colours level on this channel keep their order and the same pictures give the
    // same palette.
    std::stable_sort(box.begin(), box.end(), [axis](const Entry& a, const Entry& b) {
      return Channel(a.Key, axis) < Channel(b.Key, axis);
    });
    std::int64_t total = 0;
    for (const Entry& e : box) total += e.Count;
    // Split where the running count reaches half. Reached only at the last
    // entry, that entry stands alone: a colour most pixels share keeps its
    // own entry instead of being averaged with lighter or darker ones.
    std::int64_t half = total / 2, sum = 0;
    // The loop stops before the last entry, so neither part can be empty. Counts 1, 1, 8 have half
    // = 5, not reached by 1 + 1, so the 8 stands alone; counts 8, 1, 1 split after the first.
    std::size_t split = box.size() - 1;
    for (std::size_t i = 0; i + 1 < box.size(); ++i) {
      sum += box[i].Count;
      if (sum >= half) {
        split = i + 1;
        break;
      }
    }
    boxes.emplace_back(box.begin(), box.begin() + static_cast<std::ptrdiff_t>(split));
    boxes.emplace_back(box.begin() + static_cast<std::ptrdiff_t>(split), box.end());
  }

  std::vector<Rgb> palette;
  for (const Box& box : boxes) {
    double sums[3] = {0, 0, 0}, total = 0;
    for (const Entry& e : box) {
      // Widens 0..31 to 0..255 and weights by pixels, so a common colour pulls the mean towards
      // itself.
      for (int c = 0; c < 3; ++c)
        sums[c] += Channel(e.Key, c) * 255.0 / 31.0 * static_cast<double>(e.Count);
      total += static_cast<double>(e.Count);
    }
    auto mean = [&](int c) {
      return static_cast<std::uint8_t>(std::clamp(std::nearbyint(sums[c] / total), 0.0, 255.0));
    };
    palette.push_back({mean(0), mean(1), mean(2)});
  }
  return palette;
}

// The nearest palette entry for each of the 32,768 keys. An empty palette leaves the table at 0.
std::vector<std::uint8_t> Lookup(const std::vector<Rgb>& palette) {
  std::vector<std::uint8_t> table(kKeys, 0);
  for (int k = 0; k < kKeys; ++k) {
    int r = Channel(k, 0) * 255 / 31, g = Channel(k, 1) * 255 / 31, b = Channel(k, 2) * 255 / 31;
    int best = 0, bestDistance = -1;
    for (int i = 0; i < static_cast<int>(palette.size()); ++i) {
      int dr = palette[i].R - r, dg = palette[i].G - g, db = palette[i].B - b;
      // A squared distance in which green counts most and blue least. On a tie the lower index
      // stays.
      int d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
      if (bestDistance < 0 || d < bestDistance) bestDistance = d, best = i;
    }
    table[k] = static_cast<std::uint8_t>(best);
  }
  return table;
}

namespace {

// Packs codes of changing width into bytes, lowest bits first, as GIF expects.
class CodeWriter {
 public:
  explicit CodeWriter(std::string& out) : out_(out) {}
  void Emit(int code, int size) {
    // Fewer than 8 bits are left over from the last call and a code has at most 12, so 32 bits are
    // enough. The code 256 in 9 bits writes one zero byte and leaves a single 1 bit pending.
    bits_ |= static_cast<std::uint32_t>(code) << pending_;
    pending_ += size;
    while (pending_ >= 8) {
      out_.push_back(static_cast<char>(bits_ & 0xFF));
      bits_ >>= 8;
      pending_ -= 8;
    }
  }
  void Flush() {
    if (pending_ > 0) out_.push_back(static_cast<char>(bits_ & 0xFF));
    bits_ = 0;
    pending_ = 0;
  }

 private:
  std::string& out_;
  std::uint32_t bits_ = 0;
  int pending_ = 0;
};

}  // namespace

// Appends one picture's compressed data: the starting code width, blocks with their lengths, and a
// closing zero. With no indices just the width and the zero are written.
void Lzw(std::string& writer, const std::vector<std::uint8_t>& indices) {
  constexpr int kClear = 256, kEnd = 257, kFirst = 258, kLimit = 4096;
  std::string codes;
  CodeWriter w(codes);
  if (!indices.empty()) {
    // The dictionary: (prefix << 8 | byte) → code, 0 for none (no code is 0
    // as a new entry's code is at least 258). Kept per thread and left
    // empty after each use: its 2 MB would otherwise be cleared per picture.
    auto& dictionary = base::PerThread<struct GifDictionary, std::vector<std::uint16_t>>(
        [] { return std::vector<std::uint16_t>(static_cast<std::size_t>(kLimit) << 8, 0); });
    // Entries to clear on a reset.
    auto& used = base::PerThread<struct GifDictionaryUsed, std::vector<std::uint32_t>>();
    used.reserve(kLimit);
    int size = 9, next = kFirst;
    w.Emit(kClear, size);
    int prefix = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
      int b = indices[i];
      // A prefix is below 4096 and a byte below 256, so the key stays inside the table of 4096 *
      // 256 entries.
      std::uint32_t key = static_cast<std::uint32_t>(prefix) << 8 | static_cast<std::uint32_t>(b);
      // The run is already known: keep extending it and write nothing yet.
      if (int code = dictionary[key]) {
        prefix = code;
        continue;
      }
      w.Emit(prefix, size);
      if (next < kLimit) {
        dictionary[key] = static_cast<std::uint16_t>(next);
        used.push_back(key);
        ++next;
        // The width grows one entry late because a decoder builds its dictionary one entry behind.
        // Once entry 512 is given out, next is 513 and the codes that follow take 10 bits.
        if (next > (1 << size) && size < 12) ++size;
      }
      // With code 4095 given out, 12 bits are used up. The clear code still goes out at the old
      // width; after it both sides start again at 9 bits.
      if (next >= kLimit) {
        w.Emit(kClear, size);
        for (std::uint32_t k : used) dictionary[k] = 0;
        used.clear();
        size = 9;
        next = kFirst;
      }
      prefix = b;
    }
    w.Emit(prefix, size);
    w.Emit(kEnd, size);
    w.Flush();
    // Clears just the entries in use, so the next picture on this thread finds an empty
    // dictionary.
    for (std::uint32_t k : used) dictionary[k] = 0;
    used.clear();
  }
  // Eight bits per index; codes start one bit wider, which is the 9 above.
  writer.push_back(8);
  // A length has to fit one byte: 600 bytes go out as 255, 255 and 90.
  for (std::size_t at = 0; at < codes.size(); at += 255) {
    std::size_t n = std::min<std::size_t>(255, codes.size() - at);
    writer.push_back(static_cast<char>(n));
    writer.append(codes, at, n);
  }
  writer.push_back(0);
}

// Delays in hundredths of a second, each the difference of rounded running totals so that rounding
// errors do not add up. At 30 frames a second the totals 3.33, 6.67 and 10 give 3, 4, 3.
std::vector<int> Delays(int count, double framesPerSecond) {
  std::vector<int> delays;
  double total = 0;
  long long previous = 0;
  for (int i = 0; i < count; ++i) {
    total += 100.0 / framesPerSecond;
    auto rounded = static_cast<long long>(std::nearbyint(total));
    delays.push_back(static_cast<int>(std::clamp<long long>(rounded - previous, 0, 65535)));
    previous = rounded;
  }
  return delays;
}

namespace {

// Low byte first: 880 becomes 0x70, 0x03.
void Little(std::string& out, int value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

}  // namespace

std::string Encode(const std::vector<Pixels>& frames, double framesPerSecond) {
  Require(frames);
  // Written as a negated comparison so that NaN is refused too.
  if (!(framesPerSecond > 0) || !std::isfinite(framesPerSecond))
    throw std::invalid_argument("a GIF needs a frame rate above 0");
  const int width = frames.front().Width, height = frames.front().Height;
  std::vector<Rgb> palette = MedianCut(frames, 256);
  std::vector<std::uint8_t> table = Lookup(palette);

  std::string out = "GIF89a";
  Little(out, width);
  Little(out, height);
  // Announces a global table of 256 colours, so the loop below has to write all 256, filling up
  // with default ones when the palette is shorter.
  out.push_back(static_cast<char>(0xF7));
  out.push_back(0);
  out.push_back(0);
  for (int i = 0; i < 256; ++i) {
    Rgb c = i < static_cast<int>(palette.size()) ? palette[i] : Rgb{};
    out.push_back(static_cast<char>(c.R));
    out.push_back(static_cast<char>(c.G));
    out.push_back(static_cast<char>(c.B));
  }
  out.append(
      "\x21\xFF\x0B"
      "NETSCAPE2.0"
      "\x03\x01",
      16);
  // A repeat count of 0 means loop forever.
  Little(out, 0);
  out.push_back(0);

  std::vector<int> delays = Delays(static_cast<int>(frames.size()), framesPerSecond);
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * height);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    // Each frame covers the whole canvas, so it is left in place and simply drawn over by the
    // next.
    out.append("\x21\xF9\x04\x04", 4);
    Little(out, delays[f]);
    out.push_back(0);
    out.push_back(0);
    out.push_back(0x2C);
    Little(out, 0);
    Little(out, 0);
    Little(out, width);
    Little(out, height);
    out.push_back(0);
    const std::uint8_t* p = frames[f].Bgra->data();
    // Alpha is not looked at: Key uses blue, green and red only.
    for (std::size_t i = 0; i < indices.size(); ++i, p += 4)
      indices[i] = table[static_cast<std::size_t>(Key(p))];
    Lzw(out, indices);
  }
  out.push_back(0x3B);
  return out;
}

void Write(const std::string& path, const std::vector<Pixels>& frames, double framesPerSecond) {
  // Encoded in full before the file is touched, so a picture that is refused leaves an earlier
  // file at this path as it was.
  std::string bytes = Encode(frames, framesPerSecond);
  if (auto written = base::writeFileAtomically(path, bytes); !written)
    throw std::runtime_error(written.error().message);
}

}  // namespace oskel::island::Gif
