#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace codbarras::testing {

// Waits up to `limit` for `condition`; throws naming `what` when it never held.
void waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit,
               const std::string& what);

}  // namespace codbarras::testing
