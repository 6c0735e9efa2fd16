#pragma once

#include <chrono>
#include <string>

namespace codbarras {

// A moment in the system's local time, as ISO 8601 writes it with its offset from UTC:
// "2026-12-17T14:26:34-03:00". The offset is the one in force at that moment (summer time
// included).
std::string localTimestamp(std::chrono::system_clock::time_point moment);

// The local date of a moment: "2026-12-17".
std::string localDate(std::chrono::system_clock::time_point moment);

}  // namespace codbarras
