#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "osutils/windows/ConsoleText.h"

// The program's lines the Windows way (under Wine in CI): a console gets UTF-16 through
// WriteConsoleW, whatever its code page; a file or a pipe gets the UTF-8 bytes.

namespace codbarras {
namespace {

const std::string kClosing =
    "Produtos com c\xc3\xb3"
    "digo negativo sem c\xc3\xb3"
    "digo de barras: 1\n";

std::wstring ansi(std::string_view bytes) {
    const int length =
        ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                          length);
    return text;
}

TEST(ConsoleOutputWindowsTest, APipeGetsTheBytesWithCrLf) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0)) << ::GetLastError();
    EXPECT_TRUE(writeText(write, kClosing));
    ::CloseHandle(write);
    std::string bytes;
    char buffer[256];
    DWORD count = 0;
    while (::ReadFile(read, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        bytes.append(buffer, count);
    }
    ::CloseHandle(read);
    EXPECT_EQ(bytes,
              "Produtos com c\xc3\xb3"
              "digo negativo sem c\xc3\xb3"
              "digo de barras: 1\r\n");
}

// UTF-8 sequences as UTF-8, other bytes (a server's message in the ANSI code page) as that
// page says, also side by side in one line.
TEST(ConsoleOutputWindowsTest, TheConsolesTextReadsEachStretchOfBytesAsItWasMeant) {
    struct Case {
        std::string bytes;
        std::wstring shown;
    };
    const Case cases[] = {
        {kClosing, L"Produtos com c\u00f3digo negativo sem c\u00f3digo de barras: 1\r\n"},
        {"c\xf3"
         "digo",
         ansi("c\xf3"
              "digo")},
        {"Produto: c\xc3\xb3"
         "digo \xe9 c\xf3"
         "digo",
         L"Produto: c\u00f3digo " + ansi("\xe9") + L" c" + ansi("\xf3") + L"digo"},
        {"\xe2\x82", ansi("\xe2\x82")},  // a sequence cut short
        {"a\nb\n", L"a\r\nb\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(consoleText(c.bytes), c.shown) << c.bytes;
    }
}

// A console of the test's own, in its own code page (not UTF-8: the OEM code page, 437 or
// 850 in Brazil): the text reads right on its screen, read back with
// ReadConsoleOutputCharacterW. The same bytes written as bytes do not, which shows the
// reading back can tell.
TEST(ConsoleOutputWindowsTest, AConsoleShowsTheTextWhateverItsCodePage) {
    ::FreeConsole();
    ASSERT_TRUE(::AllocConsole()) << ::GetLastError();
    const HANDLE screen = ::CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                      CONSOLE_TEXTMODE_BUFFER, nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE) << ::GetLastError();
    ASSERT_NE(::GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
    DWORD mode = 0;
    ASSERT_TRUE(::GetConsoleMode(screen, &mode)) << "a console: WriteConsoleW is taken";
    EXPECT_TRUE(writeText(screen, kClosing));
    EXPECT_TRUE(writeText(screen, "Acabou\n"));
    DWORD written = 0;
    ASSERT_TRUE(::WriteConsoleA(screen, kClosing.data(), static_cast<DWORD>(kClosing.size()),
                                &written, nullptr));
    const auto line = [&](short row, std::size_t length) {
        std::wstring shown(length, L'\0');
        DWORD read = 0;
        EXPECT_TRUE(::ReadConsoleOutputCharacterW(screen, shown.data(), static_cast<DWORD>(length),
                                                  {0, row}, &read))
            << ::GetLastError();
        shown.resize(read);
        return shown;
    };
    const std::wstring closing = L"Produtos com c\u00f3digo negativo sem c\u00f3digo de barras: 1";
    EXPECT_EQ(line(0, closing.size()), closing);
    EXPECT_EQ(line(1, 6), L"Acabou");
    EXPECT_NE(line(2, closing.size()), closing) << "bytes go through the code page";
    CONSOLE_SCREEN_BUFFER_INFO info{};
    ASSERT_TRUE(::GetConsoleScreenBufferInfo(screen, &info));
    EXPECT_EQ(info.dwCursorPosition.Y, 3) << "each LF a new line";
    EXPECT_EQ(info.dwCursorPosition.X, 0);
    ::CloseHandle(screen);
}

}  // namespace
}  // namespace codbarras
