/*
 * Turns a YYYY-MM-DD name into a day number, so that dates can be compared and subtracted as plain
 * integers across month and year ends. BackupToday formats the clock's local date and passes it
 * through ParseBackupDate, so today's number and a folder's come from the same calculation.
 */
#include "monitor/cleaning/backup_dates.h"

#include <cstdio>
#include <ctime>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned dayOfMonth) {
  // Years are counted from March here, which puts the leap day at the very end; January and
  // February belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + dayOfMonth - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // For 1970-01-01 the era is 4 and dayOfEra is 135080, so 584388 + 135080 - 719468 gives day 0.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(int64_t year, unsigned month) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool ParseBackupDate(std::string_view text, int64_t* day) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  int64_t fields[3] = {0, 0, 0};
  const size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int i = 0; i < 3; ++i) {
    for (size_t at = starts[i]; at < starts[i] + lengths[i]; ++at) {
      if (text[at] < '0' || text[at] > '9') return false;
      fields[i] = fields[i] * 10 + (text[at] - '0');
    }
  }
  const int64_t year = fields[0];
  const unsigned month = static_cast<unsigned>(fields[1]), dayOfMonth = static_cast<unsigned>(fields[2]);
  // The month is checked before DaysInMonth is called, because that function indexes its table
  // with month - 1.
  if (year < 1 || month < 1 || month > 12 || dayOfMonth < 1 || dayOfMonth > DaysInMonth(year, month)) {
    return false;
  }
  *day = DaysFromCivil(year, month, dayOfMonth);
  return true;
}

bool BackupToday(plat::Clock& clock, std::string* text, int64_t* day) {
  std::tm local{};
  if (!clock.LocalTime(clock.Now(), &local)) return false;
  char date[32];
  if (std::strftime(date, sizeof date, "%Y-%m-%d", &local) == 0) return false;
  *text = date;
  return ParseBackupDate(*text, day);
}
