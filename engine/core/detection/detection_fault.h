#pragma once
// Detection's constant tables are checked when they are first built; data
// that breaks their rules is a programming error and stops the program.

#include <string_view>

namespace oskel::engine {

[[noreturn]] void detectionDataFault(std::string_view what);

}  // namespace oskel::engine
