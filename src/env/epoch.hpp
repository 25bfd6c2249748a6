#pragma once
// The UTC instant at which simulated time starts, from the calendar settings
// year, month, day, hour, minute (ints) and second (float), proleptic Gregorian calendar,
// years -9999 to 9999.
#include <cstdint>

namespace zeb {

class ZEBSettings;

// Milliseconds since 1970-01-01T00:00:00 UTC, the fraction of `second` rounded to the
// nearest millisecond. Throws std::invalid_argument naming the first field out of range.
std::int64_t epochFromCalendar(const ZEBSettings& settings);

}  // namespace zeb
