#pragma once
// Joining lists of texts into a phrase or a sentence. The engine speaks one
// language; its only word is "and".

#include <string>
#include <vector>

namespace oskel::engine::L10n {

// "a", "a and b", "a, b and c".
std::string list(const std::vector<std::string>& items);
// Items joined with one space.
std::string sentences(const std::vector<std::string>& items);
// Items joined with ", ".
std::string phrases(const std::vector<std::string>& items);

}  // namespace oskel::engine::L10n
