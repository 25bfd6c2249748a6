/*
 * Turns the calendar settings into one count of milliseconds by integer day arithmetic, without
 * consulting a system clock or time zone. Fields are checked one by one from year to second, and
 * the day check relies on year and month having passed already.
 */
#include "env/epoch.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "settings/settings.hpp"

namespace zeb {

namespace {

bool isLeapYear(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(std::int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  // Years run from March here, so January and February belong to the year before and a leap day
  // comes last.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted to get the floor: year -1 gives
  // era -1 and year_of_era 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // An era of 400 years has 146097 days. For 1970-01-01 the sum is 4 * 146097 + 135080 - 719468 =
  // 0.
  return era * 146097 + day_of_era - 719468;
}

void requireRange(const char* key, std::int32_t value, std::int32_t low, std::int32_t high) {
  if (value < low || value > high)
    throw std::invalid_argument(std::string("ZEBEnvironment: ") + key + " must be in [" +
                                std::to_string(low) + ", " + std::to_string(high) + "]");
}

}  // namespace

std::int64_t epochFromCalendar(const ZEBSettings& settings) {
  const std::int32_t year = settings.get_int("year", false);
  // Four-digit years of either sign keep every instant, and the Julian dates formed from it,
  // far inside the 64-bit millisecond range.
  requireRange("year", year, -9999, 9999);
  const std::int32_t month = settings.get_int("month", false);
  requireRange("month", month, 1, 12);
  const std::int32_t day = settings.get_int("day", false);
  requireRange("day", day, 1, daysInMonth(year, month));
  const std::int32_t hour = settings.get_int("hour", false);
  requireRange("hour", hour, 0, 23);
  const std::int32_t minute = settings.get_int("minute", false);
  requireRange("minute", minute, 0, 59);
  const double second = settings.get_float("second", false);
  // Written as a negated condition so that a NaN is refused too.
  if (!(second >= 0.0 && second < 60.0))
    throw std::invalid_argument("ZEBEnvironment: second must be in [0, 60)");
  const std::int64_t whole_minutes =
      (daysFromCivil(year, month, day) * 24 + hour) * 60 + minute;
  // Rounding may carry: 59.9996 seconds becomes 60000 ms, the start of the next minute.
  return whole_minutes * 60000 + static_cast<std::int64_t>(std::llround(second * 1000.0));
}

}  // namespace zeb
