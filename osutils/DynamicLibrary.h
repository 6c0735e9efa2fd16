#pragma once

#include <optional>
#include <string>

namespace codbarras {

// The MariaDB client library's file on this system: libmariadb.so.3, or libmariadb.dll.
const char* clientLibraryFileName();

// Called first thing in main: every later search for a library by bare name looks in the
// program's own folder and the system's only, never the current directory or PATH. False
// when the system refused (Windows); nothing to do on POSIX, where the current directory is
// never searched.
bool restrictLibrarySearch();

// The folder the client library takes its login plugins from, set on every session: on
// Windows the running program's own folder (in the ANSI code page the library's LoadLibraryA
// takes), so a plugin is never looked for beside quintrel.txt; nothing on POSIX, where the
// library's own compiled-in folder stands.
std::optional<std::string> clientPluginFolder();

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
