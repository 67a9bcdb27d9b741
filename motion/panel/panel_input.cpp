/*
 * Turns the panel's input records into text and answers the few questions about them that take
 * more than reading a member: whether a task is blank, which day stands in for an absent one, and
 * which face belongs to an id. Optional shared lists are printed as an element count in square
 * brackets rather than by their contents. Nothing here changes an existing record, since WithFaces
 * works on a copy.
 */
#include "motion/panel/panel_input.h"

#include "base/utf8.h"
#include "common/text/text_form.h"

namespace oskel::motion {
namespace {

using common::TextForm;

}  // namespace

// The enumerator's number is the index into the array, so the names must stay in the order of the
// enum: AtLeast is 1 and reads "AtLeast". There is no range check; a value cast from outside 0 to
// 2 would read past the array.
std::string_view toString(PanelQuality value) {
  static constexpr std::string_view kNames[] = {"Exact", "AtLeast", "About"};
  return kNames[static_cast<int>(value)];
}

// Indexed by enumerator like the quality names, so a new activity needs its name added at the same
// position here.
std::string_view toString(PanelActivity value) {
  static constexpr std::string_view kNames[] = {"Thinking", "Reading", "Editing", "Command",
                                                "Search",   "Fetch",   "Waiting"};
  return kNames[static_cast<int>(value)];
}

std::string PanelAmount::toString() const {
  return TextForm("PanelAmount")
      .number("Value", Value)
      .field("Quality", motion::toString(Quality))
      .done();
}

std::string PanelProject::toString() const {
  return TextForm("PanelProject")
      .field("Id", Id)
      .field("Name", Name)
      .optionalText("Alias", Alias)
      .optionalNumber("Ordinal", Ordinal)
      .done();
}

std::string PanelHelper::toString() const {
  return TextForm("PanelHelper").field("Id", Id).optionalNumber("StartedAt", StartedAt).done();
}

// Trimming is used just for the blank test; the view returned covers the whole untrimmed text. It
// points into Task, so it must not outlive this agent or a change to its Task.
std::optional<std::string_view> PanelAgent::TaskText() const {
  if (!Task || base::trimWhitespaceAndNewlines(*Task).empty()) return std::nullopt;
  return std::string_view(*Task);
}

// Called prints as "[0]" for an empty list but as an empty string for a null one, which keeps the
// two apart in the output.
std::string PanelAgent::toString() const {
  return TextForm("PanelAgent")
      .field("Id", Id)
      .field("ProjectId", ProjectId)
      .flag("Waiting", Waiting)
      .field("Client", Client)
      .optionalText("Model", Model)
      .optionalText("Vendor", Vendor)
      .field("Activity", Activity ? motion::toString(*Activity) : std::string_view())
      .optionalText("Object", Object)
      .optionalRecord("Tokens", Tokens)
      .optionalNumber("StartedAt", StartedAt)
      .optionalNumber("LastActivityAt", LastActivityAt)
      .number("Helpers", Helpers)
      .optionalText("Task", Task)
      .optionalNumber("SilentSince", SilentSince)
      .field("Called", Called ? "[" + std::to_string(Called->size()) + "]" : std::string())
      .done();
}

std::string PanelFace::toString() const {
  return TextForm("PanelFace").number("Drawing", Drawing).optionalNumber("Seed", Seed).done();
}

std::string PanelHour::toString() const {
  return TextForm("PanelHour")
      .number("Start", Start)
      .number("End", End)
      .optionalRecord("Output", Output)
      .done();
}

std::string PanelModelShare::toString() const {
  return TextForm("PanelModelShare")
      .field("Name", Name)
      .optionalText("Vendor", Vendor)
      .field("Client", Client)
      .optionalRecord("Output", Output)
      .done();
}

std::string PanelMoney::toString() const {
  return TextForm("PanelMoney")
      .number("MinorUnits", MinorUnits)
      .field("Currency", Currency)
      .number("Exponent", Exponent)
      .field("Quality", motion::toString(Quality))
      .flag("Unpriced", Unpriced)
      .done();
}

// The day is allocated once, on the first call, and never deleted, so references to it stay valid
// even while other static objects are being destroyed. Today() relies on this when it returns a
// reference for an input without a day.
const PanelDay& PanelDay::EmptyDay() {
  static const PanelDay* empty = new PanelDay();
  return *empty;
}

std::string PanelDay::toString() const {
  return TextForm("PanelDay")
      .optionalRecord("Output", Output)
      .optionalRecord("ApiValue", ApiValue)
      .optionalRecord("Peak", Peak)
      .flag("CoverageComplete", CoverageComplete)
      .optionalRecord("Ended", Ended)
      .optionalRecord("AgentSeconds", AgentSeconds)
      .optionalRecord("LongestSeconds", LongestSeconds)
      .field("Hours", Hours ? "[" + std::to_string(Hours->size()) + "]" : std::string())
      .field("Models", Models ? "[" + std::to_string(Models->size()) + "]" : std::string())
      .flag("Rolling", Rolling)
      .optionalNumber("TokensAsOf", TokensAsOf)
      .done();
}

std::string PanelEnded::toString() const {
  return TextForm("PanelEnded")
      .field("Id", Id)
      .field("ProjectId", ProjectId)
      .optionalNumber("EndedAt", EndedAt)
      .done();
}

// Null means either that the input carries no faces or that the id has none; callers cannot tell
// which. A non-null result points into the shared map and is valid as long as some owner keeps
// that map alive.
const PanelFace* PanelInput::FaceOf(std::string_view id) const {
  if (!Faces) return nullptr;
  auto found = Faces->find(id);
  return found == Faces->end() ? nullptr : &found->second;
}

// The copy shares its project, agent and run lists with this input. As lists compare by identity,
// the two inputs stay equal except where the faces differ.
PanelInput PanelInput::WithFaces(PanelFaces faces) const {
  PanelInput copy = *this;
  copy.Faces = std::move(faces);
  return copy;
}

// Day, Zone and EndedRuns show what was actually set, while Today, TimeZone and Ended show what
// readers get after the defaults are applied.
std::string PanelInput::toString() const {
  return TextForm("PanelInput")
      .number("Now", Now)
      .list("Projects", ProjectItems().size())
      .list("Agents", AgentItems().size())
      .number("Running", Running)
      .number("Waiting", Waiting)
      .flag("PendingAdmission", PendingAdmission)
      .flag("Names", Names)
      .field("EndedRuns", EndedRuns ? "[" + std::to_string(EndedRuns->size()) + "]" : std::string())
      .optionalRecord("Day", Day)
      .field("Zone", Zone ? Zone->DisplayName() : std::string())
      .field("Faces", Faces ? "[" + std::to_string(Faces->size()) + "]" : std::string())
      .list("Ended", Ended().size())
      .field("Today", Today().toString())
      .field("TimeZone", TimeZone().DisplayName())
      .done();
}

}  // namespace oskel::motion
