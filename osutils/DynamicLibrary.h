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

// The file of the loaded library that holds `address`; empty when it is not known.
std::string libraryFileAt(const void* address);
// The address of `symbol` in the loaded library that holds `address`, without loading
// anything; nullptr when there is none.
void* symbolBeside(const void* address, const char* symbol);

}  // namespace codbarras
