/*
 * Breaks a moment down into local calendar fields with localtime_r(), which fills the caller's own
 * struct, and prints them as a date or a full timestamp.
 */
#include "osutils/LocalTime.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace codbarras {

namespace {

std::tm localOf(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    if (::localtime_r(&seconds, &local) == nullptr) {
        throw std::runtime_error("the local time of a moment could not be had");
    }
    return local;
}

}  // namespace

std::string localTimestamp(std::chrono::system_clock::time_point moment) {
    const std::tm local = localOf(moment);
    const long offset = local.tm_gmtoff / 60;  // in minutes east of UTC
    // The sign is printed apart from the digits, so an offset under an hour keeps it: -10800
    // seconds give -180 minutes and "-03:00", and -30 minutes give "-00:30".
    const long away = offset < 0 ? -offset : offset;
    // Room for every int and long the fields may hold, so that nothing is cut.
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', away / 60, away % 60);
    return text;
}

std::string localDate(std::chrono::system_clock::time_point moment) {
    const std::tm local = localOf(moment);
    char text[48];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday);
    return text;
}

}  // namespace codbarras
