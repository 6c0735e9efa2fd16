#pragma once

#include <string_view>

#include <QString>

namespace codbarras {

// The text the boxes show for bytes from outside: a settings value, a server's message. Valid
// UTF-8 shows as it is; every other byte as its Windows-1252 character (the code page such
// settings files come from), the five bytes that code page leaves open as the control
// characters of the same number. So no byte is lost and none shows as a replacement mark.
QString textFromBytes(std::string_view bytes);

}  // namespace codbarras
