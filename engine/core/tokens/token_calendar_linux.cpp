// On Linux the date library reads the system's zone database itself.

namespace oskel::engine {

void prepareZoneDatabase() {}

}  // namespace oskel::engine
