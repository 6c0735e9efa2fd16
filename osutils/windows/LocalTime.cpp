/*
 * Writes a moment as local time, either as a full timestamp with its UTC offset or as a date
 * alone. Both functions get their fields from localOf(), which throws when the moment cannot be
 * converted.
 */
#include "osutils/LocalTime.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace codbarras {

namespace {

struct Local {
    std::tm time;
    long offsetMinutes;  // east of UTC
};

Local localOf(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    Local local{};
    if (::localtime_s(&local.time, &seconds) != 0) {
        throw std::runtime_error("the local time of a moment could not be had");
    }
    // The local clock's reading taken as UTC, less the moment itself: the offset in force.
    std::tm asUtc = local.time;
    // Works on a copy, because _mkgmtime may rewrite the fields it is given.
    const std::time_t shifted = ::_mkgmtime(&asUtc);
    if (shifted == static_cast<std::time_t>(-1)) {
        throw std::runtime_error("the local time of a moment could not be had");
    }
    // At 12:00 UTC with a local clock at 14:00, the difference is 7200 seconds, which gives 120
    // minutes.
    local.offsetMinutes = static_cast<long>((shifted - seconds) / 60);
    return local;
}

}  // namespace

std::string localTimestamp(std::chrono::system_clock::time_point moment) {
    const Local local = localOf(moment);
    // The sign is printed apart, so the division and remainder need a positive number: -210
    // becomes 210 and prints as "-03:30".
    const long away = local.offsetMinutes < 0 ? -local.offsetMinutes : local.offsetMinutes;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.time.tm_year + 1900, local.time.tm_mon + 1, local.time.tm_mday,
                  local.time.tm_hour, local.time.tm_min, local.time.tm_sec,
                  local.offsetMinutes < 0 ? '-' : '+', away / 60, away % 60);
    return text;
}

std::string localDate(std::chrono::system_clock::time_point moment) {
    // The day is the local one: 23:30 UTC at two hours east already gives the next date.
    const Local local = localOf(moment);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.time.tm_year + 1900,
                  local.time.tm_mon + 1, local.time.tm_mday);
    return text;
}

}  // namespace codbarras
