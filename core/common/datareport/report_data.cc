/*
 * Supplies the out-of-line members of the report records, nearly all defaulted, and the arithmetic
 * that turns raw counters into the figures a quality record carries.
 */
#include "core/common/datareport/report_data.h"

namespace im {
namespace common {

ReportCommonHead::ReportCommonHead() = default;
ReportCommonHead::ReportCommonHead(const ReportCommonHead& other) = default;
ReportCommonHead& ReportCommonHead::operator=(const ReportCommonHead& other) =
    default;
ReportCommonHead::~ReportCommonHead() = default;

EventData::EventData() = default;
EventData::~EventData() = default;

QualityData::QualityData() = default;
QualityData::~QualityData() = default;

QualityStatistics::QualityStatistics() = default;
QualityStatistics::QualityStatistics(uint32_t type) : type(type) {}
QualityStatistics::~QualityStatistics() = default;

double QualityStatistics::GetAverageValue() const {
  // Without this test the division would be 0.0 / 0, which yields NaN.
  if (success_count == 0)
    return 0;
  // The cast keeps the fraction: a total of 250 over 4 successes gives 62.5, not 62.
  return static_cast<double>(value_total) / success_count;
}

double QualityStatistics::GetPercent() const {
  if (total_count == 0)
    return 0;
  // The cast comes before the division: 3 of 4 gives 0.75, then 75, where integer division would
  // give 0.
  return static_cast<double>(success_count) / total_count * 100;
}

void QualityStatistics::Clear() {
  total_count = 0;
  success_count = 0;
  value_total = 0;
}

FrequencyLimit::FrequencyLimit() = default;
FrequencyLimit::FrequencyLimit(const FrequencyLimit& other) = default;
FrequencyLimit& FrequencyLimit::operator=(const FrequencyLimit& other) =
    default;
FrequencyLimit::~FrequencyLimit() = default;

}  // namespace common
}  // namespace im
