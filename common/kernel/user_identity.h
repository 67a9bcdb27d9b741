#pragma once
// Who a process runs as, and the security that lets only the current user
// open an object: the Windows side of "only our user" (on Linux the runtime
// folder's owner and mode, and the peer's uid, say the same). Platforms
// implement this header (user_identity_win32.cpp); Linux needs none of it.

#include <cstdint>
#include <optional>
#include <string>

namespace oskel::common::UserIdentity {

// The current user's security identifier as text ("S-1-5-21-...").
std::optional<std::string> CurrentUserSid();
// The user that process `pid` runs as; none when it cannot be asked.
std::optional<std::string> ProcessUserSid(std::int32_t pid);
// The user that the client of the server end `pipe` of a named pipe ran as,
// from what the pipe keeps of it (the client's process may be gone); the
// pipe must have been read from. None when it cannot be told.
std::optional<std::string> PipeClientUserSid(void* pipe);
// The last number of a security identifier: the user's relative id, the
// nearest thing Windows has to a uid.
std::uint32_t RelativeId(const std::string& sid);
// Security attributes that give the current user, and nobody else, full
// access ("D:P(A;;GA;;;<sid>)"), for the system's create calls; made once,
// kept for the process. Null when they cannot be made: the caller then
// refuses to create anything.
void* UserOnlyAttributes();

}  // namespace oskel::common::UserIdentity
