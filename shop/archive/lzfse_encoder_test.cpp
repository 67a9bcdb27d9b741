// The test encoder's streams, decoded by ours and by an independent decoder
// (7-Zip reads LZFSE chunks inside DMG images). A wrong table or bit order
// survives a round trip through our own decoder alone, not the comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/base64.h"
#include "base/scratch_folder.h"
#include "base/test_platform.h"
#include "shop/archive/lzfse_test_support.h"

namespace oskel::shop::testing {
namespace {

void putBig32(Bytes& out, std::uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void putBig64(Bytes& out, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A minimal UDIF image: the stream as the data fork, one "mish" block table
// with one LZFSE chunk (type 0x80000007) over `sectors` sectors of 512 bytes,
// the property list naming it, and the "koly" trailer.
Bytes dmgOf(const Bytes& stream, std::uint64_t sectors) {
  Bytes mish;
  mish.insert(mish.end(), {'m', 'i', 's', 'h'});
  putBig32(mish, 1);        // version
  putBig64(mish, 0);        // first sector
  putBig64(mish, sectors);  // sector count
  putBig64(mish, 0);        // data offset
  putBig32(mish, 0);        // buffers needed
  putBig32(mish, 0);        // block descriptors
  mish.insert(mish.end(), 24, 0);
  putBig32(mish, 0);  // checksum type: none
  putBig32(mish, 0);
  mish.insert(mish.end(), 128, 0);
  putBig32(mish, 2);  // chunks
  putBig32(mish, 0x80000007);
  putBig32(mish, 0);
  putBig64(mish, 0);
  putBig64(mish, sectors);
  putBig64(mish, 0);
  putBig64(mish, stream.size());
  putBig32(mish, 0xFFFFFFFF);  // the end
  putBig32(mish, 0);
  putBig64(mish, sectors);
  putBig64(mish, 0);
  putBig64(mish, stream.size());
  putBig64(mish, 0);

  const std::string plist =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist "
      "version=\"1.0\">\n<dict>\n<key>resource-fork</key>\n<dict>\n<key>blkx</"
      "key>\n<array>\n<dict>\n"
      "<key>Attributes</key><string>0x0050</string>\n"
      "<key>CFName</key><string>whole disk</string>\n"
      "<key>Data</key><data>" +
      base::encodeBase64(
          std::string_view(reinterpret_cast<const char*>(mish.data()), mish.size())) +
      "</data>\n"
      "<key>ID</key><string>0</string>\n"
      "<key>Name</key><string>whole disk</string>\n"
      "</dict>\n</array>\n</dict>\n</dict>\n</plist>\n";

  Bytes out = stream;
  out.insert(out.end(), plist.begin(), plist.end());
  Bytes koly;
  koly.insert(koly.end(), {'k', 'o', 'l', 'y'});
  putBig32(koly, 4);    // version
  putBig32(koly, 512);  // header size
  putBig32(koly, 1);    // flags
  putBig64(koly, 0);    // running data fork offset
  putBig64(koly, 0);    // data fork offset
  putBig64(koly, stream.size());
  putBig64(koly, 0);  // resource fork
  putBig64(koly, 0);
  putBig32(koly, 1);  // segment number
  putBig32(koly, 1);  // segment count
  koly.insert(koly.end(), 16, 0);
  putBig32(koly, 0);  // data checksum: none
  putBig32(koly, 0);
  koly.insert(koly.end(), 128, 0);
  putBig64(koly, stream.size());  // the property list
  putBig64(koly, plist.size());
  koly.insert(koly.end(), 120, 0);
  putBig32(koly, 0);  // master checksum: none
  putBig32(koly, 0);
  koly.insert(koly.end(), 128, 0);
  putBig32(koly, 1);  // image variant
  putBig64(koly, sectors);
  koly.insert(koly.end(), 12, 0);
  out.insert(out.end(), koly.begin(), koly.end());
  return out;
}

std::string sevenZip() {
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/usr/bin";
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t end = std::min(list.find(':', at), list.size());
    const std::string candidate = list.substr(at, end - at) + "/7zz";
    if (std::filesystem::exists(candidate)) return candidate;
    at = end + 1;
  }
  return "";
}

// 7-Zip's decoding of `stream` (whose output is a whole number of sectors),
// or nothing when it gave no output at all.
std::optional<Bytes> sevenZipDecode(const std::string& program, const Bytes& stream,
                                    std::size_t size) {
  base::testing::ScratchFolder folder("oskel-lzfse-");
  const std::string image = folder / "image.dmg";
  {
    std::ofstream out(image, std::ios::binary);
    const Bytes dmg = dmgOf(stream, size / 512);
    out.write(reinterpret_cast<const char*>(dmg.data()), static_cast<std::streamsize>(dmg.size()));
  }
  base::testing::ChildProcess child({.program = program,
                                     .arguments = {"e", "-so", "-tdmg", image},
                                     .outputFile = folder / "out.bin",
                                     .errorFile = folder / "err.txt"});
  // Its exit code is not the verdict: it reports a data error on stored
  // blocks while it writes the right bytes. The bytes are.
  if (!child.waitForExit(300)) return std::nullopt;
  return readFile(folder / "out.bin");
}

// Random, text and runs, from nothing up.
struct Input {
  std::string name;
  Bytes data;
};

std::vector<Input> inputs() {
  std::vector<Input> out;
  out.push_back({"empty", {}});
  out.push_back({"one-byte", bytesOf("A")});
  out.push_back({"text-512", textBytes(512, 7)});
  out.push_back({"random-4095", randomBytes(4095, 18)});
  out.push_back({"random-4k", randomBytes(4096, 8)});
  out.push_back({"text-64k", textBytes(65536, 9)});
  out.push_back({"run-100k", Bytes(102400, 'x')});
  Bytes mixed = textBytes(131072, 10);
  const Bytes r = randomBytes(65536, 11);
  mixed.insert(mixed.end(), r.begin(), r.end());
  mixed.insert(mixed.end(), 32768, 0);
  const Bytes c = counterBytes(16384);
  mixed.insert(mixed.end(), c.begin(), c.end());
  const Bytes d = dnaBytes(65536, 12);
  mixed.insert(mixed.end(), d.begin(), d.end());
  out.push_back({"mixed-320k", mixed});
  out.push_back({"text-1m", textBytes(1 << 20, 13)});
  return out;
}

const char* kindName(BlockKind kind) {
  return kind == BlockKind::stored ? "bvx-" : kind == BlockKind::lzvn ? "bvxn" : "bvx2";
}

TEST(LzfseEncoder, RoundTripsThroughOursAndSevenZip) {
  const std::string program = sevenZip();
  for (const auto& input : inputs()) {
    for (const auto kind : {BlockKind::stored, BlockKind::lzvn, BlockKind::v2}) {
      // 7-Zip writes only the first of several stored blocks right, so a
      // stored stream is one block.
      const auto encoded = [&](const Bytes& data) {
        return encode(data, kind, kind == BlockKind::stored ? data.size() : 65536);
      };
      const Bytes stream = encoded(input.data);
      ASSERT_EQ(Lzfse::Decode(stream, input.data.size()), input.data)
          << input.name << " " << kindName(kind);
      if (program.empty()) continue;
      // The image holds whole sectors: the input padded with zeros.
      Bytes padded = input.data;
      padded.resize((padded.size() + 511) / 512 * 512, 0);
      const Bytes paddedStream = padded.size() == input.data.size() ? stream : encoded(padded);
      ASSERT_EQ(Lzfse::Decode(paddedStream, padded.size()), padded)
          << input.name << " " << kindName(kind);
      const auto theirs = sevenZipDecode(program, paddedStream, padded.size());
      ASSERT_TRUE(theirs.has_value()) << input.name;
      const auto differ =
          std::mismatch(theirs->begin(), theirs->end(), padded.begin(), padded.end());
      EXPECT_TRUE(*theirs == padded)
          << input.name << " " << kindName(kind) << ": 7zz wrote " << theirs->size()
          << " bytes, first difference at " << (differ.first - theirs->begin());
    }
  }
  if (program.empty())
    GTEST_SKIP() << "7zz (Debian's 7zip package) is not installed: ours alone was checked";
}

// The largest size a caller may ask for, once per block kind that compresses.
TEST(LzfseEncoder, LargestSizeAgreesWithSevenZip) {
  const std::string program = sevenZip();
  Bytes data = textBytes(Lzfse::kMaxDecodedSize / 2, 14);
  const Bytes runs(Lzfse::kMaxDecodedSize / 4, 'r');
  data.insert(data.end(), runs.begin(), runs.end());
  const Bytes noise = randomBytes(Lzfse::kMaxDecodedSize / 4, 15);
  data.insert(data.end(), noise.begin(), noise.end());
  ASSERT_EQ(data.size(), Lzfse::kMaxDecodedSize);
  const Bytes stream = encode(data, BlockKind::v2);
  ASSERT_TRUE(Lzfse::Decode(stream, data.size()) == data);
  if (program.empty())
    GTEST_SKIP() << "7zz (Debian's 7zip package) is not installed: ours alone was checked";
  const auto theirs = sevenZipDecode(program, stream, data.size());
  ASSERT_TRUE(theirs.has_value());
  EXPECT_TRUE(*theirs == data) << "7zz wrote " << theirs->size() << " bytes";
}

// Every LZVN opcode kind occurs in what the encoder writes for a mixed input.
TEST(LzfseEncoder, LzvnUsesEveryOpcodeKind) {
  Bytes data = textBytes(20000, 16);
  // One byte changed in each period: matches at the same distance after one literal.
  for (int i = 0; i < 40; ++i) {
    const Bytes period = bytesOf("ABCDEFGHIJ");
    data.insert(data.end(), period.begin(), period.end());
    data[data.size() - 7] = static_cast<std::uint8_t>('a' + i % 26);
  }
  const Bytes far = textBytes(3000, 16);  // repeats at distances above 16 KiB
  data.insert(data.end(), far.begin(), far.end());
  const Bytes noise = randomBytes(600, 17);
  data.insert(data.end(), noise.begin(), noise.end());
  data.insert(data.end(), 700, 'q');
  const Bytes payload = lzvnPayload(data, 0, data.size());
  std::set<std::string> kinds;
  for (std::size_t at = 0; at < payload.size();) {
    const std::uint8_t o = payload[at];
    std::size_t length = 1, literals = 0;
    if (o == 0x06) {
      kinds.insert("end");
      break;
    } else if (o == 0x0E || o == 0x16) {
      kinds.insert("nop");
    } else if (o == 0xE0) {
      kinds.insert("large literal");
      length = 2;
      literals = payload[at + 1] + 16u;
    } else if (o > 0xE0 && o < 0xF0) {
      kinds.insert("small literal");
      literals = o & 15u;
    } else if (o == 0xF0) {
      kinds.insert("large match");
      length = 2;
    } else if (o > 0xF0) {
      kinds.insert("small match");
    } else if (o >= 0xA0 && o < 0xC0) {
      kinds.insert("medium distance");
      length = 3;
      literals = (o >> 3) & 3u;
    } else if ((o & 7) == 6) {
      kinds.insert("previous distance");
      literals = o >> 6;
    } else if ((o & 7) == 7) {
      kinds.insert("large distance");
      length = 3;
      literals = o >> 6;
    } else {
      kinds.insert("small distance");
      length = 2;
      literals = o >> 6;
    }
    at += length + literals;
  }
  EXPECT_EQ(kinds,
            (std::set<std::string>{"end", "nop", "large literal", "small literal", "large match",
                                   "small match", "medium distance", "previous distance",
                                   "large distance", "small distance"}));
  Bytes stream;
  appendLzvnBlock(stream, static_cast<std::uint32_t>(data.size()), payload);
  appendEnd(stream);
  EXPECT_EQ(Lzfse::Decode(stream, data.size()), data);
}

}  // namespace
}  // namespace oskel::shop::testing
