#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace codbarras {

// What a console shows for the program's bytes: each well-formed UTF-8 sequence as UTF-8,
// every other stretch of bytes in the ANSI code page; LF as CR LF.
std::wstring consoleText(std::string_view bytes);

// Writes the bytes to `handle`: through WriteConsoleW when it is a console (GetConsoleMode
// succeeds), else as bytes with each LF as CR LF. False when a write failed.
bool writeText(HANDLE handle, std::string_view bytes);

}  // namespace codbarras
