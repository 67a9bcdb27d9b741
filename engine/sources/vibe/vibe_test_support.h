/*
 * Builds the records as text and lays them out on disk where the session store looks for them.
 * Arguments are pasted in without escaping, so they must not hold quotes or backslashes unless
 * they are JSON themselves. The larger builders wrap the smaller ones: an envelope goes into a
 * set_envelope operation, that into a delta payload, and that into a journal line. Tests search
 * for exact pieces of these texts and replace them, so a change of spacing or member order here
 * can break them.
 */
#pragma once
// Builders of the Vibe agent's compact JSON records for the tests.

#include <cstdint>
#include <string>

namespace oskel::engine::vibe_testing {

// A turn is written when turnID is not empty, and active_turn_id when the status is also one that
// has an active turn. For instance, idle with turn "T" gives a latest_turn but no active_turn_id.
inline std::string envelope(const std::string& status, const std::string& turnID,
                            const std::string& turnStatus, std::int64_t input, std::int64_t output,
                            std::int64_t total, std::int64_t startedMs = 1000,
                            std::int64_t completedMs = 0) {
  std::string s = R"({"format":"harness.public-session-state/v1","session":{"status":{"type":")" +
                  status + "\"";
  if (status == "running" || status == "blocked") s += R"(,"active_turn_id":")" + turnID + "\"";
  // The first brace closes the status, and the last two close token_usage and session, so
  // latest_turn lands at the root.
  s += R"(},"token_usage":{"input_tokens":)" + std::to_string(input) + R"(,"output_tokens":)" +
       std::to_string(output) + R"(,"total_tokens":)" + std::to_string(total) + "}}";
  if (!turnID.empty()) {
    // An open turn gets a null completed_at whatever completedMs holds.
    s += R"(,"latest_turn":{"id":")" + turnID + R"(","status":")" + turnStatus +
         R"(","started_at":)" + std::to_string(startedMs) + R"(,"completed_at":)" +
         (turnStatus == "in_progress" ? std::string("null") : std::to_string(completedMs)) + "}";
  }
  return s + "}";
}

// One journal line without its line feed.
inline std::string journalLine(const std::string& payload, std::int64_t sequence,
                               const std::string& type) {
  // The previous hash is a fixed text, so lines built here do not form a real chain.
  return R"({"payload":)" + payload +
         R"(,"previous_record_sha256":"0123abcd","recovery_journal_record_version":1,"sequence":)" +
         std::to_string(sequence) + R"(,"type":")" + type + "\"}";
}

inline std::string setEnvelope(const std::string& env) {
  return R"({"op":"set_envelope","state":)" + env + "}";
}

// `ops` is the inside of the array: one operation, or several joined by commas.
inline std::string deltaPayload(const std::string& ops) {
  return R"({"delta":[)" + ops + R"(],"watermark":3})";
}

inline std::string projectionDelta(const std::string& env, std::int64_t sequence) {
  return journalLine(deltaPayload(setEnvelope(env)), sequence, "projection_delta");
}

// Ends in exactly one line feed, which the tests cut off or double.
inline std::string lease(const std::string& sessionID, std::int64_t pid,
                         const std::string& acquiredAt) {
  return R"({"lease_version":1,"session_id":")" + sessionID + R"(","process_id":)" +
         std::to_string(pid) + R"(,"acquired_at":")" + acquiredAt + "\"}\n";
}

// The generation is not checked or padded, so tests can pass malformed ones.
inline std::string pointer(const std::string& sessionID, const std::string& generation,
                           std::int64_t sequence) {
  return R"({"store_format":"mistral.vibe.unified-session-store/v1","store_format_minor":8,"session_id":")" +
         sessionID + R"(","generation":")" + generation + R"(","snapshot_sequence":)" +
         std::to_string(sequence) + "}\n";
}

inline std::string manifest(const std::string& sessionID, const std::string& generation,
                            std::int64_t sequence) {
  // The name takes 8 + 16 + 6 = 30 characters and a terminator. Even a 19-digit sequence needs
  // just 34 bytes.
  char journal[40];
  std::snprintf(journal, sizeof journal, "journal/%016lld.jsonl",
                static_cast<long long>(sequence + 1));
  // The segment's name and first_sequence both come from sequence + 1: a snapshot at 4 gives
  // 0000000000000005.jsonl and 5.
  return R"({"manifest_version":1,"session_id":")" + sessionID + R"(","generation":")" +
         generation + R"(","snapshot_sequence":)" + std::to_string(sequence) +
         R"(,"projection_state":{"path":"projection.json"},"runtime_state":{"path":"runtime.json"},)" +
         R"("recovery_journal_segment":{"path":")" + journal + R"(","first_sequence":)" +
         std::to_string(sequence + 1) + "}}\n";
}

inline std::string projectionState(const std::string& sessionID, const std::string& env) {
  return R"({"projection_state_version":1,"session_id":")" + sessionID + R"(","snapshot":)" + env +
         "}\n";
}

// `callbacks` is a JSON array given as text. No line feed follows the object.
inline std::string runtimeState(const std::string& sessionID, const std::string& callbacks = "[]") {
  return R"({"runtime_state_version":3,"identity":{"kind":"root","depth":0,"session_id":")" +
         sessionID + R"("},"callbacks":)" + callbacks + "}";
}

}  // namespace oskel::engine::vibe_testing

#include <filesystem>
#include <fstream>

namespace oskel::engine::vibe_testing {

// One session's files in a session store under `root` (".vibe/logs/session").
struct SessionFiles {
  std::string root;
  std::string id;
  std::string generation = "0000000000000001";
  std::int64_t snapshotSequence = 4;

  std::string folder() const { return root + "/unified/" + id; }
  std::string generationFolder() const { return folder() + "/generations/" + generation; }
  // Must give the same name that manifest() writes, or the store would look for a journal that was
  // not created.
  std::string journal() const {
    char name[40];
    std::snprintf(name, sizeof name, "/journal/%016lld.jsonl",
                  static_cast<long long>(snapshotSequence + 1));
    return folder() + name;
  }
  // Replaces the whole file. The stream is a temporary, so it is flushed and closed before the
  // call returns and a refresh right after sees the bytes.
  static void put(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Does not create folders, so write() or put() has to come first.
  static void add(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
  }
  // Pointer, manifest, projection state, runtime state and an empty journal.
  void write(const std::string& seed) const {
    put(generationFolder() + "/manifest.json", manifest(id, generation, snapshotSequence));
    put(generationFolder() + "/projection.json", projectionState(id, seed));
    put(generationFolder() + "/runtime.json", runtimeState(id));
    // Empties the journal, so lines added before a second write() of the same generation are lost.
    put(journal(), "");
    // Goes last, so the files of the generation exist by the time the pointer names it.
    put(folder() + "/CURRENT", pointer(id, generation, snapshotSequence));
  }
};

}  // namespace oskel::engine::vibe_testing
