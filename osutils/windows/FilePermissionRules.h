#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace codbarras {

// settingsFileExposure()'s rule on the security descriptors of the settings file and of its
// folder (either may be null: not read): an allowing entry that applies to the object itself
// and grants a right to change it (the file: write, append, delete, change its permissions or
// owner; the folder: add, remove or replace files) to anyone but Administrators, SYSTEM and
// TrustedInstaller. A descriptor without an access list lets everyone.
std::vector<std::string> exposureNotes(PSECURITY_DESCRIPTOR file, PSECURITY_DESCRIPTOR folder);

}  // namespace codbarras
