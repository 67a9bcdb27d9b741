#pragma once
// Signed shop texts: "tag.payload.signature", the payload and signature in
// base64url, the signature Ed25519 over "tag.payload" as received. Nothing of
// the payload is parsed before the signature verified against the trust key.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace oskel::shop {

struct Base64Url {
  // The bytes of a canonical base64url text (padding optional but exact,
  // leftover bits zero), or nothing.
  static std::optional<std::string> Decode(std::string_view text);
  // Unpadded base64url.
  static std::string Encode(std::string_view bytes);
};

struct Ed25519 {
  // RFC 8032 verification without cofactor. The key and S are checked on
  // their bytes before the signature reaches the library: y below p, no
  // sign bit on a key whose x is zero, S below the group order.
  static bool Verify(std::string_view publicKey, std::string_view message,
                     std::string_view signature);
};

struct Hex {
  // Exactly 64 lower-case hexadecimal digits.
  static bool IsSha256(std::string_view text);
  // 64 hexadecimal digits of either case as 32 bytes, or nothing.
  static std::optional<std::string> Key(const std::optional<std::string>& text);
};

// Incremental SHA-256 for files read in pieces.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Add(std::string_view bytes);
  // Lower-case hexadecimal of everything added.
  std::string FinishHex();

 private:
  void* context_;
};

struct ShopTrust {
  std::optional<std::array<std::uint8_t, 32>> Key;
  bool Production = true;
  bool operator==(const ShopTrust&) const = default;

  using Lookup = std::function<std::optional<std::string>(const std::string&)>;
  // The test key of OSKEL_PACKS_TEST_KEY counts only under a state-root
  // override that resolves elsewhere than `defaultStateRoot`, and never in a
  // build with a version; otherwise the built-in key holds.
  static ShopTrust FromEnvironment(const Lookup& lookup, std::string_view builtInKey,
                                   bool versionedBuild, const std::string& defaultStateRoot);
  // Over the process's vetted environment and the build's key setting.
  static ShopTrust FromProcess();
  // The build's key setting (empty unless the build was given one).
  static std::string_view BuiltInKey();
};

// Verifies the envelope; the decoded payload, or nothing.
std::optional<std::string> VerifySignedText(std::string_view text, std::string_view tag,
                                            const ShopTrust& trust);

}  // namespace oskel::shop
