// Calendar to file-time conversion (proleptic Gregorian calendar).
#include "platform/file_time.h"

namespace vok::platform {
namespace {

// Days from 1601-01-01 to the given date.
int64_t daysSince1601(int64_t year, int64_t month, int64_t day) {
    // Count from March so that the leap day ends the year.
    year -= month <= 2 ? 1 : 0;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yearOfEra = year - era * 400;
    int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
    int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
    int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    int64_t daysSinceYear0 = era * 146097 + dayOfEra;
    constexpr int64_t k1601 = 1600 / 400 * 146097 + 306;  // days from 0000-03-01 to 1601-01-01
    return daysSinceYear0 - k1601;
}

} // namespace

uint64_t fileTimeFromCalendar(const LocalTime& time) {
    int64_t days = daysSince1601(time.year, time.month, time.day);
    int64_t seconds = ((days * 24 + time.hour) * 60 + time.minute) * 60 + time.second;
    int64_t units = seconds * 10000000 + static_cast<int64_t>(time.milliseconds) * 10000;
    return units < 0 ? 0 : static_cast<uint64_t>(units);
}

} // namespace vok::platform
