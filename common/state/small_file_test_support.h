#pragma once
// Small files at their cap whose documents would keep many times their
// text: what their readers must refuse.

#include <string>

#include "common/state/small_file.h"

namespace oskel::common::testing {

// An object whose member "junk" holds `item` again and again, then
// `members`, the whole at most `SmallFile::kLimit` bytes.
inline std::string PaddedToTheCap(const std::string& item, const std::string& members = "") {
  std::string text = "{\"junk\":[";
  const std::string rest = members.empty() ? "}" : "," + members + "}";
  for (std::string each = item + ","; text.size() + each.size() + rest.size() <= SmallFile::kLimit;)
    text += each;
  text.back() = ']';
  return text + rest;
}

// The words every reader of such a file gives, within its own.
inline std::string KeepsTooMuch() {
  return "the parsed JSON document would keep more than " + std::to_string(SmallFile::kKeptLimit) +
         " bytes";
}

}  // namespace oskel::common::testing
