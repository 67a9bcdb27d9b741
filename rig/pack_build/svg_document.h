#pragma once
// Our art sources as an element tree: SVG read with expat, elements with
// their attributes in document order. Text content is not kept: the art
// draws no text.

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oskel::rig::packbuild {

class SvgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SvgElement {
  std::string Tag;  // without a namespace prefix ("xlink:href" keeps its attribute prefix)
  std::vector<std::pair<std::string, std::string>> Attributes;
  std::vector<std::unique_ptr<SvgElement>> Children;
  int Line = 0;

  const std::string* Attribute(std::string_view name) const;
};

class SvgDocument {
 public:
  // Throws `SvgError` with the line of the fault for text that is not
  // well-formed XML, for a root that is not "svg", for nesting deeper than
  // 64 elements and for text above 16 MiB.
  static SvgElement Parse(std::string_view text);
};

}  // namespace oskel::rig::packbuild
