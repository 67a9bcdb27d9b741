/*
 * Tests the writer's side within one process: the exact JSON text, the header bytes, the event,
 * and what is given up when a snapshot is too large. Most tests open the section a second time
 * under its name and look at it as a reader would. The shrinking test publishes ever harder
 * snapshots through one writer, so its last step relies on what the earlier ones left there.
 * `LiveChannel` is also tried on plain memory, without any shared object.
 */
#include "common/live/live_state_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/crypto.h"
#include "base/json.h"
#include "base/own_temporary_folder.h"
#include "common/state/state_root.h"

namespace oskel::common {
namespace {

using namespace std::chrono_literals;

// `section` and `event` are built from `root`, so it has to be declared before them. The random
// part gives each test objects of its own.
struct LiveStateNames {
  std::string root = "/test/" + base::randomUuidString();
  std::string section = StateRoot::InstanceName(root, "island-state");
  std::string event = StateRoot::InstanceName(root, "island-state.changed");
};

// Builds a team whose encoded size is easy to steer: 'n' and 't' need no escaping, so each letter
// adds one byte. A title length of 0 leaves the title absent, not empty.
LiveTeam liveTeam(const std::string& id, std::size_t titleLength = 0, std::size_t nameLength = 4) {
  LiveTeam t;
  t.Id = id;
  t.Name = std::string(nameLength, 'n');
  t.Agents = 1;
  LiveMember m{"m-" + id,    "codex",     LiveMemberState::Working, std::nullopt, false,
               std::nullopt, std::nullopt};
  if (titleLength > 0) m.Title = std::string(titleLength, 't');
  t.Members.push_back(m);
  return t;
}

// The length is given explicitly because the header contains zero bytes that would end a C string.
std::string headerBytes(const std::byte* view) {
  return std::string(reinterpret_cast<const char*>(view), 24);
}

TEST(LiveSnapshot, WritesOnlyWhatIsPresent) {
  LiveSnapshot s;
  s.Pid = 42;
  s.Started = 638000000000000000;
  s.At = 1700000000000;
  s.Engine = LiveEngine::Running;
  LiveTeam t{"p1", "Oskel <dev>", "o", 2, std::nullopt, LiveTeamState::Working, 2, {}};
  t.Members.push_back({"a", "claude", LiveMemberState::Working, 1699999999000, true,
                       "Fix the 中 bug", LiveActivity::Editing});
  t.Members.push_back(
      {"b", "codex", LiveMemberState::Finished, std::nullopt, false, std::nullopt, std::nullopt});
  s.Teams.push_back(t);
  s.Teams.push_back(
      {"home", "~", std::nullopt, std::nullopt, "home", LiveTeamState::Leaving, 0, {}});
  s.Finished.push_back({"p0", "done", std::nullopt, 1, 1699999990000});
  EXPECT_EQ(
      s.ToJson(true),
      R"({"v":1,"pid":42,"started":638000000000000000,"at":1700000000000,"engine":"running","teams":[)"
      R"({"id":"p1","name":"Oskel \u003cdev\u003e","alias":"o","ordinal":2,"state":"working","agents":2,"members":[)"
      R"({"id":"a","client":"claude","state":"working","since":1699999999000,"approximate":true,"title":"Fix the \u4e2d bug","activity":"editing"},)"
      R"({"id":"b","client":"codex","state":"finished"}]},)"
      R"({"id":"home","name":"~","generic":"home","state":"leaving","agents":0,"members":[]}],)"
      R"("finished":[{"id":"p0","name":"done","ordinal":1,"at":1699999990000}]})");
  s.Demo = true;
  s.Closed = true;
  // Asks for no titles and at most one team, the two reductions `Publish` relies on.
  std::string limited = s.ToJson(false, 1);
  EXPECT_NE(limited.find(R"("engine":"running","demo":true,"closed":true,"teams":[{"id":"p1")"),
            std::string::npos);
  EXPECT_EQ(limited.find("title"), std::string::npos);
  // The second team carries "home" as its id and as its generic word, so finding neither shows
  // that the limit cut it off.
  EXPECT_EQ(limited.find("\"home\""), std::string::npos);
  EXPECT_TRUE(base::parseJson(limited).ok());
}

TEST(LiveStateWriter, HeaderAndSequenceAfterTwoPublications) {
  LiveStateNames names;
  auto writer = LiveStateWriter::Create(names.section, names.event);
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  EXPECT_FALSE((*writer)->Existed());
  auto reader = SharedSection::OpenExisting(names.section, LiveChannel::kSectionSize, true);
  ASSERT_TRUE(reader.ok());
  // Opened before the first publication, so the signal can be observed from the start.
  auto changed = NamedEvent::OpenExisting(names.event);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(headerBytes(reader->Data()), std::string(24, '\0'));
  EXPECT_EQ(LiveChannel::Read(reader->Data(), reader->Size()), std::nullopt);

  LiveSnapshot first;
  first.Teams.push_back(liveTeam("a"));
  (*writer)->Publish(first);
  std::string payload = first.ToJson(true);
  // Below 256 the length fits in its lowest byte, which lets the expected header add it as a
  // single character.
  ASSERT_LT(payload.size(), 256u);
  // Magic, version 1 and sequence 2: one publication takes the counter from 0 through 1 to 2. The
  // explicit 16 keeps the zero bytes in the string.
  std::string expected("ZWLS\x01\0\0\0\x02\0\0\0\0\0\0\0", 16);
  expected += static_cast<char>(payload.size());
  // Three zeros complete the length; the remaining four bytes are the capacity, 0x00040000 or
  // 262144, lowest byte first.
  expected += std::string("\0\0\0\0\0\x04\0", 7);
  EXPECT_EQ(headerBytes(reader->Data()), expected);
  EXPECT_EQ(LiveChannel::Read(reader->Data(), reader->Size()), payload);
  // A successful wait also resets the event, so the later wait can only be met by the second
  // publication.
  EXPECT_TRUE(changed->Wait(10s));

  LiveSnapshot second = first;
  second.Teams.push_back(liveTeam("b"));
  (*writer)->Publish(second);
  EXPECT_EQ(LiveChannel::Sequence(reader->Data()), 4u);
  EXPECT_EQ((*writer)->LastLength(), second.ToJson(true).size());
  EXPECT_EQ(LiveChannel::Read(reader->Data(), reader->Size()), second.ToJson(true));

  // A second writer while the first holds the section sees the old payload.
  auto later = LiveStateWriter::Create(names.section, names.event);
  ASSERT_TRUE(later.ok());
  EXPECT_TRUE((*later)->Existed());
  // `Create` leaves the payload of a held section alone; only a publication replaces it.
  EXPECT_EQ(LiveChannel::Read(reader->Data(), reader->Size()), second.ToJson(true));

  (*writer)->Dispose();
  (*writer)->Dispose();
  // The second publication's signal is still pending after the first writer is disposed. Taking it
  // here clears the event, so the next check shows that one publication gives one wake-up.
  EXPECT_TRUE(changed->Wait(10s));
  EXPECT_FALSE(changed->Wait(0ms));
  (*writer)->Publish(first);
  // Had the disposed writer still written, the sequence would be 6.
  EXPECT_EQ(LiveChannel::Sequence(reader->Data()), 4u);
  EXPECT_FALSE(changed->Wait(0ms));
}

TEST(LiveStateWriter, OversizedSnapshotsDropTitlesThenHalveTheirTeams) {
  LiveStateNames names;
  auto writer = LiveStateWriter::Create(names.section, names.event);
  ASSERT_TRUE(writer.ok());
  auto reader = SharedSection::OpenExisting(names.section, LiveChannel::kSectionSize, true);
  ASSERT_TRUE(reader.ok());
  auto published = [&] {
    // A failed read is reported, and the "{}" then lets the parse go on without throwing.
    auto text = LiveChannel::Read(reader->Data(), reader->Size());
    EXPECT_TRUE(text);
    return base::Json::parse(text.value_or("{}"));
  };

  // 300,000 bytes with titles, about 200,000 without: every team, no titles.
  LiveSnapshot titled;
  for (int i = 0; i < 10; ++i) titled.Teams.push_back(liveTeam(std::to_string(i), 10000, 20000));
  // These two bounds are what make the case meaningful: too large with titles, within capacity
  // without them.
  ASSERT_GT(titled.ToJson(true).size(), LiveChannel::kCapacity);
  ASSERT_LT(titled.ToJson(false).size(), LiveChannel::kCapacity);
  (*writer)->Publish(titled);
  base::Json json = published();
  EXPECT_EQ(json["teams"].size(), 10u);
  EXPECT_FALSE(json["teams"][0]["members"][0].contains("title"));

  // Ten teams of 60 KB: five would not fit, two do.
  LiveSnapshot wide;
  // The names alone take 600,000 bytes, then 300,000 with five teams and 120,000 with two. Four
  // teams would fit as well, but halving never tries that count.
  for (int i = 0; i < 10; ++i) wide.Teams.push_back(liveTeam(std::to_string(i), 0, 60000));
  wide.Finished.push_back({"f", "finished", std::nullopt, std::nullopt, 5});
  (*writer)->Publish(wide);
  json = published();
  ASSERT_EQ(json["teams"].size(), 2u);
  // The teams kept are the first ones, in their order.
  EXPECT_EQ(json["teams"][1]["id"], "1");

  // One team too large for the section: published with no teams at all.
  LiveSnapshot huge;
  // Half of one team is none, so the next attempt has an empty list and the finishes still go out.
  huge.Teams.push_back(liveTeam("big", 0, 300000));
  huge.Finished = wide.Finished;
  (*writer)->Publish(huge);
  json = published();
  EXPECT_TRUE(json["teams"].empty());
  EXPECT_EQ(json["finished"].size(), 1u);

  // Too large even then: nothing is written, the last snapshot stays.
  std::uint64_t before = LiveChannel::Sequence(reader->Data());
  LiveSnapshot hopeless;
  // Finishes are never cut, and these hold 300,000 bytes of names. With no teams to halve,
  // `Publish` gives up at once.
  for (int i = 0; i < 30; ++i)
    hopeless.Finished.push_back({"f", std::string(10000, 'f'), std::nullopt, std::nullopt, 1});
  (*writer)->Publish(hopeless);
  EXPECT_EQ(LiveChannel::Sequence(reader->Data()), before);
}

TEST(LiveChannel, RefusesAPayloadBeyondTheCapacityUntouched) {
  // The zeroed bytes look like a section nobody has written to, with room for a payload of 16.
  std::vector<std::byte> view(LiveChannel::kHeaderSize + 16);
  EXPECT_FALSE(LiveChannel::Write(view.data(), 16, std::string(17, 'x')));
  EXPECT_EQ(LiveChannel::Sequence(view.data()), 0u);
  EXPECT_TRUE(LiveChannel::Write(view.data(), 16, "{}"));
  EXPECT_EQ(LiveChannel::Read(view.data(), view.size()), "{}");
  // Sequence, length and payload remain valid, so the damaged magic alone must turn the reader
  // away.
  std::memcpy(view.data(), "XXXX", 4);
  EXPECT_EQ(LiveChannel::Read(view.data(), view.size()), std::nullopt);
}

}  // namespace
}  // namespace oskel::common
