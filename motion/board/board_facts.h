#pragma once
// What every widget of the board reads, computed once per board scene from
// the panel input: the teams with their members (agents, and their helpers
// when faces are known), a stable desk ("slot") per agent, the drawing and
// pose of every member, the hourly rhythm, and the board's texts.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text/l10n.h"
#include "common/text/ordinal_order.h"
#include "common/text/text_accessors.h"
#include "motion/panel/panel_input.h"
#include "motion/vocabulary/pack_info.h"
#include "motion/vocabulary/shared_list.h"
#include "motion/vocabulary/stage_enums.h"
#include "motion/vocabulary/text_measure.h"

namespace oskel::motion {

struct BoardMember {
  std::string Id;
  std::string TeamId;
  PanelAgent Agent;  // for a helper, a row made for it
  bool IsHelper = false;
  std::optional<std::int32_t> Drawing;
  RigState State = RigState::Idle;
  std::int32_t Depth = 0;  // 0 for an agent, 1 for a helper
  std::optional<std::int64_t> Start;
  std::optional<std::string> Caller;  // a helper's agent
  std::int32_t Slot = 0;              // a helper shares its caller's desk
  std::optional<std::uint64_t> Seed;

  bool Waiting() const { return Agent.Waiting; }
  bool operator==(const BoardMember&) const = default;
  std::string toString() const;
};

struct BoardTeam {
  PanelProject Project;
  std::string Name;
  SharedList<BoardMember> Members = emptyList<BoardMember>();
  std::int32_t AtWork = 0;
  std::int32_t Waiting = 0;

  // The agent on the lowest desk; none when the team has only helpers.
  const BoardMember* Lead() const;
  bool operator==(const BoardTeam&) const = default;
  std::string toString() const;
};

struct BoardHour {
  std::optional<PanelAmount> Value;
  std::array<double, 6> Blocks{};  // fill of each block, bottom first, 0..1
  bool Current = false;
  bool Missed = false;  // begun, but no value
  std::optional<std::string> Mark;
  bool operator==(const BoardHour&) const = default;
  std::string toString() const;
};

// Desk numbers that stay with an agent as long as it stays in its team. The
// stage director keeps one for its whole life.
class BoardSlots {
 public:
  using Desks = std::map<std::string, std::int32_t, common::OrdinalLess>;
  const Desks& Assign(std::string_view teamKey, const std::vector<const PanelAgent*>& agents);
  // Forgets every team whose key is not among `shown`.
  void Forget(const std::vector<std::string>& shown);
  bool Empty() const { return teams_.empty(); }

 private:
  std::map<std::string, Desks, common::OrdinalLess> teams_;
};

class BoardFacts {
 public:
  // The measurer must outlive the facts.
  static BoardFacts Make(const PanelInput& input, const PackInfo& pack, BoardSlots& slots,
                         common::Language language, const ITextMeasure& measure);

  const PanelInput& Input() const { return input_; }
  const std::vector<BoardTeam>& Teams() const { return teams_; }
  const common::PanelText& PanelText() const { return panelText_; }
  const common::BoardText& BoardText() const { return boardText_; }
  common::Language Language() const { return panelText_.language(); }
  const ITextMeasure& Measure() const { return *measure_; }
  const std::vector<BoardHour>& Hours() const { return hours_; }
  const std::string& HoursCaption() const { return hoursCaption_; }
  const std::string& HoursKey() const { return hoursKey_; }
  const std::vector<const BoardMember*>& Members() const { return members_; }
  const std::vector<const BoardMember*>& Agents() const { return agents_; }
  std::optional<PanelAmount> Tokens24h() const;
  std::optional<std::string> Money() const;
  std::optional<std::string> Peak() const;
  // A text-table entry in the facts' language.
  std::string T(std::string_view key) const;

  // 0 for an empty text, else the measured width rounded up, plus 1.
  double Width(std::string_view text, double size, int weight) const;
  const BoardTeam* TeamOf(std::string_view teamId) const;
  std::string Title(const BoardMember& member) const;
  std::string Doing(const BoardMember& member) const;
  std::string Elapsed(const BoardMember& member) const;
  std::string Clock(const BoardMember& member) const;
  std::string TeamCount(const BoardTeam& team) const;
  static std::string Maker(const BoardMember& member);

  static std::optional<std::int32_t> Face(const PanelProject& project, std::int32_t slot,
                                          const PackInfo& pack);
  // 64-bit FNV-1a over the text's UTF-16 code units.
  static std::uint64_t Seed(std::string_view text);
  static std::uint64_t SplitMix(std::uint64_t& state);
  struct Rhythm {
    std::vector<BoardHour> Hours;
    std::string Caption;
    std::string Key;
  };
  static Rhythm HoursOf(const PanelInput& input, const common::PanelText& texts);

 private:
  BoardFacts(const PanelInput& input, common::Language language, const ITextMeasure& measure);

  PanelInput input_;
  std::vector<BoardTeam> teams_;
  common::PanelText panelText_;
  common::BoardText boardText_;
  const ITextMeasure* measure_;
  std::vector<BoardHour> hours_;
  std::string hoursCaption_;
  std::string hoursKey_;
  std::vector<const BoardMember*> members_;
  std::vector<const BoardMember*> agents_;
};

}  // namespace oskel::motion
