/*
 * Turns a compressed drawing into a linked tree of nodes and answers lookups on it. `Load`
 * inflates and parses the bytes, copies ids, attributes and key times out of the JSON in one pass,
 * then links children to parents in a second. Property and track values are not copied: nodes hold
 * bare pointers into the document the `Performance` owns, so they are good only until `Dispose`.
 * Broken structure throws `RigError`, while a lookup that finds nothing gives null or a fallback.
 */
#include "rig/traced/performance.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "rig/gfx/work_limit.h"
#include "rig/traced/pack_read.h"

namespace oskel::rig::traced {

namespace {

using Kind = RigError::Kind;

[[noreturn]] void Fail(Kind kind, const std::string& message) {
  throw RigError(kind, "performance: " + message);
}

const Json& Require(const Json& object, const char* key, const std::string& where) {
  auto it = object.find(key);
  if (it == object.end()) Fail(Kind::MissingKey, where + "missing key '" + key + "'");
  return *it;
}

// Asking for `number_float` accepts whatever kind of number the JSON holds: a duration written as
// 2 is stored as an integer and would fail an exact comparison of types.
const Json& RequireKind(const Json& object, const char* key, const std::string& where,
                        Json::value_t want) {
  const Json& v = Require(object, key, where);
  bool ok = want == Json::value_t::number_float ? v.is_number() : v.type() == want;
  if (!ok) Fail(Kind::WrongType, where + "'" + key + "' is " + v.type_name());
  return v;
}

// What the records of the parsed nodes take beside the document: a node,
// an entry of a map (beside its key and text), and a pointer or time of a
// list (with the room the list grows into).
constexpr std::size_t kNodeBytes = sizeof(Node) + 64;
constexpr std::size_t kEntryBytes = 64;
constexpr std::size_t kItemBytes = 16;
// How many nodes or tracks are read into records between looks at the end
// and the clock.
constexpr std::size_t kLookEveryItems = 256;

std::string KeyText(const Json& top, const char* key) {
  auto it = top.find(key);
  if (it == top.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

}  // namespace

const Json* Node::Prop(std::string_view name) const {
  auto it = Props.find(name);
  return it == Props.end() ? nullptr : it->second;
}

const Track* Node::TrackOf(std::string_view name) const {
  auto it = Tracks.find(name);
  return it == Tracks.end() ? nullptr : &it->second;
}

const std::string* Node::Attr(std::string_view name) const {
  auto it = Attrs.find(name);
  return it == Attrs.end() ? nullptr : &it->second;
}

// The pointer leads into the document itself, so a caller must not keep it past `Dispose`.
const std::string* Node::Text(std::string_view name) const {
  const Json* v = Prop(name);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// Only the first element of an array counts: [0.5, 2] gives 0.5, while ["0.5"] gives the fallback
// because its element is text. After `Dispose` there are no properties left, so this returns the
// fallback.
double Node::Num(std::string_view name, double fallback) const {
  const Json* v = Prop(name);
  if (!v) return fallback;
  if (v->is_array()) return !v->empty() && (*v)[0].is_number() ? (*v)[0].get<double>() : fallback;
  if (v->is_string()) {
    auto d = Values::TryParse(v->get_ref<const std::string&>());
    return d ? *d : fallback;
  }
  return fallback;
}

std::optional<double> Values::TryParse(std::string_view text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) ||
      std::isspace(static_cast<unsigned char>(text.back())))
    return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  // The sign is taken off here because `from_chars` refuses a leading plus; it is put back on the
  // result at the end.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body == "Infinity")
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  if (body == "NaN") return std::numeric_limits<double>::quiet_NaN();
  // Only digits and a point may begin a number: no "inf", no second sign.
  if (body.empty() ||
      !(std::isdigit(static_cast<unsigned char>(body.front())) || body.front() == '.'))
    return std::nullopt;
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  // `from_chars` reports overflow and underflow with the same error and leaves `v` alone, so the
  // text itself has to tell them apart: "1e999" becomes infinity and "1e-999" zero. The scan for a
  // non-zero digit stops at the exponent, whose digits say nothing about the mantissa.
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity and underflow as zero, as the platform's parser does.
    bool big = false;
    for (char c : body) {
      if (c == 'e' || c == 'E') break;
      if (c >= '1' && c <= '9') big = true;
    }
    auto e = body.find_first_of("eE");
    bool negExp = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    v = big && !negExp ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    // A number followed by anything else is refused whole: "1,5" parses as 1 but stops at the
    // comma, short of the end.
    return std::nullopt;
  }
  return negative ? -v : v;
}

// Reads as `Node::Num` does with a fallback of 0, so a caller cannot tell a missing or unreadable
// value from a real zero.
double Values::Scalar(const Json* value) {
  if (!value) return 0;
  if (value->is_array())
    return !value->empty() && (*value)[0].is_number() ? (*value)[0].get<double>() : 0;
  if (value->is_string()) {
    auto d = TryParse(value->get_ref<const std::string&>());
    return d ? *d : 0;
  }
  return 0;
}

std::array<double, 6> Values::Affine(const Json* value) {
  if (!value || !value->is_array() || value->size() < 6) return {1, 0, 0, 1, 0, 0};
  std::array<double, 6> m{};
  for (std::size_t i = 0; i < 6; ++i) {
    // Elements are checked only once the array is long enough: ["x"] gives the identity, but
    // [1,0,"0",1,0,0] throws.
    if (!(*value)[i].is_number())
      throw RigError(Kind::Format, "performance: transform element is not a number");
    m[i] = (*value)[i].get<double>();
  }
  return m;
}

std::string Performance::Inflate(std::string_view bytes, std::size_t limit) {
  // On an account of its own, which never runs out.
  SceneMemory unbounded(std::numeric_limits<std::size_t>::max() / 4);
  return PackRead("performance", 0, unbounded).Inflate(bytes, limit);
}

std::string Performance::Deflate(std::string_view bytes) {
  z_stream s{};
  // Negative window bits make zlib write a raw stream, with no header or checksum, which is the
  // form `Inflate` reads.
  if (deflateInit2(&s, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    Fail(Kind::Decompressor, "cannot start deflating");
  // With room for the worst case, a single `Z_FINISH` call can complete the stream, so there is no
  // loop to grow the buffer.
  std::string out(deflateBound(&s, static_cast<uLong>(bytes.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  s.avail_in = static_cast<uInt>(bytes.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  // The zlib state is freed before the result is checked, so that a failure thrown below does not
  // leak it.
  deflateEnd(&s);
  if (rc != Z_STREAM_END) Fail(Kind::Decompressor, "deflate did not finish");
  return out;
}

std::unique_ptr<Performance> Performance::Load(std::string_view bytes, SceneMemory& memory) {
  // An ending program reads no more drawings: one that would fall back on
  // another when a read stops would otherwise start that read in full.
  if (gfx::EndAsked()) throw gfx::WorkEnded("reading a drawing stopped: its program is ending");
  PackRead read("performance", kDocumentShare, memory);
  // The file's bytes are held while it is read.
  read.Take(bytes.size());
  std::string text = read.Inflate(bytes, kInflateLimit);
  auto parsed = read.Parse(text, kDepthLimit);
  if (!parsed) Fail(Kind::Parse, parsed.error().message);
  // The size is noted now because the swap below empties the text.
  const std::size_t inflated = text.size();
  read.Give(text.capacity());
  // Swapping with a temporary frees the buffer, where `clear` would keep its capacity allocated
  // after it was given back to the account.
  std::string().swap(text);
  std::size_t items = 0;
  // One count runs through both passes: 200 nodes with a track each make 400 items in the first,
  // looking at the 256th, and linking carries on to 600, looking again at the 512th.
  auto look = [&] {
    if (++items % kLookEveryItems == 0) read.Look();
  };
  auto p = std::make_unique<Performance>();
  p->InflatedBytes = inflated;
  // The document moves to its final place before any pointer into it is taken.
  p->document_ = std::make_shared<Json>(std::move(*parsed));
  const Json& top = *p->document_;
  if (!top.is_object()) Fail(Kind::WrongType, "the document is not an object");

  const Json& nodes = RequireKind(top, "nodes", "", Json::value_t::array);
  for (const Json& n : nodes) {
    look();
    if (!n.is_object()) Fail(Kind::WrongType, "a node is not an object");
    // Charged before the node is allocated, so a refusal comes before the memory is used.
    read.Keep(kNodeBytes + 2 * kEntryBytes);
    auto node = std::make_unique<Node>();
    // Attributes are optional, unlike `props` and `tracks`. Values that are not strings are kept
    // as their JSON text, so 12 becomes "12", and as copies they outlast `Dispose`.
    if (auto a = n.find("attrs"); a != n.end() && a->is_object())
      for (auto it = a->begin(); it != a->end(); ++it) {
        std::string value = it->is_string() ? it->get<std::string>() : it->dump();
        read.Keep(kEntryBytes + it.key().size() + value.size());
        node->Attrs[it.key()] = std::move(value);
      }
    const Json& props = RequireKind(n, "props", "node: ", Json::value_t::object);
    for (auto it = props.begin(); it != props.end(); ++it) {
      read.Keep(kEntryBytes + it.key().size());
      node->Props[it.key()] = &*it;
    }
    const Json& tracks = RequireKind(n, "tracks", "node: ", Json::value_t::object);
    for (auto it = tracks.begin(); it != tracks.end(); ++it) {
      look();
      if (!it->is_object()) Fail(Kind::WrongType, "track '" + it.key() + "' is not an object");
      std::string where = "track '" + it.key() + "': ";
      Track t;
      const Json& times = RequireKind(*it, "times", where, Json::value_t::array);
      const Json& values = RequireKind(*it, "values", where, Json::value_t::array);
      // Both lists are charged before they are filled: two times and two values add 4 * 16 = 64
      // bytes.
      read.Keep(kEntryBytes + sizeof(Track) + it.key().size() +
                kItemBytes * (times.size() + values.size()));
      for (const Json& x : times) {
        if (!x.is_number()) Fail(Kind::Format, where + "a time is not a number");
        t.Times.push_back(x.get<double>());
      }
      for (const Json& v : values) t.Values.push_back(&v);
      t.Discrete = RequireKind(*it, "discrete", where, Json::value_t::boolean).get<bool>();
      node->Tracks[it.key()] = std::move(t);
    }
    if (auto par = n.find("parent"); par != n.end() && par->is_string())
      node->Parent = par->get<std::string>();
    node->Id = RequireKind(n, "id", "node: ", Json::value_t::string).get<std::string>();
    node->Tag = RequireKind(n, "tag", "node: ", Json::value_t::string).get<std::string>();
    // Growing `Nodes` moves the owning pointers but not the nodes, so this address stays good for
    // the maps and child lists.
    Node* raw = node.get();
    p->Nodes.push_back(std::move(node));
    // For a repeated id or anchor the later node wins the lookup, though both stay in `Nodes`.
    p->NodesById[raw->Id] = raw;
    if (const std::string* anchor = raw->Attr("id")) p->IdsByAnchor[*anchor] = raw->Id;
  }
  // Linking waits until all ids are known, since a node may come before its parent in the file.
  // One whose parent is not found stays in `Nodes` but is nobody's child.
  for (auto& n : p->Nodes) {
    look();
    read.Keep(n->Id.size() + n->Tag.size() + (n->Parent ? n->Parent->size() : 0));
    if (!n->Parent) continue;
    auto it = p->NodesById.find(*n->Parent);
    if (it == p->NodesById.end()) continue;
    read.Keep(kItemBytes);
    it->second->Children.push_back(n.get());
  }

  const Json& vb = RequireKind(top, "vb", "", Json::value_t::array);
  for (const Json& x : vb)
    if (!x.is_number()) Fail(Kind::WrongType, "'vb' holds a non-number");
  if (vb.size() < 3) Fail(Kind::Index, "'vb' holds fewer than 3 numbers");
  p->ViewX = vb[0].get<double>();
  p->ViewY = vb[1].get<double>();
  p->ViewW = vb[2].get<double>();
  // Three numbers describe a square view: [0,0,120] gives a height of 120.
  p->ViewH = vb.size() > 3 ? vb[3].get<double>() : p->ViewW;
  if (auto name = top.find("name"); name != top.end() && name->is_string())
    p->Name = name->get<std::string>();
  p->Duration = RequireKind(top, "duration", "", Json::value_t::number_float).get<double>();
  p->Once = RequireKind(top, "once", "", Json::value_t::boolean).get<bool>();
  // A missing part still keeps its colon, so the others hold their positions: "gradient", 3, no
  // state and 1 give "gradient:3::1".
  p->Key = KeyText(top, "pack") + ":" + KeyText(top, "index") + ":" + KeyText(top, "state") + ":" +
           KeyText(top, "variant");
  p->ParsedBytes = read.Kept();
  p->memory_ = read.Finish();
  return p;
}

const Node* Performance::Reference(std::string_view text) const {
  // What passes has at least the six characters of "url(#)", so the subtraction below cannot wrap.
  // "url(#a)" has seven, leaving one for the anchor "a".
  if (text.size() <= 4 || text.substr(0, 5) != "url(#" || text.back() != ')') return nullptr;
  std::string_view anchor = text.substr(5, text.size() - 6);
  auto a = IdsByAnchor.find(anchor);
  if (a == IdsByAnchor.end()) return nullptr;
  return ById(a->second);
}

const Node* Performance::ById(std::string_view id) const {
  auto it = NodesById.find(id);
  return it == NodesById.end() ? nullptr : it->second;
}

// Ids, attributes, children and key times survive, and a second call does nothing more. Pointers
// that callers took earlier from `Prop`, `Text` or a track's values are no longer valid.
void Performance::Dispose() {
  // Nothing may point into the document once it is gone.
  for (auto& n : Nodes) {
    n->Props.clear();
    for (auto& [_, t] : n->Tracks) t.Values.clear();
  }
  document_.reset();
}

}  // namespace oskel::rig::traced
