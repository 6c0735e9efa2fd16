/*
 * Turns a caught exception into text and closes text with a full stop, as two separate steps.
 */
#include "fill/FailureText.h"

#include <stdexcept>

namespace codbarras {

std::string withFullStop(std::string message) {
    // Without the cast, a signed char would make bytes above 127 negative.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        message += '.';
    }
    return message;
}

std::string messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

}  // namespace codbarras
