#pragma once

#include <string>
#include <string_view>

namespace codbarras::win {

// The program's own texts, written in UTF-8 in the source, for the wide-character calls.
std::wstring wideFromUtf8(std::string_view text);

// The text the boxes show for bytes from outside: a settings value, a server's message. A
// well-formed UTF-8 sequence shows as it is (the program's own texts around such bytes are
// UTF-8); every other stretch of bytes is read in the ANSI code page, so it shows as the
// system that wrote it meant.
std::wstring wideFromBytes(std::string_view bytes);

// The title rule on a program file's path ("C:\Loja\CODBARRAS.EXE" gives "Codbarras"), with
// the system's lower-casing.
std::wstring applicationTitleFor(std::wstring_view programFilePath);

// This process's title, fixed from its own program file: the caption of every box.
const std::wstring& applicationTitle();

}  // namespace codbarras::win
