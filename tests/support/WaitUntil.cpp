/*
 * Polls a condition every 50 milliseconds against a steady clock, testing it before the deadline,
 * so that even a limit of zero gives it one try.
 */
#include "tests/support/WaitUntil.h"

#include <stdexcept>
#include <thread>

namespace codbarras::testing {

void waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit,
               const std::string& what) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("gave up waiting for " + what);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace codbarras::testing
