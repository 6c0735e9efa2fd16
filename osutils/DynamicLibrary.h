#pragma once

#include <string>

namespace codbarras {

// The MariaDB client library's file on this system: libmariadb.so.3, or libmariadb.dll.
const char* clientLibraryFileName();

// Loads a shared library; nullptr when it cannot be loaded. On POSIX the loader searches as
// dlopen does. On Windows a bare file name is looked for in the executable's own folder only
// (never the current directory), and what it depends on in that folder and System32.
void* openLibrary(const std::string& file);
// The address of `symbol` in a loaded library, or nullptr.
void* librarySymbol(void* library, const char* symbol);
void closeLibrary(void* library) noexcept;

}  // namespace codbarras
