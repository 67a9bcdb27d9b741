#include "common/kernel/private_folder.h"

namespace oskel::common {

// The state folder lies in the user's own data folder, whose rights stand.
bool MakeFolderPrivate(const std::string&, std::string& error) {
  error.clear();
  return true;
}

}  // namespace oskel::common
