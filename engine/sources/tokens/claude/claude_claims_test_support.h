#pragma once
// Test help for the stored keyed claims: the per-claim records of "packed"
// as the number columns older caches hold, so tests can edit one number.

#include <cstdint>
#include <cstring>

#include "base/base64.h"
#include "base/json.h"

namespace oskel::engine::testing {

// The claims object with "packed" replaced by "hashes", "rows" and
// "timestamps"; read independently of the source's own decoder.
inline base::Json numberColumns(base::Json claims) {
  const std::string bytes = base::decodeBase64(claims.at("packed").get<std::string>()).value();
  claims.erase("packed");
  base::Json hashes = base::Json::array(), rows = base::Json::array(),
             timestamps = base::Json::array();
  std::size_t at = 0;
  const auto fixed = [&] {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes.at(at++))) << (8 * i);
    return v;
  };
  while (at < bytes.size()) {
    hashes.push_back(fixed());
    hashes.push_back(fixed());
    const std::uint64_t bits = fixed();
    double time = 0;
    std::memcpy(&time, &bits, sizeof time);
    timestamps.push_back(time);
    for (int i = 0; i < 6; ++i) {
      std::uint64_t v = 0;
      for (unsigned shift = 0;; shift += 7) {
        const auto byte = static_cast<unsigned char>(bytes.at(at++));
        v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) break;
      }
      rows.push_back(static_cast<std::int64_t>(v));
    }
  }
  claims["hashes"] = hashes;
  claims["rows"] = rows;
  claims["timestamps"] = timestamps;
  return claims;
}

// A stored state, or a cache file's text, with every state's claims as number columns.
inline base::Json withNumberColumns(base::Json state) {
  state["claims"] = numberColumns(state["claims"]);
  return state;
}

inline std::string cacheWithNumberColumns(const std::string& cache) {
  base::Json file = base::Json::parse(cache);
  for (auto& [path, entry] : file["entries"].items())
    entry["state"] = withNumberColumns(entry["state"]);
  return file.dump();
}

}  // namespace oskel::engine::testing
