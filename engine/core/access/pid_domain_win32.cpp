#include "base/never_destroyed.h"
#include "engine/core/access/pid_domain.h"

namespace oskel::engine {

const PidDomain& PidDomain::platform() {
  static const base::NeverDestroyed<WindowsPidDomain> domain;
  return *domain;
}

}  // namespace oskel::engine
