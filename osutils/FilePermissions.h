#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace codbarras {

// What lets users other than the administrators change the settings file, or read it
// (it holds the password), as notes for --check; empty when nothing does or nothing can be
// read. POSIX: the file or its folder writable by group or others, the file readable by
// others. Windows: an entry of the file's or its folder's access list that lets anyone but
// Administrators, SYSTEM and TrustedInstaller write the file, or add, remove or replace files
// in the folder.
std::vector<std::string> settingsFileExposure(const std::filesystem::path& file);

}  // namespace codbarras
