/*
 * Finds the user behind a process or a pipe client by opening an access token and turning the user
 * in it into identifier text. Every route ends in `sidOfToken`, and a failure on the way gives
 * none rather than a guess. The current user's identifier and the attributes built from it are
 * made on first use and kept.
 */
#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/wide_text.h"
#include "common/kernel/owned_handle.h"
#include "common/kernel/user_identity.h"

namespace oskel::common::UserIdentity {
namespace {

// The first query has no buffer and only reports the size needed. The identifier that `user`
// points to lies inside `buffer`, so the buffer must live until the text is made.
std::optional<std::string> sidOfToken(HANDLE token) {
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return std::nullopt;
  auto buffer = std::make_unique<unsigned char[]>(size);
  if (!::GetTokenInformation(token, TokenUser, buffer.get(), size, &size)) return std::nullopt;
  auto* user = reinterpret_cast<TOKEN_USER*>(buffer.get());
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return std::nullopt;
  std::string sid = base::narrowText(text);
  ::LocalFree(text);
  return sid;
}

std::optional<std::string> sidOfProcessHandle(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return std::nullopt;
  OwnedHandle owned(token);
  return sidOfToken(token);
}

}  // namespace

std::optional<std::string> CurrentUserSid() {
  // The first answer is kept for the whole process, even when it is none.
  static const std::optional<std::string> sid = sidOfProcessHandle(::GetCurrentProcess());
  return sid;
}

std::optional<std::string> ProcessUserSid(std::int32_t pid) {
  if (pid <= 0) return std::nullopt;
  OwnedHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process.ok()) return std::nullopt;
  return sidOfProcessHandle(process.get());
}

std::optional<std::string> PipeClientUserSid(void* pipe) {
  // From here the thread acts as the client, so no path may return before RevertToSelf.
  if (!::ImpersonateNamedPipeClient(pipe)) return std::nullopt;
  HANDLE token = nullptr;
  // TRUE has the right to open the token checked against our process, not against the client being
  // impersonated.
  BOOL opened = ::OpenThreadToken(::GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
  // Back to our own rights before anything else runs on this thread; a
  // thread that cannot revert must not go on as someone else.
  if (!::RevertToSelf()) std::abort();
  if (!opened) return std::nullopt;
  OwnedHandle owned(token);
  return sidOfToken(token);
}

// "S-1-5-21-7-1001" gives 1001. Text without a dash, or with anything but digits after the last
// one, gives 0.
std::uint32_t RelativeId(const std::string& sid) {
  auto dash = sid.rfind('-');
  if (dash == std::string::npos) return 0;
  std::uint32_t value = 0;
  for (char c : sid.substr(dash + 1)) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

void* UserOnlyAttributes() {
  // The initialiser runs once, even with several threads calling; a null result is kept as well.
  static SECURITY_ATTRIBUTES* attributes = []() -> SECURITY_ATTRIBUTES* {
    auto sid = CurrentUserSid();
    if (!sid) return nullptr;
    auto text = base::wideText("D:P(A;;GA;;;" + *sid + ")");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!text || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                     text->c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      return nullptr;
    // Kept for the life of the process, like the objects made with it.
    static SECURITY_ATTRIBUTES made{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    return &made;
  }();
  return attributes;
}

}  // namespace oskel::common::UserIdentity
