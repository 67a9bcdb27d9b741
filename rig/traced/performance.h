#pragma once
// A performance: one clip of one character, a drawing compiled from SVG into
// a flat list of nodes with key-frame tracks, stored as a raw DEFLATE stream
// of JSON. Property and track values stay in the parsed document and are
// read on demand; `Dispose` releases them all at once.

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "rig/traced/rig_error.h"
#include "rig/traced/scene_memory.h"

namespace oskel::rig::traced {

using Json = base::Json;

struct Track {
  std::vector<double> Times;        // fractions of the clip, as written
  std::vector<const Json*> Values;  // one per time, in the document
  bool Discrete = false;
};

struct Node {
  std::string Id;
  std::string Tag;
  std::optional<std::string> Parent;
  std::map<std::string, std::string, std::less<>> Attrs;
  std::map<std::string, const Json*, std::less<>> Props;
  std::map<std::string, Track, std::less<>> Tracks;
  std::vector<Node*> Children;  // in file order

  const Json* Prop(std::string_view name) const;
  const Track* TrackOf(std::string_view name) const;
  // The attribute's text, or none.
  const std::string* Attr(std::string_view name) const;
  // The number held by a property ([0.5] or "0.5"); the fallback otherwise,
  // a bare JSON number included.
  double Num(std::string_view name, double fallback) const;
  // The property's text when it is a JSON string, else none.
  const std::string* Text(std::string_view name) const;
};

class Performance {
 public:
  // A drawing's text is refused by its size as soon as its inflate passes
  // this, before it is inflated whole, as a decompressor error, and its JSON
  // above this depth as a parse error. The built-in drawings' largest text
  // is 13,886 bytes (blobs #3 thinking) and half of them are under 6.6 KB:
  // this is three hundred times that, and as much text as a document
  // keeping its share (below) is made of when its values are short numbers.
  static constexpr std::size_t kInflateLimit = 4u * 1024 * 1024;
  static constexpr int kDepthLimit = 64;

  // The most one parsed document may keep (its values, nodes and tracks),
  // whatever it holds: a few kilobytes of DEFLATE inflate to a document of
  // millions of values, each many times its bytes once parsed. The built-in
  // characters' documents keep a few hundred kilobytes at most.
  static constexpr std::size_t kDocumentShare = 16u * 1024 * 1024;

  // Throws `RigError` (Decompressor, Parse, MissingKey, WrongType, Format,
  // Index; InvalidData past `kDocumentShare`). The read is a `PackRead`:
  // the file's bytes, its text as it is inflated and the parser's buffers
  // are held from `memory` while it lasts, and what the document keeps is
  // counted as it is parsed, before it is kept, and held while the
  // performance lives; one that the room other scenes and documents hold
  // there leaves no place for is refused with `RoomHeldError`. The whole
  // read, from the inflate to the last node, is timed against the build
  // budget (`BudgetError`), and throws `gfx::WorkEnded` when its thread's
  // end is asked while it runs.
  static std::unique_ptr<Performance> Load(std::string_view bytes,
                                           SceneMemory& memory = SceneMemory::Process());
  // Raw DEFLATE (no zlib or gzip header) of a whole buffer; a stream that is
  // broken, ends early or inflates past `limit` is a Decompressor error.
  static std::string Inflate(std::string_view bytes, std::size_t limit = kInflateLimit);
  // The raw DEFLATE stream of `bytes`, as performance files are written.
  static std::string Deflate(std::string_view bytes);

  // The node that "url(#anchor)" names through its SVG id, or null.
  const Node* Reference(std::string_view text) const;
  const Node* ById(std::string_view id) const;
  void Dispose();
  bool Disposed() const { return !document_; }

  std::string Name;
  std::string Key;  // pack:index:state:variant
  // The size of the inflated document, and what the parsed performance
  // keeps in memory, as counted against its share.
  std::size_t InflatedBytes = 0;
  std::size_t ParsedBytes = 0;
  std::vector<std::unique_ptr<Node>> Nodes;
  std::map<std::string, Node*, std::less<>> NodesById;
  std::map<std::string, std::string, std::less<>> IdsByAnchor;
  double Duration = 0;
  bool Once = false;
  double ViewX = 0, ViewY = 0, ViewW = 0, ViewH = 0;

 private:
  std::shared_ptr<Json> document_;
  std::unique_ptr<SceneMemory::Hold> memory_;
};

// Reading numbers and transforms out of property and track values.
struct Values {
  // Invariant floating-point text: sign, digits, point, exponent, and the
  // words Infinity and NaN; nothing before or after.
  static std::optional<double> TryParse(std::string_view text);
  // [0.5] or "0.5" give 0.5; anything else 0.
  static double Scalar(const Json* value);
  // The first six numbers of an array of at least six; the identity for
  // anything else. A non-number among the six is a Format error.
  static std::array<double, 6> Affine(const Json* value);
};

}  // namespace oskel::rig::traced
