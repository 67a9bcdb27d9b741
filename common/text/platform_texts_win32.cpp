#include "common/text/platform_texts.h"

namespace oskel::common {

// Every text keeps its own key: the texts were written for Windows.
std::string_view PlatformTexts::Key(std::string_view key) {
  return key;
}

}  // namespace oskel::common
