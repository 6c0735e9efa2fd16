#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace codbarras::testing {

// The folder of the Windows build's programs (codbarras.com, libmariadb.dll, ...).
std::filesystem::path windowsPrograms();

// Wine with the test prefix the ctest fixture "wine" started.
std::map<std::string, std::string> wineEnvironment();

}  // namespace codbarras::testing
