/*
 * Prints a script run as text that is the same on every run. Render collects team names, plays the
 * script with Script::Run while Probe describes the stage at each probe time, then merges those
 * lines with the stage's beats by time and closes with a line for the end. Probe joins the parts
 * of one frame with " | " in a fixed order, starting with the pill. The small helpers fix
 * decimals, column widths and names, so a change in any of them changes the stored goldens.
 */
#include "motion/scripts/storyboard.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <variant>

#include "motion/vocabulary/geometry.h"

namespace oskel::motion {

namespace {

// At most one decimal, without trailing zeros: 41.96 prints as "42".
std::string d1(double v) {
  return formatDecimals(v, 1);
}
std::string d2(double v) {
  return formatDecimals(v, 2);
}

// "{0,8:0.000}": three decimals, right-aligned in eight characters.
std::string seconds(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
  // A value too long for the buffer makes to_chars report an error, and formatNumber writes it
  // instead.
  std::string text =
      result.ec == std::errc() ? std::string(buffer, result.ptr) : formatNumber(value);
  // A tiny negative such as -0.0001 rounds to "-0.000"; the sign is dropped so that it reads as
  // zero. 12.5 becomes "12.500" with two spaces in front.
  if (text == "-0.000") text = "0.000";
  if (text.size() < 8) text.insert(0, 8 - text.size(), ' ');
  return text;
}

std::string padded(const std::string& text, std::size_t width) {
  // Width in characters, not bytes: count UTF-8 lead bytes.
  std::size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80 ? 1 : 0;
  // Longer text is kept whole and pushes the rest of its line to the right.
  return chars >= width ? text : text + std::string(width - chars, ' ');
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  return text;
}

// The tolerance is half of the last digit d2 prints, so differences too small to show count as
// none.
bool near(double a, double b) {
  return std::fabs(a - b) <= 0.005;
}

// Describes a transform in brackets, listing only what differs from rest, so a character at rest
// adds nothing to its line.
std::string suffix(const Xform& x) {
  std::vector<std::string> items;
  if (near(x.Sx, 1) && near(x.Sy, 1) && near(x.RotY, 0) && near(x.RotZ, 0) && near(x.Tx, 0) &&
      near(x.Ty, 0)) {
    return "";
  }
  // Equal factors print once, as "scale 0.5"; unequal ones print both, as "scale 1.1x0.9".
  if (std::fabs(x.Sx - x.Sy) < 0.005) {
    if (!near(x.Sx, 1)) items.push_back("scale " + d2(x.Sx));
  } else {
    items.push_back("scale " + d2(x.Sx) + "x" + d2(x.Sy));
  }
  // Rotations are held in radians: a RotZ of 0.1 prints as "tilt 5.7deg".
  const double degrees = 180 / std::numbers::pi;
  if (std::fabs(x.RotY) > 0.005)
    items.push_back("turn " + formatDecimals(x.RotY * degrees, 0) + "deg");
  if (std::fabs(x.RotZ) > 0.005) items.push_back("tilt " + d1(x.RotZ * degrees) + "deg");
  if (std::fabs(x.Ty) > 0.005) items.push_back("dy " + d1(x.Ty));
  // Tx is not printed, so a transform that differs only there arrives with no items, and items[0]
  // below must not be read.
  if (items.empty()) return "";
  std::string out = " (" + items[0];
  for (std::size_t i = 1; i < items.size(); ++i) out += ", " + items[i];
  return out + ")";
}

// An id without a known name stands for itself.
std::string nameOf(const Storyboard::Names& names, const std::string& id) {
  auto it = names.find(id);
  return it == names.end() ? id : it->second;
}

std::string who(const Storyboard::Names& names, const std::string& team, const std::string& key) {
  std::string name = nameOf(names, team);
  // A key equal to the team's id marks the team itself, so no key is added to the name.
  if (key == team) return name;
  // The first ten characters of the key, counted as UTF-8 characters.
  std::size_t end = 0;
  int chars = 0;
  while (end < key.size() && chars < 10) {
    // Each turn takes one lead byte and then its continuation bytes, so the cut never splits a
    // character.
    ++end;
    while (end < key.size() && (static_cast<unsigned char>(key[end]) & 0xC0) == 0x80) ++end;
    ++chars;
  }
  return name + " " + key.substr(0, end);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    // Only ASCII letters change, which keeps the result independent of the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string Storyboard::Probe(const StageFrame& frame, const Names& names) {
  std::vector<std::string> parts;
  // Always present, so parts[0] exists when the line is joined at the end.
  parts.push_back("pill " + d1(frame.Pill.X) + ".." + d1(frame.Pill.X + frame.Pill.Width));
  for (const auto& c : *frame.Characters) {
    Vec centre = c.Box.Centre();
    std::string text = who(names, c.TeamId, c.Key());
    // Standing is the ordinary role and is left out to keep lines short.
    if (c.Role != CharacterRole::Standing) text += " " + std::string(toString(c.Role));
    text += " " + std::string(toString(c.State)) + " x " + d1(centre.X) + " y " + d1(centre.Y) +
            " " + d1(c.Box.Width) + "pt a " + d2(c.Opacity) + suffix(c.Transform);
    if (c.Badge) {
      text += " badge " + c.Badge->Figure.Text;
      // A previous figure means the number is rolling: going from 2 to 3 halfway prints "3(rolling
      // from 2 0.5)".
      if (c.Badge->Figure.Previous) {
        text +=
            "(rolling from " + *c.Badge->Figure.Previous + " " + d2(c.Badge->Figure.Progress) + ")";
      }
      if (std::fabs(c.Badge->Scale - 1) > 0.005) text += " x" + d2(c.Badge->Scale);
    }
    parts.push_back(text);
  }
  for (const auto& coin : *frame.Coins) {
    Vec centre = coin.Box.Centre();
    parts.push_back(lower(toString(coin.Kind)) + "(" + nameOf(names, coin.TeamId) + ") x " +
                    d1(centre.X) + " y " + d1(centre.Y) + " a " + d2(coin.Opacity) +
                    suffix(coin.Transform));
  }
  if (frame.Overflow) {
    const auto& o = *frame.Overflow;
    std::string text = o.Figure.Text;
    if (o.Figure.Previous) text += "(rolling from " + *o.Figure.Previous + ")";
    parts.push_back(text + " x " + d1(o.Box.Centre().X) + " a " + d2(o.Opacity));
  }
  if (frame.Bubble) {
    std::string lines;
    for (const auto& line : *frame.Bubble->Lines) lines += (lines.empty() ? "" : " / ") + line;
    parts.push_back("bubble \"" + lines + "\" at x " + d1(frame.Bubble->Box.X) + " y " +
                    d1(frame.Bubble->Box.Y));
  }
  if (frame.Moment) {
    for (const auto& c : *frame.Moment->Characters) {
      Vec centre = c.Box.Centre();
      parts.push_back("moment " + who(names, c.TeamId, c.Key) + " x " + d1(centre.X) + " y " +
                      d1(centre.Y) + " a " + d2(c.Opacity) + suffix(c.Transform));
    }
    // Written for every moment, with opacity 0 when it has no bubble.
    parts.push_back("moment bubble a " +
                    d2(frame.Moment->Bubble ? frame.Moment->Bubble->Opacity : 0));
  }
  if (frame.Panel) {
    const auto& p = *frame.Panel;
    parts.push_back("panel " + std::string(toString(p.Scene.Tab)) + " shape " + p.Shape.toString() +
                    " r " + d1(p.Radius) + " content a " + d2(p.ContentOpacity) + " island a " +
                    d2(p.ClosedOpacity));
    for (const auto& c : *p.Characters) {
      Vec centre = c.Box.Centre();
      // Without an agent the team's id is passed as the key, which makes who() print the team name
      // alone.
      parts.push_back("panel " + who(names, c.TeamId, c.Agent ? *c.Agent : c.TeamId) +
                      (c.Helper ? " helper" : "") + " " + std::string(toString(c.State)) + " x " +
                      d1(centre.X) + " y " + d1(centre.Y) + " " + d1(c.Box.Width) + "pt a " +
                      d2(c.Opacity));
    }
  }
  std::string out = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) out += " | " + parts[i];
  return out;
}

std::string Storyboard::Render(const Script& script) {
  Names names;
  // Names are gathered from all steps before the run, so probes can use them from the start. The
  // last name seen for an id wins, even in probes before the rename.
  for (const auto& step : script.Steps) {
    const auto* update = std::get_if<UpdateStep>(&step);
    if (!update) continue;
    for (const auto& team : update->Update.State.TeamItems()) names[team.Id] = team.Name;
    for (const auto& event : update->Update.Events) {
      // A team that left may be gone from the state while the stage still shows it, so its name is
      // taken from the event too.
      if (const auto* left = std::get_if<common::TeamLeft>(&event))
        names[left->Team.Id] = left->Team.Name;
    }
  }
  std::vector<std::pair<double, std::string>> probes;
  // No sample times are passed; the probe itself samples the stage at its time, and Run calls it
  // in ascending order.
  auto stage = Script::Run(
      script, {}, [&](Stage& s, double t) { probes.emplace_back(t, Probe(s.Sample(t), names)); });

  // These are the settings the script starts with; later ConfigureSteps do not alter the header.
  const auto& settings = script.Settings;
  auto onOff = [](bool v) { return v ? "on" : "off"; };
  std::string out = "# " + script.Name + "\n";
  out += "source: " + script.Source + "\n";
  out += "settings: pack " + settings.Pack.Id + " (body fill " +
         formatNumber(settings.Pack.BodyFill) + ", " + std::to_string(settings.Pack.Count) +
         " drawings), " + std::string(toString(settings.Arrangement)) + ", moments " +
         onOff(settings.Moments) + ", names " + onOff(settings.Names) + ", reduce motion " +
         onOff(settings.ReduceMotion) + ", try-on " + onOff(settings.TryOn) + ", " +
         std::string(languageName(settings.Language)) + ", window " +
         formatNumber(settings.WindowWidth) + ", screen " + Stage::Fmt(settings.ScreenWidth) + "\n";
  out +=
      "time: seconds from the script's start; x from the island's centre, y down from its top edge "
      "(DIPs)\n\n";

  // Journal lines and probes by time; at equal times the journal comes first.
  struct Line {
    double Time;
    int Kind;
    std::size_t Order;
    std::string Text;
  };
  std::vector<Line> lines;
  const auto& beats = stage->Beats();
  for (std::size_t i = 0; i < beats.size(); ++i) {
    lines.push_back({beats[i].Time, 0, i,
                     trimmed(seconds(beats[i].Time) + "  " + padded(beats[i].Subject, 14) + " " +
                             beats[i].Text)});
  }
  for (std::size_t i = 0; i < probes.size(); ++i) {
    lines.push_back(
        {probes[i].first, 1, i,
         trimmed(seconds(probes[i].first) + "  " + padded("@", 14) + " " + probes[i].second)});
  }
  // Order is the index within one kind, so beats at the same time keep their journal order.
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
    if (a.Time != b.Time) return a.Time < b.Time;
    if (a.Kind != b.Kind) return a.Kind < b.Kind;
    return a.Order < b.Order;
  });
  for (const auto& line : lines) out += line.Text + "\n";
  // Added after the sort, so it stays last whatever times the other lines carry.
  out += "\n" +
         trimmed(seconds(script.Duration) + "  " + padded("end", 14) + " " +
                 Probe(stage->Sample(script.Duration), names)) +
         "\n";
  return out;
}

}  // namespace oskel::motion
