// UTF-8 as the engine takes it from outside: validity, repair, decoding
// scalar by scalar, UTF-16, normalisation and grapheme clusters. Properties,
// with utf8proc's decoder as the oracle of validity: a repaired text is
// valid and a valid text repairs to itself; decoding steps cover the text and
// give U+FFFD exactly where the text is ill-formed; a valid text goes to
// UTF-16 and back unchanged, with the length counted beforehand; the
// clusters cover the text in order; NFC of NFC is NFC.

#include <utf8proc.h>

#include "base/utf8.h"
#include "fuzz/fuzz_check.h"

using namespace oskel;

namespace {

bool ValidByUtf8proc(std::string_view text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t c = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &c);
    if (n <= 0 || c < 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool valid = base::isValidUtf8(text);
  fuzz::Check(valid == ValidByUtf8proc(text), "validity as utf8proc sees it");
  std::string repaired = base::sanitizeUtf8(text);
  fuzz::Check(base::isValidUtf8(repaired), "a repaired text is valid");
  if (valid) fuzz::Check(repaired == text, "a valid text repairs to itself");

  std::string decoded;
  for (std::size_t at = 0; at < text.size();) {
    auto s = base::decodeUtf8Scalar(text, at);
    fuzz::Check(s.length >= 1 && at + s.length <= text.size(), "each step lies inside the text");
    base::appendUtf8(decoded, s.codePoint);
    at += s.length;
  }
  fuzz::Check(decoded == repaired, "decoding step by step is the repair");

  std::u16string wide = base::utf8ToUtf16(repaired);
  fuzz::Check(wide.size() == base::utf16Length(repaired), "UTF-16 length counted beforehand");
  fuzz::Check(base::utf16ToUtf8(wide) == repaired, "and back unchanged");

  std::size_t at = 0;
  for (auto cluster : base::graphemeClusters(repaired)) {
    fuzz::Check(cluster.data() == repaired.data() + at && !cluster.empty(), "clusters in order");
    at += cluster.size();
  }
  fuzz::Check(at == repaired.size(), "clusters cover the text");
  std::string once = base::nfc(text);
  fuzz::Check(base::nfc(once) == once, "NFC of NFC is NFC");
  base::trimWhitespaceAndNewlines(text);
  base::hasControlOrFormatScalar(text);
  return 0;
}
