#pragma once

#include <exception>
#include <string>

namespace codbarras {

// Adds a full stop unless the message is empty or ends in a byte of code 46 (".") or lower,
// such as a blank, "!", ")", "," or a line break. A character beyond ASCII ends in a byte
// above 127, in UTF-8 as in Windows-1252, so it gets one.
std::string withFullStop(std::string message);

// The message of a failure caught at the edge of an event handler: its bytes as they came.
std::string messageOf(const std::exception_ptr& failure);

}  // namespace codbarras
