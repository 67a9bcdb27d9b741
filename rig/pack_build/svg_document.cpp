/*
 * Builds an element tree from SVG text through expat callbacks. The start handler attaches each
 * element to the innermost open one and the end handler closes it, both sharing one state object
 * passed as user data. A fault found in a handler is recorded there and thrown after the parser is
 * freed.
 */
#include "rig/pack_build/svg_document.h"

#include <expat.h>

namespace oskel::rig::packbuild {

namespace {

constexpr int kDepthLimit = 64;
// Also keeps the length within the int that XML_Parse takes.
constexpr std::size_t kTextLimit = 16u * 1024 * 1024;

struct ParseState {
  XML_Parser Parser = nullptr;
  SvgElement Root;
  // Path from the root to the innermost open element. The pointers survive growth of Children
  // because the elements themselves live on the heap.
  std::vector<SvgElement*> Open;
  bool HaveRoot = false;
  std::string Error;
};

std::string LocalName(const char* name) {
  std::string s = name;
  auto colon = s.find(':');
  return colon == std::string::npos ? s : s.substr(colon + 1);
}

void XMLCALL Start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto* st = static_cast<ParseState*>(data);
  // Expat may still deliver some callbacks after it has been stopped.
  if (!st->Error.empty()) return;
  // The root counts: with 64 elements open, a 65th is refused.
  if (static_cast<int>(st->Open.size()) >= kDepthLimit) {
    st->Error = "elements nested more than 64 deep";
    XML_StopParser(st->Parser, XML_FALSE);
    return;
  }
  SvgElement* e;
  if (st->Open.empty()) {
    e = &st->Root;
    st->HaveRoot = true;
  } else {
    st->Open.back()->Children.push_back(std::make_unique<SvgElement>());
    e = st->Open.back()->Children.back().get();
  }
  e->Tag = LocalName(name);
  e->Line = static_cast<int>(XML_GetCurrentLineNumber(st->Parser));
  for (int i = 0; attributes[i]; i += 2)
    e->Attributes.emplace_back(attributes[i], attributes[i + 1]);
  st->Open.push_back(e);
}

void XMLCALL End(void* data, const XML_Char*) {
  auto* st = static_cast<ParseState*>(data);
  if (!st->Open.empty()) st->Open.pop_back();
}

}  // namespace

const std::string* SvgElement::Attribute(std::string_view name) const {
  for (const auto& [k, v] : Attributes)
    if (k == name) return &v;
  return nullptr;
}

SvgElement SvgDocument::Parse(std::string_view text) {
  if (text.size() > kTextLimit) throw SvgError("larger than 16 MiB");
  ParseState st;
  st.Parser = XML_ParserCreate("UTF-8");
  if (!st.Parser) throw SvgError("the XML parser could not be made");
  XML_SetUserData(st.Parser, &st);
  XML_SetElementHandler(st.Parser, Start, End);
  bool ok =
      XML_Parse(st.Parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  std::string message;
  // Checked first, since stopping the parser also makes expat report a generic abort.
  if (!st.Error.empty())
    message = st.Error;
  else if (!ok)
    message = XML_ErrorString(XML_GetErrorCode(st.Parser));
  // The line must be read before the parser is freed.
  int line = static_cast<int>(XML_GetCurrentLineNumber(st.Parser));
  XML_ParserFree(st.Parser);
  if (!message.empty()) throw SvgError("line " + std::to_string(line) + ": " + message);
  if (!st.HaveRoot || st.Root.Tag != "svg") throw SvgError("the root element is not svg");
  return std::move(st.Root);
}

}  // namespace oskel::rig::packbuild
