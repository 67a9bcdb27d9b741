/*
 * Builds in memory the signed texts and packed archives that tests of the store can feed to its
 * readers. A pack grows in steps: aaArchive lays a map of paths and bytes out as one entry stream,
 * a pbz writer cuts that stream into packed blocks, manifestPayload records sizes and digests, and
 * TestSigner signs the payload. The manifest digests whatever archive bytes it is given, so the
 * archive has to be final first. The low-level writers do not check their arguments, which lets a
 * test spell out broken input by hand.
 */
#pragma once
// Test helpers of the shop's store: a signer standing in for the shop's key,
// a writer of Apple Archive entries and pbz containers, and small packs.

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/json.h"
#include "shop/archive/lzfse_encoder_test_support.h"
#include "shop/store/pack_manifest.h"
#include "shop/store/signed_text.h"

namespace oskel::shop::testing {

// Two digits make one byte, so "0aff" gives the bytes 10 and 255. A single digit left at the end
// is dropped, and a pair such as "zz" makes std::stoi throw.
inline std::string fromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

inline std::string toHex(std::string_view bytes) {
  return base::hexLower(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// Signs with a fixed Ed25519 seed through the library.
class TestSigner {
 public:
  // The seed must hold at least 32 bytes, since exactly 32 are read from it. Signers made with the
  // default seed all hold the same key.
  explicit TestSigner(std::string_view seed = std::string(32, '\x07')) {
    key_ = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(seed.data()), 32);
    if (key_ == nullptr) throw std::runtime_error("test key");
  }
  ~TestSigner() { EVP_PKEY_free(key_); }
  // The signer owns key_ and frees it in its destructor, so a copy would free the same key twice.
  TestSigner(const TestSigner&) = delete;
  TestSigner& operator=(const TestSigner&) = delete;

  std::string PublicKey() const {
    std::string out(32, '\0');
    std::size_t n = 32;
    EVP_PKEY_get_raw_public_key(key_, reinterpret_cast<unsigned char*>(out.data()), &n);
    return out;
  }
  std::string PublicHex() const { return toHex(PublicKey()); }
  std::string Sign(std::string_view message) const {
    std::string out(64, '\0');
    // On entry n is the room in the buffer, on return the number of bytes written. Ed25519 does
    // its own hashing, so no digest is named and the whole message goes in with one call.
    std::size_t n = 64;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(out.data()), &n,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(context);
    return out;
  }
  // "tag.payload.signature" over the payload's unpadded base64url.
  std::string SignText(std::string_view tag, std::string_view payload) const {
    // The signature covers the tag, the dot and the encoded payload, not the raw payload.
    // VerifySignedText checks the same span.
    std::string signedPart = std::string(tag) + "." + Base64Url::Encode(payload);
    return signedPart + "." + Base64Url::Encode(Sign(signedPart));
  }
  ShopTrust Trust() const {
    ShopTrust trust;
    std::array<std::uint8_t, 32> key{};
    std::string bytes = PublicKey();
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(bytes[i]);
    trust.Key = key;
    trust.Production = false;
    return trust;
  }

 private:
  EVP_PKEY* key_ = nullptr;
};

// Writes the n lowest bytes, low byte first: le(0x1234, 2) is 0x34 0x12. Higher bits are dropped
// without notice, and n must not exceed 8, the bytes in the value.
inline std::string le(std::uint64_t v, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// The same bytes with the high one first: be(0x1234, 2) is 0x12 0x34. The pbz container takes this
// order, the entry headers take le.
inline std::string be(std::uint64_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// One Apple Archive entry header, built field by field.
class AaHeader {
 public:
  AaHeader& Typ(char type) { return Field("TYP1" + std::string(1, type)); }
  AaHeader& Pat(std::string_view path) {
    return Field("PATP" + le(path.size(), 2) + std::string(path));
  }
  AaHeader& Lnk(std::string_view target) {
    return Field("LNKP" + le(target.size(), 2) + std::string(target));
  }
  // Only the size goes into the header; the data itself has to follow the finished header, as
  // aaFile appends it.
  AaHeader& Dat(std::uint64_t size, char type = 'B') { return Blob("DAT", size, type); }
  AaHeader& Blob(std::string_view key, std::uint64_t size, char type = 'B') {
    // The type letter sets the width of the size: two bytes for A, four for B, eight for anything
    // else.
    int n = type == 'A' ? 2 : type == 'B' ? 4 : 8;
    return Field(std::string(key) + type + le(size, n));
  }
  AaHeader& Field(std::string_view raw) {
    fields_ += raw;
    return *this;
  }
  // The length counts the whole header: four bytes of "AA01", two for the length itself, then the
  // fields. A folder named "a" has 5 bytes of type and 7 of path, so its length is 18.
  std::string Bytes() const { return "AA01" + le(6 + fields_.size(), 2) + fields_; }

 private:
  std::string fields_;
};

inline std::string aaFile(std::string_view path, std::string_view data) {
  return AaHeader().Typ('F').Pat(path).Dat(data.size()).Bytes() + std::string(data);
}
inline std::string aaFolder(std::string_view path) {
  return AaHeader().Typ('D').Pat(path).Bytes();
}

inline std::string rawDeflate(std::string_view data, int level = 6) {
  z_stream z{};
  // Negative window bits ask zlib for a bare DEFLATE stream, without the zlib header and checksum.
  deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // With room for the worst case, the single deflate call below can finish the stream; the string
  // is then cut to what was written.
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// U is the block's size once unpacked and Payload its bytes as stored. pbz writes both as given,
// so a test can make them disagree.
struct PbzBlock {
  std::uint64_t U = 0;
  std::string Payload;
};

inline std::string pbz(char compression, std::uint64_t blockSize,
                       const std::vector<PbzBlock>& blocks) {
  std::string out = "pbz" + std::string(1, compression) + be(blockSize, 8);
  for (const PbzBlock& b : blocks) out += be(b.U, 8) + be(b.Payload.size(), 8) + b.Payload;
  return out;
}

// The stream cut into blocks of `blockSize`, each raw DEFLATE (or stored when
// that is not smaller).
inline std::string pbzDeflate(std::string_view stream, std::uint64_t blockSize) {
  std::vector<PbzBlock> blocks;
  // The last block may be short: 10 bytes in blocks of 4 give 4, 4 and 2. An empty stream gives no
  // blocks, and blockSize must not be zero or the loop would not advance.
  for (std::size_t at = 0; at < stream.size(); at += blockSize) {
    std::string_view part = stream.substr(at, blockSize);
    std::string packed = rawDeflate(part);
    blocks.push_back(
        PbzBlock{part.size(), packed.size() < part.size() ? packed : std::string(part)});
  }
  return pbz('z', blockSize, blocks);
}

// The stream cut into LZFSE blocks of `blockSize` ("bvx2" blocks).
inline std::string pbzLzfse(std::string_view stream, std::uint64_t blockSize,
                            BlockKind kind = BlockKind::v2) {
  std::vector<PbzBlock> blocks;
  for (std::size_t at = 0; at < stream.size(); at += blockSize) {
    std::string_view part = stream.substr(at, blockSize);
    // Unlike pbzDeflate, this keeps the encoded form even when it is larger than the part.
    Bytes packed = encode(bytesOf(part), kind);
    blocks.push_back(PbzBlock{part.size(), std::string(packed.begin(), packed.end())});
  }
  return pbz('e', blockSize, blocks);
}

// One LZFSE block of the stream with the last bytes of its encoding cut off
// (its sizes written to match the cut payload).
inline std::string pbzLzfseCut(std::string_view stream, std::size_t cut = 6) {
  Bytes packed = encode(bytesOf(stream), BlockKind::v2);
  // The block still states the full unpacked size, so only the encoding falls short. cut must not
  // exceed the encoded length.
  std::string payload(packed.begin(), packed.end() - static_cast<std::ptrdiff_t>(cut));
  return pbz('e', 1 << 20, {PbzBlock{stream.size(), payload}});
}

using Files = std::map<std::string, std::string>;

// The manifest payload for these files and archive bytes.
inline std::string manifestPayload(const std::string& id, std::int64_t version, const Files& files,
                                   std::string_view archive, std::int64_t characters = 1) {
  // Starting from an explicit array keeps "files" an empty list, not null, when there are no
  // files. The map hands the paths over in sorted order.
  base::Json list = base::Json::array();
  for (const auto& [path, bytes] : files)
    list.push_back({{"path", path}, {"size", bytes.size()}, {"sha256", base::sha256Hex(bytes)}});
  base::Json doc = {{"v", 1},
                    {"pack", id},
                    {"version", version},
                    {"archive", {{"size", archive.size()}, {"sha256", base::sha256Hex(archive)}}},
                    {"files", list},
                    {"characters", characters}};
  return doc.dump();
}

// A raw archive of the files, a root entry first, folders before their files.
inline std::string aaArchive(const Files& files) {
  std::string out = aaFolder(".");
  std::set<std::string> folders;
  for (const auto& [path, bytes] : files) {
    // Visits each parent folder from the top down: "a/b/c.txt" gives "a", then "a/b". The set
    // keeps a folder shared by several files from being written twice.
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      if (folders.insert(path.substr(0, slash)).second) out += aaFolder(path.substr(0, slash));
    }
    out += aaFile(path, bytes);
  }
  return out;
}

}  // namespace oskel::shop::testing
