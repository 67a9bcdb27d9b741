/*
 * Forwards each call to the one process-wide program log, so nothing is held here.
 */
#include "settings/logic/settings_log.h"

#include "common/log/program_log.h"

namespace oskel::settings {

void Log::Open(const std::string& stateRoot) {
  auto& log = common::Log::Instance();
  // Set before the open, so that opening already sees this style.
  log.SetStyle(common::ProgramLog::Style::Settings());
  log.Open(stateRoot);
}

void Log::Line(std::string_view text) {
  common::Log::Line(text);
}

void Log::Error(std::string_view what, const std::exception_ptr& error) {
  common::Log::Error(what, error);
}

void Log::Close() {
  common::Log::Close();
}

}  // namespace oskel::settings
