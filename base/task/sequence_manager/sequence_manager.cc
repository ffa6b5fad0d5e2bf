/*
 * Holds the settings side of the scheduler interface: a builder fills a move-only settings object
 * and then gives it away.
 */
#include "base/task/sequence_manager/sequence_manager.h"

#include <utility>

#include "base/time/time.h"

namespace imbase {
namespace sequence_manager {

NativeWorkHandle::~NativeWorkHandle() = default;

// In the initialiser the name before the parentheses is the member and the one inside is the
// parameter. A rate of 0.01 stays 0.01 where thread time is supported and becomes 0 elsewhere.
SequenceManager::MetricRecordingSettings::MetricRecordingSettings(
    double task_sampling_rate_for_recording_cpu_time)
    : task_sampling_rate_for_recording_cpu_time(
          ThreadTicks::IsSupported() ? task_sampling_rate_for_recording_cpu_time
                                     : 0) {}

SequenceManager::Settings::Settings() = default;

SequenceManager::Settings::Settings(Settings&& move_from) noexcept = default;

SequenceManager::Settings& SequenceManager::Settings::operator=(
    Settings&& move_from) noexcept = default;

SequenceManager::Settings::~Settings() = default;

SequenceManager::Settings::Builder::Builder() = default;

SequenceManager::Settings::Builder::~Builder() = default;

SequenceManager::Settings::Builder&
SequenceManager::Settings::Builder::SetMessagePumpType(
    MessagePumpType message_pump_type) {
  settings_.message_pump_type = message_pump_type;
  return *this;
}

SequenceManager::Settings::Builder&
SequenceManager::Settings::Builder::SetTickClock(const TickClock* clock) {
  settings_.clock = clock;
  return *this;
}

// Settings cannot be copied, so the builder's own object is moved out; call this last, and once
// per builder.
SequenceManager::Settings SequenceManager::Settings::Builder::Build() {
  return std::move(settings_);
}

}  // namespace sequence_manager
}  // namespace imbase
