#pragma once
// Test support for the named objects' tests on both systems.

#include <string>

#include "base/crypto.h"
#include "base/lowercase.h"

namespace oskel::common::testing {

// A name no other test run shares, shaped like the state folder's names.
inline std::string freshName(const char* what) {
  return "Local\\Oskel." +
         base::uppercased(base::sha256Hex(base::randomUuidString()).substr(0, 16)) + "." + what;
}

}  // namespace oskel::common::testing
