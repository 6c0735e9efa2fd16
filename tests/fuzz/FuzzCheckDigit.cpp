// The check digit on any text: "Erro" unless the text is twelve ASCII digits, and then the
// digit GS1's own rule gives.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "barcode/Ean13.h"
#include "tests/support/Ean13Reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string result = codbarras::ean13CheckDigit(text);
    const bool twelveDigits =
        text.size() == 12 && text.find_first_not_of("0123456789") == std::string::npos;
    if (!twelveDigits) {
        if (result != "Erro") {
            std::abort();
        }
    } else if (result.size() != 1 || result[0] != codbarras::testing::gs1CheckDigit(text)) {
        std::abort();
    }
    return 0;
}
