/*
 * Builds the task detail service, taking over the collector list in its given order and flooring
 * the refresh interval.
 */
#include "engine/core/sources_api/engine_stand_ins.h"

#include <algorithm>

namespace oskel::engine::standin {

TaskDetailService::TaskDetailService(std::vector<std::shared_ptr<TaskDetailCollecting>> collectors,
                                     double refreshInterval)
    : collectors_(std::move(collectors)), refreshInterval_(std::max(refreshInterval, 0.25)) {}

}  // namespace oskel::engine::standin
