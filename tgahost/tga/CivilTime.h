// SPDX-License-Identifier: MIT
// Calendar dates from seconds since 1970 (UTC) and back, without the C
// library's time zone state: the same on every system and thread.
#pragma once

#include <cstdint>

namespace tgahost {

// Turns UTC seconds into a calendar date and a date into a day number by integer arithmetic alone.
// Both directions count years from March, so that the leap day is the last day of a year, and
// group them in 400-year eras of 146097 days. The asserts at the end check both at compile time on
// 29 February 2000.
struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int weekday = 4;  // 0 is Sunday; 1 January 1970 was a Thursday
};

constexpr bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr int daysInMonth(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr std::int64_t daysFromCivil(std::int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives -400 / 400 = era -1.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // 29 February: month + 9 is 11, (153 * 11 + 2) / 5 is 337, and adding 28 gives day 365, the last
  // of a March-based year.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

constexpr CivilTime civilFromUnix(std::int64_t seconds) {
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // Second -1 leaves a rest of -1, which becomes 86399 on day -1: 23:59:59 on 31 December 1969.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  CivilTime t;
  t.hour = static_cast<int>(rest / 3600);
  t.minute = static_cast<int>(rest / 60 % 60);
  t.second = static_cast<int>(rest % 60);
  // The 11 is 4 plus a full week, which keeps the sum positive before 1970: day -1 gives 10 % 7 =
  // 3, a Wednesday.
  t.weekday = static_cast<int>(((days % 7) + 11) % 7);  // day 0 was a Thursday (4)
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t dayOfEra = z - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months since March, so 10 and 11 are January and February of the next calendar year.
  const std::int64_t mp = (5 * dayOfYear + 2) / 153;
  t.day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yearOfEra + era * 400 + (t.month <= 2 ? 1 : 0));
  return t;
}
static_assert(civilFromUnix(0).year == 1970 && civilFromUnix(951782400).month == 2 && civilFromUnix(951782400).day == 29);
static_assert(daysFromCivil(2000, 2, 29) == 11016 && civilFromUnix(951782400).weekday == 2);

}  // namespace tgahost
