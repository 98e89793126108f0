// Backup folder names: a name is a date exactly when it is YYYY-MM-DD and the calendar of the
// standard library knows that day, and then its day number is the library's; every day from
// year 1 to 9999 spelled that way reads back as itself.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "monitor/cleaning/backup_dates.h"

namespace {

bool Digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return !text.empty();
}

// The plain reading: fields by position, validity from <chrono>.
bool ReferenceDate(std::string_view text, int64_t* day) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  if (!Digits(text.substr(0, 4)) || !Digits(text.substr(5, 2)) || !Digits(text.substr(8, 2))) {
    return false;
  }
  const int year = std::stoi(std::string(text.substr(0, 4)));
  const unsigned month = static_cast<unsigned>(std::stoi(std::string(text.substr(5, 2))));
  const unsigned dayOfMonth = static_cast<unsigned>(std::stoi(std::string(text.substr(8, 2))));
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month},
                                         std::chrono::day{dayOfMonth}};
  if (year < 1 || !date.ok()) return false;
  *day = std::chrono::sys_days(date).time_since_epoch().count();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int64_t day = 0, expected = 0;
  const bool parsed = ParseBackupDate(text, &day);
  if (parsed != ReferenceDate(text, &expected) || (parsed && day != expected)) std::abort();

  if (size < 4) return 0;
  uint32_t pick;
  std::memcpy(&pick, data, 4);
  // Days from 0001-01-01 to 9999-12-31.
  constexpr int64_t kFirst = -719162, kLast = 2932896;
  const int64_t wanted = kFirst + static_cast<int64_t>(pick % (kLast - kFirst + 1));
  const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(wanted))};
  char name[16];
  std::snprintf(name, sizeof name, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  if (!ParseBackupDate(name, &day) || day != wanted) std::abort();
  return 0;
}
