/*
 * Turns the current user's identifier into a security descriptor and puts its access list on the
 * folder. Every step that can fail before the last call returns false with `error` set and the
 * folder untouched.
 */
#include <windows.h>
// After windows.h.
#include <aclapi.h>
#include <sddl.h>

#include "base/wide_text.h"
#include "common/kernel/private_folder.h"
#include "common/kernel/user_identity.h"

namespace oskel::common {

bool MakeFolderPrivate(const std::string& folder, std::string& error) {
  error.clear();
  auto sid = UserIdentity::CurrentUserSid();
  auto path = base::widePath(folder);
  if (!sid || !path) {
    error = "the current user or the folder's path is unknown";
    return false;
  }
  // Full access for the user, on the folder and, inherited, on all inside;
  // protected, so nothing of the parent's list comes in.
  auto text = base::wideText("D:P(A;OICI;FA;;;" + *sid + ")");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!text || !::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                   text->c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
    error = "ConvertStringSecurityDescriptorToSecurityDescriptor failed (" +
            std::to_string(::GetLastError()) + ")";
    return false;
  }
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  // `dacl` points into `descriptor`, so the descriptor is freed only after this call. The flags
  // limit the change to the access list, which is why owner, group and audit list are passed as
  // null.
  DWORD rc = ::SetNamedSecurityInfoW(
      path->data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  ::LocalFree(descriptor);
  // This call returns its error code directly, so GetLastError is not asked here.
  if (rc != ERROR_SUCCESS) {
    error = "SetNamedSecurityInfo " + folder + " failed (" + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

}  // namespace oskel::common
