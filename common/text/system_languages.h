#pragma once
// The user's preferred display languages as the system reports them, most
// preferred first. Platforms implement it (system_languages_linux.cpp).

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace oskel::common {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment: a variable's value, or none when it is not set.
std::optional<std::string> ProcessEnvironment(const char* name);

// Language tags such as "zh_CN" or "en-US"; empty when the system says
// nothing.
std::vector<std::string> SystemPreferredLanguages(
    const EnvironmentLookup& environment = ProcessEnvironment);

}  // namespace oskel::common
