#pragma once
// The Today page's texts that do not need a toolkit: labels in capitals by
// the text's language, the two lines and the tooltip of a member row, and
// times of day on the local clock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time_zone.h"
#include "common/text/l10n.h"
#include "settings/logic/agents/agent_marks.h"
#include "settings/logic/today/today_model.h"

namespace oskel::settings {

struct TodayUi {
  // Simplified Chinese has no capitals: unchanged; every other language
  // upper-cased (by code point, never by the process locale).
  static std::string Caps(std::string_view text, common::Language language);
  static std::string Caps(std::string_view text);
  // Letter spacing of a label in thousandths of an em.
  static int LabelSpacing(common::Language language);

  // "HH:mm" of a time (ms since 1970) on the zone's clock.
  static std::string Clock(std::int64_t unixMillis, const base::TimeZone& zone);

  struct MemberLines {
    std::string First;
    std::optional<std::string> Second;  // none: one line only
    std::string Tooltip;
    bool operator==(const MemberLines&) const = default;
  };
  // A card's row (compact) or the panel's (not compact: the brand heads
  // the row, the title is the second line).
  static MemberLines LinesFor(const TodayMember& member, bool compact, const base::TimeZone& zone);
  // The word and the elapsed time, those present, joined by " · ".
  static std::string ActivityOf(const TodayMember& member);

  // How a mark's view box fills a size × size square from its top-left
  // corner: scaled by size / width, shifted by the box's origin.
  struct MarkPlace {
    double Scale = 1;
    double X = 0;
    double Y = 0;
    bool operator==(const MarkPlace&) const = default;
  };
  static MarkPlace PlaceMark(const AgentMarks::Mark& mark, double size);

  static constexpr std::string_view kJoin = " \xc2\xb7 ";
};

}  // namespace oskel::settings
