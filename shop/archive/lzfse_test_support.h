/*
 * Turns test files and decoder results into plain values that tests can compare. Rows of
 * vectors.tsv are paired with their compressed streams once and then kept for the whole run.
 * Decoding a stream gives one string, either a digest or an error message, so good and damaged
 * input can share one expectation table. Error messages can then be checked against the closed
 * list.
 */
#pragma once
// Shared by the LZFSE tests: the known-answer files, decoding to an outcome
// that a table can compare, and the decoder's closed list of failure texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "shop/archive/archive_format_exception.h"
#include "shop/archive/lzfse.h"
#include "shop/archive/lzfse_encoder_test_support.h"

namespace oskel::shop::testing {

inline std::string testdata(const std::string& name) {
  return std::string(OSKEL_TESTDATA_DIR) + "/testdata/" + name;
}

inline Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened fails the test without stopping it, and the caller gets empty
  // bytes.
  EXPECT_TRUE(in.good()) << path;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string sha256Of(const Bytes& bytes) {
  return base::sha256Hex(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Rows of a tab-separated file with a header line, as columns by name.
inline std::vector<std::vector<std::string>> readTable(const std::string& path) {
  // Unlike readFile, a missing file is not reported here: it gives no rows, so a loop over them
  // checks nothing.
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    // Empty cells in the middle are kept, but one after a final tab is lost: "a\t\tb" gives three
    // cells, "a\t" only one.
    std::stringstream cellsIn(line);
    std::string cell;
    while (std::getline(cellsIn, cell, '\t')) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

struct KnownVector {
  std::string name;
  std::size_t decodedSize = 0;
  std::string sha256;
  Bytes stream;
};

inline const std::vector<KnownVector>& knownVectors() {
  static const std::vector<KnownVector> vectors = [] {
    std::vector<KnownVector> out;
    for (const auto& row : readTable(testdata("vectors.tsv"))) {
      // Columns 0, 3 and 4 are the name, decoded size and digest; a row with fewer than five cells
      // throws from at().
      out.push_back({row.at(0), std::stoul(row.at(3)), row.at(4),
                     readFile(testdata("vectors/" + row.at(0) + ".lzfse"))});
    }
    return out;
  }();
  return vectors;
}

// Every detail text the decoder may give after "LZFSE: ".
inline constexpr std::array<const char*, 30> kFailureTexts = {
    "truncated",
    "stream ended early",
    "stored block size",
    "bvx1 blocks are not written by Apple's encoder and are not read",
    "unknown block",
    "lzvn block size",
    "truncated header",
    "header size",
    "frequency table",
    "frequency table end",
    "literal state",
    "lmd state",
    "frequencies",
    "literal count",
    "match count",
    "literal payload",
    "lmd payload",
    "literal run",
    "match distance",
    "output overrun",
    "bit stream",
    "bit stream start",
    "bit stream underrun",
    "bit stream exhausted",
    "lzvn end",
    "lzvn size",
    "lzvn literal",
    "lzvn match",
    "lzvn truncated",
    "lzvn undefined op"};

inline bool isFailureText(const std::string& message) {
  const std::string prefix = "LZFSE: ";
  if (message.rfind(prefix, 0) != 0) return false;
  // The rest must equal an entry in full, so "LZFSE: truncated" passes but "LZFSE: truncated at
  // 12" does not.
  const std::string detail = message.substr(prefix.size());
  return std::any_of(kFailureTexts.begin(), kFailureTexts.end(),
                     [&](const char* t) { return detail == t; });
}

// What decoding gives: "ok <sha256>" or the failure's message.
inline std::string outcomeOf(std::span<const std::uint8_t> stream, std::size_t size) {
  // Only ArchiveFormatException becomes text; any other exception leaves this function and fails
  // the test.
  try {
    const Bytes out = Lzfse::Decode(stream, size);
    if (out.size() != size) return "wrong size " + std::to_string(out.size());
    return "ok " + sha256Of(out);
  } catch (const ArchiveFormatException& e) {
    return e.what();
  }
}

}  // namespace oskel::shop::testing
