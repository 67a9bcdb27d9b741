/*
 * Feeds the parts byte by byte into two running 64-bit words and stores the words as JSON numbers.
 */
#include "engine/core/tokens/token_claim_hash.h"

#include "base/json_codec.h"

namespace oskel::engine {

namespace {
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
constexpr unsigned char kPartSeparator = 0x1F;
}  // namespace

void TokenClaimHash::add(std::string_view part) {
  auto step = [this](unsigned char b) {
    lo = (lo ^ b) * kFnvPrime;
    // Uses the lo just updated, so swapping the two lines would change every hash. lo never reads
    // hi.
    hi = (hi + b) * kGolden + lo;
  };
  for (char c : part) step(static_cast<unsigned char>(c));
  // Follows the last part too, so even an empty part changes the hash.
  step(kPartSeparator);
}

TokenClaimHash::TokenClaimHash(std::span<const std::string_view> parts) {
  for (auto p : parts) add(p);
}

TokenClaimHash::TokenClaimHash(std::span<const std::string> parts) {
  for (const auto& p : parts) add(p);
}

base::Json toJson(const TokenClaimHash& v) {
  return base::JsonObjectWriter().field("lo", v.lo).field("hi", v.hi).take();
}

void fromJson(const base::Json& j, TokenClaimHash& out) {
  base::JsonObjectReader r(j, "a claim hash");
  r.required("lo", out.lo);
  r.required("hi", out.hi);
}

}  // namespace oskel::engine
