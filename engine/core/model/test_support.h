#pragma once
// Round-trip helpers for record tests.

#include <gtest/gtest.h>

#include "base/json_codec.h"

namespace oskel::engine::testing {

inline std::string compact(const base::Json& j) {
  auto text = base::writeJson(j, base::JsonWriteOptions::compactSorted());
  return text.ok() ? *text : "<" + text.error().message + ">";
}

// Writes `value`, reads it back and expects equality; returns the sorted JSON text.
template <class T>
std::string roundTrip(const T& value) {
  auto text = base::encodeJson(value, base::JsonWriteOptions::compactSorted());
  EXPECT_TRUE(text.ok()) << (text.ok() ? "" : text.error().message);
  if (!text.ok()) return {};
  auto back = base::decodeJson<T>(*text);
  EXPECT_TRUE(back.ok()) << *text << " -> " << (back.ok() ? "" : back.error().message);
  if (back.ok()) {
    EXPECT_TRUE(*back == value) << *text;
  }
  return *text;
}

// Expects `json` not to read as a T.
template <class T>
void expectReadError(std::string_view json) {
  auto r = base::decodeJson<T>(json);
  EXPECT_FALSE(r.ok()) << json << " read without error";
}

}  // namespace oskel::engine::testing
