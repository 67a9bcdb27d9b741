/*
 * Turns path text into segments, and segments into figures made only of cubics. Scan cuts the text
 * into letter and number tokens, and SvgPath::Read walks them while tracking the pen position, the
 * figure's start and the last control point, handing arcs to SvgPath::Arc. PathShape::Cubics
 * splits the resulting segments into figures, which PathShape::Padded brings to wanted lengths and
 * writes back as one path; PathShape::Structure gives a text form for comparing outlines. No state
 * outlives a call.
 */
#include "rig/gfx/svg_path.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

namespace oskel::rig::gfx {

namespace {

struct Token {
  bool Number;
  char Command;  // letters
  double Value;  // numbers
  // A view into the scanned text, so a token must not outlive that text.
  std::string_view Text;
};

bool Digit(char c) {
  return c >= '0' && c <= '9';
}
bool Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length of the number at `i` (sign, digits and point, exponent), or 0.
std::size_t NumberAt(std::string_view s, std::size_t i) {
  std::size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  std::size_t intStart = j;
  while (j < s.size() && Digit(s[j])) ++j;
  std::size_t intDigits = j - intStart;
  if (j < s.size() && s[j] == '.') {
    std::size_t k = j + 1;
    while (k < s.size() && Digit(s[k])) ++k;
    // A point counts only with a digit on at least one side: ".5" and "7." are numbers, a lone "."
    // is not. A second point ends the number, so "1.5.5" gives "1.5" and then ".5".
    if (k - (j + 1) > 0)
      j = k;  // digits after the point
    else if (intDigits > 0)
      j = j + 1;  // "7."
  }
  if (intDigits == 0 && (j == intStart)) return 0;  // neither digits nor ".5"
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    std::size_t d = k;
    while (k < s.size() && Digit(s[k])) ++k;
    // The exponent belongs to the number only if it has digits. In "1e" the number is "1", and the
    // "e" is left to be scanned as a letter.
    if (k > d) j = k;
  }
  return j - i;
}

double ParseNumber(std::string_view t) {
  std::string_view body = t;
  bool negative = false;
  // from_chars refuses a leading plus, so the sign is taken off here and applied at the end.
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  double v = 0;
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  // Out of range, from_chars leaves v as it was, so the exponent's sign picks the result: 1e-999
  // gives 0 and 1e999 gives infinity.
  if (r.ec == std::errc::result_out_of_range) {
    auto e = body.find_first_of("eE");
    v = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-'
            ? 0.0
            : std::numeric_limits<double>::infinity();
  }
  return negative ? -v : v;
}

template <class F>
void Scan(std::string_view s, F&& emit) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (Letter(c)) {
      emit(Token{false, c, 0, s.substr(i, 1)});
      ++i;
      continue;
    }
    if (Digit(c) || c == '.' || c == '+' || c == '-') {
      std::size_t n = NumberAt(s, i);
      if (n > 0) {
        std::string_view t = s.substr(i, n);
        emit(Token{true, 0, ParseNumber(t), t});
        i += n;
        continue;
      }
    }
    // Separators land here, and so does a sign or point that begins no number. Stepping past them
    // keeps the loop moving.
    ++i;
  }
}

Vector2 F(double x, double y) {
  return {static_cast<float>(x), static_cast<float>(y)};
}

}  // namespace

std::vector<std::string> SvgPath::Tokens(std::string_view text) {
  std::vector<std::string> out;
  Scan(text, [&](const Token& t) { out.emplace_back(t.Text); });
  return out;
}

PathData SvgPath::Read(std::string_view text) {
  std::vector<Token> tokens;
  Scan(text, [&](const Token& t) { tokens.push_back(t); });
  PathData data;
  std::size_t i = 0;
  // Text that opens with numbers is read as a move: "10 20" gives M10 20.
  char command = 'M';
  Vector2 current, start, control;

  auto number = [&]() -> double {
    // The token reported counts from 0, letters included: "M0 0 L5" has tokens 0 to 4, so the
    // missing y is token 5.
    if (i >= tokens.size() || !tokens[i].Number)
      throw PathFormatError("path: number expected at token " + std::to_string(i));
    return tokens[i++].Value;
  };
  auto point = [&](bool relative, Vector2 base) -> Vector2 {
    // Initialisers in one declaration run left to right, so x is read before y. As arguments of a
    // single call, the two reads would have no fixed order.
    double x = number(), y = number();
    return relative ? F(x + base.X, y + base.Y) : F(x, y);
  };

  while (i < tokens.size()) {
    if (!tokens[i].Number) {
      command = tokens[i].Command;
      ++i;
    } else if (command == 'Z' || command == 'z') {
      // Z reads no numbers: repeating it would never move past this one.
      throw PathFormatError("Unsupported accepted path command " + std::string(tokens[i].Text));
    }
    bool relative = std::islower(static_cast<unsigned char>(command)) != 0;
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
    // Fixed before the command reads anything, so every relative point of one curve counts from
    // where that command began, not from the point before it.
    Vector2 base = current;
    switch (upper) {
      case 'M':
        current = start = point(relative, base);
        data.Move(current);
        // Further pairs after a move are lines of the same case: "m10 20 30 40" gives M10 20 L40
        // 60.
        command = relative ? 'l' : 'L';
        break;
      case 'L':
        current = point(relative, base);
        data.Line(current);
        break;
      case 'H': {
        double x = number();
        current = F(relative ? x + base.X : x, current.Y);
        data.Line(current);
        break;
      }
      case 'V': {
        double y = number();
        current = F(current.X, relative ? y + base.Y : y);
        data.Line(current);
        break;
      }
      case 'C': {
        Vector2 c1 = point(relative, base), c2 = point(relative, base), end = point(relative, base);
        data.Cubic(c1, c2, end);
        control = c2;
        current = end;
        break;
      }
      case 'Q': {
        Vector2 c = point(relative, base), end = point(relative, base);
        data.Quad(c, end);
        control = c;
        current = end;
        break;
      }
      case 'T': {
        Vector2 c{2 * current.X - control.X, 2 * current.Y - control.Y};
        Vector2 end = point(relative, base);
        data.Quad(c, end);
        control = c;
        current = end;
        break;
      }
      case 'A': {
        double rx = number(), ry = number(), rot = number();
        bool large = number() != 0, sweep = number() != 0;
        Vector2 end = point(relative, base);
        Arc(data, current, end, rx, ry, rot, large, sweep);
        // The pen takes the end point as read, not the one Arc computes through angles, so
        // rounding does not build up in later relative commands.
        current = end;
        break;
      }
      case 'Z':
        data.Close();
        // The pen goes back to the figure's start, from which a relative command after Z counts:
        // "M0 0 L1 1 Z m1 1" moves to 1 1.
        current = start;
        break;
      default:
        throw PathFormatError("Unsupported accepted path command " + std::string(1, command));
    }
  }
  return data;
}

void SvgPath::Arc(PathData& data, Vector2 p0, Vector2 p1, double rx, double ry,
                  double rotationDegrees, bool largeArc, bool sweep) {
  // Zero radii would be divided by below, and equal end points fix no centre; both become a plain
  // line.
  if (rx == 0 || ry == 0 || (p0.X == p1.X && p0.Y == p1.Y)) {
    data.Line(p1);
    return;
  }
  double phi = rotationDegrees * std::numbers::pi / 180, cp = std::cos(phi), sp = std::sin(phi);
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  double x0 = p0.X, y0 = p0.Y, x1 = p1.X, y1 = p1.Y;
  double dx = (x0 - x1) / 2, dy = (y0 - y1) / 2;
  // Half the chord, turned into the ellipse's own axes, where the centre is simpler to find.
  double xp = cp * dx + sp * dy, yp = -sp * dx + cp * dy;
  double lambda = xp * xp / (rx * rx) + yp * yp / (ry * ry);
  // Above 1 the radii cannot span the chord, so both grow by the same factor. For radii 1 and a
  // chord of 20, lambda is 100 and the radii become 10.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  double num = rx * rx * ry * ry - rx * rx * yp * yp - ry * ry * xp * xp;
  double den = rx * rx * yp * yp + ry * ry * xp * xp;
  // After the radii grow, num should be 0 but may round to just below it; the clamp keeps the
  // square root from giving not a number.
  double k = std::sqrt(std::max(0.0, den != 0 ? num / den : 0));
  // Two centres fit the end points and radii; the two flags together choose the side of the chord.
  if (largeArc == sweep) k = -k;
  double cxp = k * rx * yp / ry, cyp = -k * ry * xp / rx;
  double cx = cp * cxp - sp * cyp + (x0 + x1) / 2, cy = sp * cxp + cp * cyp + (y0 + y1) / 2;
  double t1 = std::atan2((yp - cyp) / ry, (xp - cxp) / rx);
  double dt = std::atan2((-yp - cyp) / ry, (-xp - cxp) / rx) - t1;
  // Brings the turn to the direction sweep asks for. From 0 0 to 20 0 with radii 10 and sweep set,
  // t1 is π and dt comes out as -π, which becomes π: two quarter-turn pieces, meeting at 10 -10.
  if (sweep && dt < 0) dt += 2 * std::numbers::pi;
  if (!sweep && dt > 0) dt -= 2 * std::numbers::pi;
  // A far end point leaves dt not a number: one piece, and no cast of it.
  int n = std::isfinite(dt)
              ? std::max(1, static_cast<int>(std::ceil(std::fabs(dt) / (std::numbers::pi / 2))))
              : 1;
  auto e = [&](double t) {
    return std::pair<double, double>{cx + rx * cp * std::cos(t) - ry * sp * std::sin(t),
                                     cy + rx * sp * std::cos(t) + ry * cp * std::sin(t)};
  };
  auto d = [&](double t) {
    return std::pair<double, double>{-rx * cp * std::sin(t) - ry * sp * std::cos(t),
                                     -rx * sp * std::sin(t) + ry * cp * std::cos(t)};
  };
  for (int i = 0; i < n; ++i) {
    double ta = t1 + i * dt / n, tb = t1 + (i + 1) * dt / n;
    // Handle length along the tangent for a piece of this angle, about 0.552 for a quarter turn.
    // It is negative when dt is, so the handles follow the direction of travel.
    double h = 4.0 / 3 * std::tan((tb - ta) / 4);
    auto [ax, ay] = e(ta);
    auto [bx, by] = e(tb);
    auto [dax, day] = d(ta);
    auto [dbx, dby] = d(tb);
    data.Cubic(F(ax + h * dax, ay + h * day), F(bx - h * dbx, by - h * dby), F(bx, by));
  }
}

// Only a move begins a new entry, so "M0 0 L1 1 Z L2 2" gives the one signature MLZL, while Cubics
// makes two figures of it.
std::vector<std::string> PathShape::Structure(const PathData& data) {
  std::vector<std::string> out;
  std::string sig;
  for (const auto& g : data.Segments) {
    switch (g.Verb) {
      case comp::PathVerb::Move:
        if (!sig.empty()) out.push_back(sig);
        sig = "M";
        break;
      case comp::PathVerb::Line:
        sig += "L";
        break;
      case comp::PathVerb::Quad:
        sig += "Q";
        break;
      case comp::PathVerb::Cubic:
        sig += "C";
        break;
      case comp::PathVerb::Close:
        sig += "Z";
        break;
    }
  }
  if (!sig.empty()) out.push_back(sig);
  return out;
}

std::vector<PathShape::Figure> PathShape::Cubics(const PathData& data) {
  std::vector<Figure> out;
  Vector2 current, start;
  bool open = false;
  // Opens a figure at the current point for drawing that follows a close or comes before any move.
  auto ensure = [&] {
    if (!open) {
      out.push_back(Figure{{}, false, current});
      start = current;
      open = true;
    }
  };
  for (const auto& g : data.Segments) {
    switch (g.Verb) {
      case comp::PathVerb::Move:
        // A move adds its figure at once, so one with nothing drawn after it stays in the list
        // with no cubics.
        out.push_back(Figure{{}, false, g.A});
        current = start = g.A;
        open = true;
        break;
      case comp::PathVerb::Close:
        if (open) out.back().Closed = true;
        open = false;
        current = start;
        break;
      case comp::PathVerb::Line: {
        ensure();
        Vector2 c = current, p = g.A;
        // Control points at the thirds of the line keep it straight and evenly paced, so halving
        // it in Padded gives the true midpoint.
        out.back().Cubics.push_back({F(c.X + (p.X - c.X) / 3.0, c.Y + (p.Y - c.Y) / 3.0),
                                     F(c.X + 2 * (p.X - c.X) / 3.0, c.Y + 2 * (p.Y - c.Y) / 3.0),
                                     p});
        current = p;
        break;
      }
      case comp::PathVerb::Quad: {
        ensure();
        Vector2 c = current, q = g.A, p = g.B;
        // The same curve raised to a cubic: with start 0, control 3 and end 6, the new controls
        // are 2 and 4.
        out.back().Cubics.push_back({F(c.X + 2.0 / 3 * (q.X - c.X), c.Y + 2.0 / 3 * (q.Y - c.Y)),
                                     F(p.X + 2.0 / 3 * (q.X - p.X), p.Y + 2.0 / 3 * (q.Y - p.Y)),
                                     p});
        current = p;
        break;
      }
      case comp::PathVerb::Cubic:
        ensure();
        out.back().Cubics.push_back({g.A, g.B, g.C});
        current = g.C;
        break;
    }
  }
  return out;
}

PathData PathShape::Padded(const std::vector<Figure>& figures,
                           const std::vector<std::size_t>& counts) {
  PathData data;
  for (std::size_t i = 0; i < counts.size(); ++i) {
    // A copy, so the caller's figures stay unchanged. Where there are more counts than figures,
    // the extra ones are open and sit on the last figure's start, or on a default point if there
    // are no figures.
    Figure f = i < figures.size()
                   ? figures[i]
                   : Figure{{}, false, figures.empty() ? Vector2{} : figures.back().Start};
    while (f.Cubics.size() < counts[i]) {
      if (f.Cubics.empty()) {
        // An empty figure gets a cubic resting on its start, which gives the halving below
        // something to split.
        f.Cubics.push_back({f.Start, f.Start, f.Start});
        continue;
      }
      Cubic last = f.Cubics.back();
      Vector2 p0 = f.Cubics.size() > 1 ? f.Cubics[f.Cubics.size() - 2].End : f.Start;
      auto mid = [](Vector2 a, Vector2 b) { return Vector2{(a.X + b.X) / 2, (a.Y + b.Y) / 2}; };
      // Halves the last cubic at its middle by repeated midpoints, which leaves the outline as it
      // was. Only the last piece is split each time: a line from 0 to 8 padded to 3 cubics ends
      // them at 4, 6 and 8.
      Vector2 h = mid(p0, last.C1), l = mid(last.C1, last.C2), m = mid(last.C2, last.End);
      Vector2 q1 = mid(h, l), q2 = mid(l, m), c = mid(q1, q2);
      f.Cubics.back() = {h, q1, c};
      f.Cubics.push_back({q2, m, last.End});
    }
    data.Move(f.Start);
    for (const auto& c : f.Cubics) data.Cubic(c.C1, c.C2, c.End);
    if (f.Closed) data.Close();
  }
  return data;
}

}  // namespace oskel::rig::gfx
