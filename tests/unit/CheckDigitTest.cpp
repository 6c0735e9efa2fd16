#include <gtest/gtest.h>

#include <random>
#include <string>

#include "barcode/Ean13.h"
#include "tests/support/Ean13Reference.h"

namespace codbarras {
namespace {

using testing::gs1CheckDigit;

struct Example {
    std::string input;
    std::string expected;
};

TEST(ean13CheckDigit, GivesTheCheckDigitOfTwelveDigits) {
    const Example examples[] = {
        {"789000000001", "7"},  // total 43
        {"700000000001", "0"},  // total 10, a multiple of ten
        {"700000000000", "3"},  // total 7, below ten
        {"100000000000", "9"},  // total 1
        {"000000000000", "0"},  // total 0
        {"123456789012", "8"},  // total 92
        {"999999999999", "4"},  // the largest total, 216
        {"700000000123", "9"},  // the barcode of product 123
        {"702147483647", "9"},  // the largest 32-bit code
    };
    for (const auto& [input, expected] : examples) {
        EXPECT_EQ(ean13CheckDigit(input), expected) << input;
    }
}

TEST(ean13CheckDigit, AnswersErroForAnythingButTwelveDigits) {
    using namespace std::string_literals;
    const std::string inputs[] = {
        "",
        "78900000000",    // eleven digits
        "7890000000017",  // a whole barcode is not validated
        "7-0000000000",   // twelve characters with a minus sign
        "+70000000000",
        "-00000000005",
        " 70000000000",  // blanks are not trimmed
        "70000000000 ",
        "700000 00000",
        "70000000000a",
        "7000000000\t0",
        "70000000000\0"s,       // NUL counts as a character, not an end
        "7000000000\xd9\xa0"s,  // a digit of another script
        "70000000000\xff"s,
        "7000000000000000000000000000000000000",
    };
    for (const std::string& input : inputs) {
        EXPECT_EQ(ean13CheckDigit(input), "Erro") << "input of " << input.size() << " characters";
    }
}

TEST(ean13CheckDigit, AgreesWithGs1OnGeneratedInputs) {
    std::mt19937 generator(20261215);
    std::uniform_int_distribution<int> digit(0, 9);
    for (int i = 0; i < 200000; ++i) {
        std::string input(12, '0');
        for (char& c : input) {
            c = static_cast<char>('0' + digit(generator));
        }
        const std::string result = ean13CheckDigit(input);
        ASSERT_EQ(result.size(), 1u) << input;
        ASSERT_EQ(result[0], gs1CheckDigit(input)) << input;
    }
}

}  // namespace
}  // namespace codbarras
