#pragma once

#include <string>
#include <string_view>

namespace codbarras {

// The EAN-13 check digit of a barcode's first twelve digits, as one character "0".."9".
// Any text that is not exactly twelve characters '0'..'9' is answered with "Erro".
std::string ean13CheckDigit(std::string_view firstTwelveDigits);

}  // namespace codbarras
