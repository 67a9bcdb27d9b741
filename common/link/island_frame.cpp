/*
 * Gives the frame values their shared empty lists, comparison by content, text forms and hashes. A
 * list pointer may be null, and readers go through `TeamItems` and `MemberItems`, which turn null
 * into an empty list. Hashes follow the defaulted equalities: teams and frames hash the address of
 * their list, members and helpers hash content. A field added to a type must therefore also be
 * added to its hash, its text form and, for a team, `SameTeam`.
 */
#include "common/link/island_frame.h"

#include <charconv>
#include <functional>

#include "base/hash.h"
#include "common/text/text_form.h"

namespace oskel::common {
namespace {

// Indexed by the enum's number and shared by `TeamState` and `MemberState`, so both must keep this
// order: 0 is Working, 2 is Leaving.
const char* const kStateNames[] = {"Working", "Finished", "Leaving"};
// Same order as `MemberActivity`, from Thinking at 0 to Fetch at 5.
const char* const kActivityNames[] = {"Thinking", "Reading", "Editing",
                                      "Command",  "Search",  "Fetch"};

// Folds values one after another into a 64-bit state. Each step starts from the last result, so
// the order of the `add` calls is part of the hash.
class Hasher {
 public:
  template <typename T>
  Hasher& add(const T& value) {
    mix(std::hash<T>{}(value));
    return *this;
  }
  template <typename T>
  Hasher& add(const std::optional<T>& value) {
    // Adding 1 keeps a present value apart from none: where `std::hash` gives 0 for 0, a seed of 0
    // mixes in 1 and no seed mixes in 0. A hash of the largest value wraps to 0, which costs only
    // a collision.
    mix(value ? std::hash<T>{}(*value) + 1 : 0);
    return *this;
  }
  std::size_t done() const { return static_cast<std::size_t>(state_); }

 private:
  void mix(std::size_t value) {
    std::uint64_t s = state_ ^ value;
    state_ = base::splitMix64(s);
  }
  std::uint64_t state_ = base::kFnv1a64Offset;
};

}  // namespace

std::string_view toString(TeamState value) {
  return kStateNames[static_cast<int>(value)];
}
std::string_view toString(MemberState value) {
  return kStateNames[static_cast<int>(value)];
}
std::string_view toString(MemberActivity value) {
  return kActivityNames[static_cast<int>(value)];
}

const std::vector<Member>& Team::MemberItems() const {
  return Members ? *Members : *NoMembers();
}

// One list for the whole process. Team equality compares list identity, so two default teams are
// equal only because both hold this same pointer.
const MemberList& Team::NoMembers() {
  static const MemberList empty = std::make_shared<const std::vector<Member>>();
  return empty;
}

const std::vector<Team>& Frame::TeamItems() const {
  return Teams ? *Teams : *NoTeams();
}

const TeamList& Frame::NoTeams() {
  static const TeamList empty = std::make_shared<const std::vector<Team>>();
  return empty;
}

const Frame& Frame::Empty() {
  static const Frame empty{};
  return empty;
}

// Unlike the defaulted equality, this lists the fields by hand. Equal pointers settle the members
// without a walk; otherwise the contents are compared, and a null list matches an empty one.
bool Frame::SameTeam(const Team& a, const Team& b) {
  return a.Id == b.Id && a.Name == b.Name && a.Alias == b.Alias && a.Ordinal == b.Ordinal &&
         a.Generic == b.Generic && a.State == b.State && a.Agents == b.Agents &&
         a.ArrivedAt == b.ArrivedAt && a.Seed == b.Seed &&
         (a.Members == b.Members || a.MemberItems() == b.MemberItems());
}

// Each call makes a new list, so teams built from equal members in two calls differ under `==` but
// pass `SameTeam`.
MemberList makeMemberList(std::vector<Member> members) {
  return std::make_shared<const std::vector<Member>>(std::move(members));
}

TeamList makeTeamList(std::vector<Team> teams) {
  return std::make_shared<const std::vector<Team>>(std::move(teams));
}

std::string toString(const Helper& value) {
  return TextForm("Helper")
      .field("Id", value.Id)
      .field("State", toString(value.State))
      .optionalNumber("Since", value.Since)
      .done();
}

std::string toString(const Member& value) {
  return TextForm("Member")
      .field("Id", value.Id)
      .field("Client", value.Client)
      .field("State", toString(value.State))
      .optionalNumber("Since", value.Since)
      .flag("Approximate", value.Approximate)
      .optionalText("Title", value.Title)
      .field("Activity", value.Activity ? toString(*value.Activity) : std::string_view())
      .list("Helpers", value.Helpers.size())
      .done();
}

std::string toString(const Team& value) {
  return TextForm("Team")
      .field("Id", value.Id)
      .field("Name", value.Name)
      .optionalText("Alias", value.Alias)
      .optionalNumber("Ordinal", value.Ordinal)
      .optionalText("Generic", value.Generic)
      .field("State", toString(value.State))
      .number("Agents", value.Agents)
      .number("ArrivedAt", value.ArrivedAt)
      .list("Members", value.MemberItems().size())
      .optionalNumber("Seed", value.Seed)
      .done();
}

std::string toString(const Counts& value) {
  return TextForm("Counts")
      .number("Working", value.Working)
      .number("Teams", value.Teams)
      .number("FinishedToday", value.FinishedToday)
      .done();
}

std::string toString(const Frame& value) {
  return TextForm("Frame")
      .number("Seq", value.Seq)
      .number("At", value.At)
      .list("Teams", value.TeamItems().size())
      .field("Counts", toString(value.Counts))
      .done();
}

std::size_t hashOf(const Helper& value) {
  return Hasher().add(value.Id).add(static_cast<int>(value.State)).add(value.Since).done();
}

std::size_t hashOf(const Member& value) {
  Hasher h;
  h.add(value.Id)
      .add(value.Client)
      .add(static_cast<int>(value.State))
      .add(value.Since)
      .add(value.Approximate);
  // The shift by 1 leaves 0 for no activity, as Thinking is itself number 0.
  h.add(value.Title).add(value.Activity ? static_cast<int>(*value.Activity) + 1 : 0);
  for (const Helper& helper : value.Helpers) h.add(hashOf(helper));
  return h.done();
}

// Hashes the list's address, in step with equality. Two teams that pass `SameTeam` can thus have
// different hashes.
std::size_t hashOf(const Team& value) {
  return Hasher()
      .add(value.Id)
      .add(value.Name)
      .add(value.Alias)
      .add(value.Ordinal)
      .add(value.Generic)
      .add(static_cast<int>(value.State))
      .add(value.Agents)
      .add(value.ArrivedAt)
      .add(value.Members.get())
      .add(value.Seed)
      .done();
}

std::size_t hashOf(const Counts& value) {
  return Hasher().add(value.Working).add(value.Teams).add(value.FinishedToday).done();
}

std::size_t hashOf(const Frame& value) {
  return Hasher()
      .add(value.Seq)
      .add(value.At)
      .add(value.Teams.get())
      .add(hashOf(value.Counts))
      .done();
}

}  // namespace oskel::common
