#pragma once
// Facts about this process that the log's first lines name. Platforms
// implement this header (process_facts_linux.cpp).

#include <cstdint>
#include <string>

namespace oskel::common {

std::int32_t CurrentProcessId();
// "Linux 6.1.0-13-amd64".
std::string SystemDescription();

}  // namespace oskel::common
