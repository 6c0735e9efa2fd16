#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace codbarras {

// What both windows say and how they read it, without a window toolkit. Texts are UTF-8;
// bytes from outside (a host name from the settings file) pass into them as they came.

// The title rule: the program file's name after the last of `separators`, cut before its
// first ".", every character after the first lowered by `lower` (each system lowers by its
// own rule) and the first kept as it is.
std::u16string applicationTitleFor(std::u16string_view programFilePath,
                                   std::u16string_view separators,
                                   const std::function<std::u16string(std::u16string_view)>& lower);

// The length of the well-formed UTF-8 sequence of two or more bytes at the start of `bytes`
// and its code point, or 0 when none starts there (overlong forms, surrogates and values
// above U+10FFFF are not well formed).
std::size_t utf8Sequence(std::string_view bytes, char32_t& codePoint);

// The character a byte stands for in Windows-1252 (the bytes it leaves unassigned stand for
// themselves).
char32_t windows1252(unsigned char byte);
// Bytes as UTF-8: each well-formed UTF-8 sequence as it is, every other byte as its
// Windows-1252 character.
std::string utf8FromBytes(std::string_view bytes);

// The box of a run stopped by Cancelar: the rows it wrote, and how to go on. `maybeMore`: rows
// the UPDATEs in flight when the run stopped may still write.
std::string interruptedMessage(std::uint64_t rowsWritten, std::uint64_t maybeMore);

// The progress box: what the press waits for, and the server's silence.
std::string connectingText(std::string_view host);
std::string readingText(std::uint64_t rowsRead);
std::string writingText(std::uint64_t written, std::uint64_t total);
std::string silentServerText(std::int64_t seconds);
inline constexpr std::string_view kCancellingText = "Cancelando…";

}  // namespace codbarras
