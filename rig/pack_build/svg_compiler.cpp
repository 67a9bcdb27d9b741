/*
 * Compiles a parsed SVG tree into the JSON document of a performance: a flat list of nodes, each
 * with its raw attributes, typed properties and animation tracks. Compiler::Run checks the view
 * box and starts Visit, which walks the tree from parent to child, hands inherited paint down,
 * turns shapes into path text and folds animation children into tracks of the element that holds
 * them. Transform animations are gathered first and then sampled together into one track of
 * matrices. Bad input throws SvgError; inside the walk, Fail adds the line and tag of the element.
 */
#include "rig/pack_build/svg_compiler.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "rig/pack_build/template_text.h"
#include "rig/traced/track_math.h"

namespace oskel::rig::packbuild {

namespace {

using Json = base::Json;
using Affine = std::array<double, 6>;

constexpr double kPi = 3.14159265358979323846;

const std::set<std::string, std::less<>> kShapeTags = {"path", "rect",     "circle", "ellipse",
                                                       "line", "polyline", "polygon"};
const std::set<std::string, std::less<>> kSkippedTags = {"title", "desc", "metadata"};
const std::set<std::string, std::less<>> kAnimationTags = {"animate", "animateTransform"};
// Presentation attributes that SVG inherits; the rig reads them on the shape.
const std::vector<std::string> kInherited = {"fill",           "stroke",    "stroke-width",
                                             "fill-rule",      "clip-rule", "stroke-linecap",
                                             "stroke-linejoin"};
// These become one-number lists in "props", the next set plain strings. An attribute in neither
// set, apart from "transform", reaches the document only through "attrs".
const std::set<std::string, std::less<>> kNumberProps = {
    "opacity", "stroke-width", "x",     "y",         "width",        "height",
    "cx",      "cy",           "r",     "fx",        "fy",           "x1",
    "y1",      "x2",           "y2",    "offset",    "stop-opacity", "stdDeviation",
    "values",  "scale",        "slope", "intercept", "seed"};
const std::set<std::string, std::less<>> kTextProps = {
    "fill",      "stroke", "fill-rule", "clip-rule", "stroke-linecap", "stroke-linejoin",
    "clip-path", "mask",   "filter",    "href",      "gradientUnits",  "type",
    "stop-color"};
const std::set<std::string, std::less<>> kColourProps = {"fill", "stroke", "stop-color"};
// The properties whose tracks the rig plays ("path" is the "d" attribute).
const std::set<std::string, std::less<>> kAnimatable = {
    "opacity", "present", "path",  "fill",      "stroke", "stroke-width",
    "filter",  "values",  "slope", "intercept", "seed"};

[[noreturn]] void Fail(const SvgElement& e, const std::string& why) {
  throw SvgError("line " + std::to_string(e.Line) + " <" + e.Tag + ">: " + why);
}

// Empty pieces are dropped, so "1;0;" gives two values and a trailing separator does no harm. Only
// spaces are trimmed, not tabs or line breaks. With no separators the whole text comes back
// trimmed. The views point into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t next = text.find_first_of(separators, at);
    std::string_view piece =
        text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at);
    while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    if (!piece.empty()) out.push_back(piece);
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return out;
}

// Accepts a number only if it fills the whole text: "50%" gives 0.5, while "12px" and "" give
// nothing.
std::optional<double> ReadNumber(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  bool percent = !t.empty() && t.back() == '%';
  if (percent) t.remove_suffix(1);
  // from_chars takes a minus sign but no plus sign, so that is removed by hand. It does accept
  // "inf" and "nan", hence the isfinite test.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size() || !std::isfinite(v))
    return std::nullopt;
  return percent ? v / 100 : v;
}

// Numbers must be separated by a comma or white space; "10-5", which path data would allow, is one
// bad piece and throws.
std::vector<double> Numbers(const SvgElement& e, std::string_view text) {
  std::vector<double> out;
  for (auto piece : Split(text, ", \t\r\n")) {
    auto v = ReadNumber(piece);
    if (!v) Fail(e, "not a number: '" + std::string(piece) + "'");
    out.push_back(*v);
  }
  return out;
}

// The fallback is for an absent attribute only; one that is present but malformed throws.
double Attr(const SvgElement& e, std::string_view name, double fallback) {
  const std::string* t = e.Attribute(name);
  if (!t) return fallback;
  auto v = ReadNumber(*t);
  if (!v) Fail(e, std::string(name) + " is not a number");
  return *v;
}

std::string N(double v) {
  return TemplateText::Number(v);
}

Affine Multiply(const Affine& m, const Affine& n) {  // m after n: m · n
  return traced::TrackMath::Compose(m, n);
}

Affine Identity() {
  return {1, 0, 0, 1, 0, 0};
}

// Returns the matrix as a, b, c, d, e, f, with x' = a·x + c·y + e and y' = b·x + d·y + f. An
// unknown kind or a wrong number of arguments gives nothing, and the caller words the error. A
// lone translate argument leaves y alone, a lone scale argument applies to both axes.
std::optional<Affine> OneTransform(std::string_view kind, const std::vector<double>& a) {
  if (kind == "matrix" && a.size() == 6) return Affine{a[0], a[1], a[2], a[3], a[4], a[5]};
  if (kind == "translate" && (a.size() == 1 || a.size() == 2))
    return Affine{1, 0, 0, 1, a[0], a.size() > 1 ? a[1] : 0};
  if (kind == "scale" && (a.size() == 1 || a.size() == 2))
    return Affine{a[0], 0, 0, a.size() > 1 ? a[1] : a[0], 0, 0};
  if (kind == "rotate" && (a.size() == 1 || a.size() == 3)) {
    double r = a[0] * kPi / 180, c = std::cos(r), s = std::sin(r);
    Affine rot{c, s, -s, c, 0, 0};
    if (a.size() == 1) return rot;
    // Moves the centre to the origin, turns, and moves it back. With rotate(180 50 50) the point
    // (60, 50) becomes (10, 0), then (-10, 0), then (40, 50).
    return Multiply(Multiply(Affine{1, 0, 0, 1, a[1], a[2]}, rot),
                    Affine{1, 0, 0, 1, -a[1], -a[2]});
  }
  if (kind == "skewX" && a.size() == 1) return Affine{1, 0, std::tan(a[0] * kPi / 180), 1, 0, 0};
  if (kind == "skewY" && a.size() == 1) return Affine{1, std::tan(a[0] * kPi / 180), 0, 1, 0, 0};
  return std::nullopt;
}

Json Num(double v) {
  return Json::array({v});
}

// Rounding to six decimals clears noise such as the 6e-17 that cos gives for 90 degrees.
Json AffineJson(const Affine& m) {
  Json a = Json::array();
  for (double v : m) a.push_back(std::round(v * 1e6) / 1e6);
  return a;
}

// Key times of an animation element: given, or spread evenly.
std::vector<double> KeyTimes(const SvgElement& a, std::size_t count) {
  std::vector<double> times;
  if (const std::string* kt = a.Attribute("keyTimes")) {
    for (auto piece : Split(*kt, ";")) {
      auto v = ReadNumber(piece);
      if (!v) Fail(a, "key time is not a number: '" + std::string(piece) + "'");
      times.push_back(*v);
    }
    if (times.size() != count) Fail(a, "keyTimes and values differ in count");
  } else {
    // Three values get 0, 0.5 and 1. A single value gets 0, as the division would be 0 / 0.
    for (std::size_t i = 0; i < count; ++i)
      times.push_back(count == 1 ? 0 : static_cast<double>(i) / (count - 1));
  }
  if (times.empty() || times.front() != 0 || times.back() > 1)
    Fail(a, "key times must start at 0 and end by 1");
  // Equal neighbours are allowed; only a step back is refused.
  for (std::size_t i = 1; i < times.size(); ++i)
    if (times[i] < times[i - 1]) Fail(a, "key times go backwards");
  return times;
}

// Any other calcMode is treated like none at all, as a linear blend.
bool Discrete(const SvgElement& a) {
  const std::string* mode = a.Attribute("calcMode");
  return mode && *mode == "discrete";
}

// One animateTransform: its key times and the transform at each.
struct TransformAnimation {
  std::string Kind;
  std::vector<double> Times;
  // One argument list per key time, all of the same length and all accepted by OneTransform.
  // Animations checks this before it stores the object, and At relies on it.
  std::vector<std::vector<double>> Values;
  bool Discrete;

  // Finds the last key at or before t and blends towards the next; after the last key its value
  // holds. With keys 0, 0.5, 1 and translations 0, 10, 0, t = 0.25 gives i = 0, g = 0.5 and a
  // shift of 5. The arguments are blended, not the matrices, so a rotation stays a true turn.
  Affine At(double t) const {
    std::size_t i = 0;
    while (i + 1 < Times.size() && Times[i + 1] <= t) ++i;
    std::vector<double> v = Values[i];
    if (!Discrete && i + 1 < Times.size() && Times[i + 1] > Times[i]) {
      double g = (t - Times[i]) / (Times[i + 1] - Times[i]);
      for (std::size_t k = 0; k < v.size(); ++k) v[k] += (Values[i + 1][k] - v[k]) * g;
    }
    return *OneTransform(Kind, v);
  }
  // Largest turn between two neighbouring keys, in radians.
  double MaxTurn(std::size_t i) const {
    // The angles are compared as written, so 0 to 360 counts as a full turn and not as none.
    if (Kind != "rotate" || i + 1 >= Values.size()) return 0;
    return std::fabs(Values[i + 1][0] - Values[i][0]) * kPi / 180;
  }
};

// Serves a single Run: nodes_ is moved into the result and count_ is not reset.
class Compiler {
 public:
  explicit Compiler(const ClipInfo& clip) : clip_(clip) {}

  Json Run(const SvgElement& root) {
    const std::string* vb = root.Attribute("viewBox");
    if (!vb) Fail(root, "no viewBox");
    std::vector<double> box = Numbers(root, *vb);
    if (box.size() != 4 || !(box[2] > 0) || !(box[3] > 0))
      Fail(root, "a viewBox needs four numbers and a size");
    std::map<std::string, std::string> inherited;
    // The root has no parent, so its node has no "parent" key; it becomes "n0".
    Visit(root, std::nullopt, inherited);
    Json doc = Json::object();
    doc["name"] = clip_.Name;
    doc["pack"] = clip_.Pack;
    doc["index"] = clip_.Index;
    doc["state"] = clip_.State;
    doc["variant"] = clip_.Variant;
    doc["duration"] = clip_.Duration;
    doc["once"] = clip_.Once;
    doc["vb"] = Json::array({box[0], box[1], box[2], box[3]});
    doc["nodes"] = std::move(nodes_);
    return doc;
  }

 private:
  // The id is taken and the node stored before the children are visited, so a parent precedes its
  // children and the number in an id is the node's place in the list. The inherited map is passed
  // by value: what one element sets reaches its descendants but not its siblings.
  void Visit(const SvgElement& e, const std::optional<std::string>& parent,
             std::map<std::string, std::string> inherited) {
    std::string id = "n" + std::to_string(count_++);
    Json attrs = Json::object(), props = Json::object(), tracks = Json::object();
    std::map<std::string, std::string> own;
    for (const auto& [k, v] : e.Attributes) {
      std::string key = k == "xlink:href" ? "href" : k;
      if (key == "style") {
        for (auto decl : Split(v, ";")) {
          auto colon = decl.find(':');
          if (colon == std::string_view::npos) Fail(e, "style declaration without ':'");
          auto name = Split(decl.substr(0, colon), " ");
          // Splitting on nothing only trims, which keeps values with inner spaces whole. A
          // declaration with an empty value is dropped without an error.
          auto value = Split(decl.substr(colon + 1), "");
          if (name.size() == 1 && value.size() == 1)
            own[std::string(name[0])] = std::string(value[0]);
        }
        continue;
      }
      own[key] = v;
    }
    for (const auto& name : kInherited)
      if (auto it = own.find(name); it != own.end()) inherited[name] = it->second;
    bool shape = kShapeTags.count(e.Tag) > 0;
    // emplace does not replace an existing entry, so the shape's own value beats the inherited
    // one. In a group with fill "red", a path without a fill gets "red" and one with "blue" keeps
    // it. Groups themselves do not receive inherited values.
    if (shape)
      for (const auto& [name, value] : inherited) own.emplace(name, value);
    for (const auto& [k, v] : own) attrs[k] = v;
    for (const auto& [k, v] : own) {
      if (k == "transform") {
        try {
          props[k] = AffineJson(SvgCompiler::Transform(v));
        } catch (const SvgError& x) {
          // The transform parser does not know the element, so its message is thrown again with
          // line and tag.
          Fail(e, x.what());
        }
      } else if (kNumberProps.count(k)) {
        auto n = ReadNumber(v);
        if (!n) Fail(e, k + " is not a number: '" + v + "'");
        props[k] = Num(*n);
      } else if (kTextProps.count(k))
        props[k] = v;
    }
    // The shape's geometry always ends up as path text, also for circles and rectangles, so that
    // the "path" property is there for every shape.
    if (shape) props["path"] = SvgCompiler::ShapePath(e);

    // Must follow the loop above, because a transform track starts from the matrix in props.
    Animations(e, props, tracks);

    Json node = Json::object();
    node["id"] = id;
    node["tag"] = e.Tag;
    if (parent) node["parent"] = *parent;
    node["attrs"] = std::move(attrs);
    node["props"] = std::move(props);
    node["tracks"] = std::move(tracks);
    nodes_.push_back(std::move(node));
    for (const auto& child : e.Children) {
      // Animation elements were already turned into tracks of this node, so they take no id;
      // leaving them in would shift the numbers of all later nodes.
      if (kSkippedTags.count(child->Tag) || kAnimationTags.count(child->Tag)) continue;
      Visit(*child, id, inherited);
    }
  }

  void Animations(const SvgElement& e, const Json& props, Json& tracks) {
    std::vector<TransformAnimation> transforms;
    for (const auto& child : e.Children) {
      const SvgElement& a = *child;
      if (!kAnimationTags.count(a.Tag)) continue;
      // Only the "values" list is read; an animation written with from and to alone is refused.
      const std::string* values = a.Attribute("values");
      if (!values) Fail(a, "no values");
      std::vector<std::string> texts;
      for (auto piece : Split(*values, ";")) texts.emplace_back(piece);
      if (texts.empty()) Fail(a, "no values");
      if (a.Tag == "animateTransform") {
        const std::string* type = a.Attribute("type");
        TransformAnimation t{
            type ? *type : "translate", KeyTimes(a, texts.size()), {}, Discrete(a)};
        for (const auto& text : texts) {
          std::vector<double> v = Numbers(a, text);
          // Testing every key here lets TransformAnimation::At unwrap the matrix without a check
          // of its own. The length test after it lets At blend argument by argument.
          if (!OneTransform(t.Kind, v)) Fail(a, "not a " + t.Kind + ": '" + text + "'");
          if (!t.Values.empty() && v.size() != t.Values.front().size())
            Fail(a, "values of different lengths");
          t.Values.push_back(std::move(v));
        }
        transforms.push_back(std::move(t));
        continue;
      }
      const std::string* attribute = a.Attribute("attributeName");
      if (!attribute) Fail(a, "no attributeName");
      std::string name = *attribute == "d" ? "path" : *attribute;
      if (!kAnimatable.count(name)) Fail(a, "the rig cannot animate " + *attribute);
      // A property has one track, so a second animation of it is refused. Transforms are the
      // exception: several are allowed and are combined below.
      if (tracks.contains(name)) Fail(a, name + " is animated twice");
      // Path data, presence and filter references are kept as text that has no in-between, so they
      // step whatever calcMode says. Colours are text as well but keep the mode they ask for.
      bool discrete = Discrete(a) || name == "path" || name == "present" || name == "filter";
      Json track = Json::object();
      std::vector<double> times = KeyTimes(a, texts.size());
      Json jt = Json::array(), jv = Json::array();
      for (double t : times) jt.push_back(t);
      for (const auto& text : texts) {
        // A name added to kAnimatable must be covered by this test or by kNumberProps, or it ends
        // in the Fail below.
        if (name == "path" || name == "present" || name == "filter" || kColourProps.count(name))
          jv.push_back(text);
        else if (kNumberProps.count(name)) {
          auto v = ReadNumber(text);
          if (!v) Fail(a, "not a number: '" + text + "'");
          jv.push_back(Num(*v));
        } else
          Fail(a, "the rig cannot animate " + name);
      }
      // Presence stays text in the track; this only makes sure that each value can be read as a
      // number.
      if (name == "present") {
        for (const auto& v : jv)
          if (!ReadNumber(v.get<std::string>())) Fail(a, "presence values are numbers");
      }
      track["times"] = std::move(jt);
      track["values"] = std::move(jv);
      track["discrete"] = discrete;
      tracks[name] = std::move(track);
    }
    if (!transforms.empty()) tracks["transform"] = TransformTrack(e, props, transforms);
  }

  // Key frames of the element's transform, its own followed by each
  // animation's, at every key time of any of them. Turns are cut into steps
  // of at most 0.2 rad so that the rig's linear blend of matrices stays a
  // turn and does not shrink the drawing.
  Json TransformTrack(const SvgElement& e, const Json& props,
                      const std::vector<TransformAnimation>& anims) {
    Affine base = Identity();
    if (props.contains("transform")) {
      const Json& m = props["transform"];
      for (int i = 0; i < 6; ++i)
        base[static_cast<std::size_t>(i)] = m[static_cast<std::size_t>(i)].get<double>();
    }
    bool discrete =
        std::any_of(anims.begin(), anims.end(), [](const auto& a) { return a.Discrete; });
    // The track has a single discrete flag for all its keys, so it cannot hold a stepped and a
    // blended animation at once.
    if (discrete && anims.size() > 1)
      Fail(e, "a stepped transform animation must be the element's only one");
    // The set sorts the key times and drops repeats: 0, 0.5, 1 and 0, 0.25, 1 give 0, 0.25, 0.5,
    // 1. Between two neighbours no animation has a key of its own.
    std::set<double> keys;
    for (const auto& a : anims) keys.insert(a.Times.begin(), a.Times.end());
    std::vector<double> times(keys.begin(), keys.end());
    if (!discrete) {
      std::vector<double> fine;
      for (std::size_t i = 0; i < times.size(); ++i) {
        fine.push_back(times[i]);
        if (i + 1 == times.size()) break;
        double turn = 0;
        for (const auto& a : anims)
          for (std::size_t k = 0; k + 1 < a.Times.size(); ++k)
            if (a.Times[k] < times[i + 1] && a.Times[k + 1] > times[i]) {
              // The part of the animation's key span that this interval takes up. A turn of 90
              // degrees over 0 to 1, cut by another animation's key at 0.5, counts as 45 degrees
              // in each half. The strict tests above rule out a span of zero length. The largest
              // turn decides; turns of several animations are not added up.
              double share = (times[i + 1] - times[i]) / (a.Times[k + 1] - a.Times[k]);
              turn = std::max(turn, a.MaxTurn(k) * share);
            }
        // A quarter turn is 1.571 rad, and 1.571 / 0.2 rounds up to 8 steps, which adds 7 keys.
        // With 0 or 1 steps nothing is added.
        int steps = static_cast<int>(std::ceil(turn / 0.2));
        for (int s = 1; s < steps; ++s)
          fine.push_back(times[i] + (times[i + 1] - times[i]) * s / steps);
      }
      times = std::move(fine);
    }
    Json jt = Json::array(), jv = Json::array();
    for (double t : times) {
      Affine m = base;
      // The order matters: the element's own matrix comes first, then the animations as listed, so
      // a point passes through the last one first.
      for (const auto& a : anims) m = Multiply(m, a.At(t));
      jt.push_back(std::round(t * 1e6) / 1e6);
      jv.push_back(AffineJson(m));
    }
    Json track = Json::object();
    track["times"] = std::move(jt);
    track["values"] = std::move(jv);
    track["discrete"] = discrete;
    return track;
  }

  // Only a reference, so the ClipInfo must outlive the compiler; Compile keeps both within one
  // call.
  const ClipInfo& clip_;
  Json nodes_ = Json::array();
  int count_ = 0;
};

}  // namespace

std::string SvgCompiler::ShapePath(const SvgElement& e) {
  // Absent coordinates and sizes count as 0.
  auto a = [&](std::string_view name) { return Attr(e, name, 0); };
  if (e.Tag == "path") {
    const std::string* d = e.Attribute("d");
    return d ? *d : "";
  }
  if (e.Tag == "rect") {
    double x = a("x"), y = a("y"), w = a("width"), h = a("height");
    const std::string* rxText = e.Attribute("rx");
    const std::string* ryText = e.Attribute("ry");
    // Given just one radius, the other takes its value. Each is then held to half its side: a
    // width of 10 with rx 8 gives 5.
    double rx = rxText ? a("rx") : ryText ? a("ry") : 0, ry = ryText ? a("ry") : rx;
    rx = std::clamp(rx, 0.0, w / 2);
    ry = std::clamp(ry, 0.0, h / 2);
    if (rx == 0 || ry == 0)
      return "M" + N(x) + " " + N(y) + "H" + N(x + w) + "V" + N(y + h) + "H" + N(x) + "Z";
    // The outline starts after the top left corner and runs clockwise, with a quarter arc at each
    // corner.
    std::string r = "A" + N(rx) + " " + N(ry) + " 0 0 1 ";
    return "M" + N(x + rx) + " " + N(y) + "H" + N(x + w - rx) + r + N(x + w) + " " + N(y + ry) +
           "V" + N(y + h - ry) + r + N(x + w - rx) + " " + N(y + h) + "H" + N(x + rx) + r + N(x) +
           " " + N(y + h - ry) + "V" + N(y + ry) + r + N(x + rx) + " " + N(y) + "Z";
  }
  if (e.Tag == "circle" || e.Tag == "ellipse") {
    double cx = a("cx"), cy = a("cy");
    double rx = e.Tag == "circle" ? a("r") : a("rx"), ry = e.Tag == "circle" ? rx : a("ry");
    // Two half arcs, since an arc that ends where it starts draws nothing. A circle at 5, 5 with r
    // 4 becomes "M1 5A4 4 0 1 0 9 5A4 4 0 1 0 1 5Z".
    std::string r = "A" + N(rx) + " " + N(ry) + " 0 1 0 ";
    return "M" + N(cx - rx) + " " + N(cy) + r + N(cx + rx) + " " + N(cy) + r + N(cx - rx) + " " +
           N(cy) + "Z";
  }
  if (e.Tag == "line")
    return "M" + N(a("x1")) + " " + N(a("y1")) + "L" + N(a("x2")) + " " + N(a("y2"));
  if (e.Tag == "polyline" || e.Tag == "polygon") {
    const std::string* points = e.Attribute("points");
    std::vector<double> p = points ? Numbers(e, *points) : std::vector<double>{};
    // Absent points give an empty list and fail here too. "0,0 10,0 10,10" becomes "M0 0L10 0L10
    // 10", with a "Z" for a polygon.
    if (p.size() < 4 || p.size() % 2) Fail(e, "points must be pairs, at least two");
    std::string d = "M" + N(p[0]) + " " + N(p[1]);
    for (std::size_t i = 2; i < p.size(); i += 2) d += "L" + N(p[i]) + " " + N(p[i + 1]);
    return e.Tag == "polygon" ? d + "Z" : d;
  }
  return "";
}

// Multiplies the listed transforms from left to right, so the last applies to a point first:
// "translate(10 0) scale(2)" takes (1, 0) to (2, 0) and then to (12, 0). Empty text gives the
// identity.
std::array<double, 6> SvgCompiler::Transform(std::string_view text) {
  Affine m = Identity();
  std::size_t at = 0;
  while (true) {
    while (at < text.size() &&
           (std::isspace(static_cast<unsigned char>(text[at])) || text[at] == ','))
      ++at;
    if (at >= text.size()) break;
    std::size_t open = text.find('(', at), close = text.find(')', at);
    // Looking for both brackets from the same place catches a stray ")" before the "(", which
    // would otherwise give a negative length below.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
      throw SvgError("transform '" + std::string(text) + "' is malformed");
    std::string_view kind = text.substr(at, open - at);
    while (!kind.empty() && kind.back() == ' ') kind.remove_suffix(1);
    std::vector<double> args;
    for (auto piece : Split(text.substr(open + 1, close - open - 1), ", \t\r\n")) {
      auto v = ReadNumber(piece);
      if (!v) throw SvgError("transform '" + std::string(text) + "' has a bad number");
      args.push_back(*v);
    }
    auto one = OneTransform(kind, args);
    if (!one)
      throw SvgError("transform '" + std::string(text) + "': " + std::string(kind) +
                     " is not understood");
    m = Multiply(m, *one);
    at = close + 1;
  }
  return m;
}

// A new Compiler per call, so node ids start at "n0" in every document.
base::Json SvgCompiler::Compile(const SvgElement& root, const ClipInfo& clip) {
  return Compiler(clip).Run(root);
}

}  // namespace oskel::rig::packbuild
