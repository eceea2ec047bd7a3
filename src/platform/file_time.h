// Calendar time as a 64-bit file time: 100-nanosecond units since the
// start of 1601 (UTC or local, whichever the calendar time is in).
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace vok::platform {

uint64_t fileTimeFromCalendar(const LocalTime& time);

// The current UTC and local time as file times.
inline uint64_t systemFileTime() { return fileTimeFromCalendar(systemTime()); }
inline uint64_t localFileTime() { return fileTimeFromCalendar(localTime()); }

} // namespace vok::platform
