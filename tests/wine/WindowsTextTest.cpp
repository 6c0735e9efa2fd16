// The Windows window's text rules, run under Wine by the Linux tests: the application title
// from a program file's path, and how bytes from outside are shown. A Windows console
// program without a test framework: it prints every case that fails and ends with 1, or
// with 0 when all hold. The cases of the ANSI code page are written for Windows-1252.
#include <windows.h>

#include <cstdio>
#include <string>

#include "win/WindowsText.h"

namespace {

int failures = 0;

std::string printable(const std::wstring& text) {
    std::string shown;
    for (const wchar_t c : text) {
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
        } else {
            char escaped[16];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            shown += escaped;
        }
    }
    return shown;
}

void expectEqual(const std::wstring& got, const std::wstring& expected, const char* name) {
    if (got != expected) {
        std::printf("FAILED %s: got \"%s\", expected \"%s\"\n", name, printable(got).c_str(),
                    printable(expected).c_str());
        ++failures;
    }
}

}  // namespace

int wmain() {
    if (GetACP() != 1252) {
        std::printf("the ANSI code page is %u, the cases are written for 1252\n", GetACP());
        return 1;
    }
    struct TitleCase {
        const char* name;
        const wchar_t* path;
        const wchar_t* title;
    };
    const TitleCase titles[] = {
        {"upper case", L"C:\\Loja\\BARCODES.EXE", L"Barcodes"},
        {"several full stops", L"C:\\Loja\\fill.codes.exe", L"fill"},
        {"the first keeps its case", L"C:\\Loja\\xLOAD.exe", L"xload"},
        {"full stops in the folder", L"C:\\Loja.2024\\Codbarras.exe", L"Codbarras"},
        {"forward slashes", L"C:/Loja/CODBARRAS.EXE", L"Codbarras"},
        {"no folder", L"codbarras.exe", L"codbarras"},
        {"no extension", L"C:\\Loja\\CODBARRAS", L"Codbarras"},
        {"letters beyond ASCII", L"C:\\Loja\\\u00C9DI\u00C7\u00C3O.EXE", L"\u00C9di\u00E7\u00E3o"},
        {"a name that is only an extension", L"C:\\Loja\\.exe", L""},
    };
    for (const TitleCase& c : titles) {
        expectEqual(codbarras::win::applicationTitleFor(c.path), c.title, c.name);
    }

    struct BytesCase {
        const char* name;
        std::string bytes;
        std::wstring shown;
    };
    const BytesCase texts[] = {
        {"ASCII", "Access denied", L"Access denied"},
        {"empty", "", L""},
        {"UTF-8 of two bytes", "h\xc3\xa7st", L"h\u00e7st"},
        {"UTF-8 of three bytes", "\xe2\x82\xac 5", L"\u20ac 5"},
        {"UTF-8 of four bytes", "\xf0\x9f\x93\xa6", L"\U0001F4E6"},
        {"an ANSI letter", "h\xe7st", L"h\u00e7st"},
        {"an ANSI euro sign", "\x80 5", L"\u20ac 5"},
        {"a lone lead byte", "\xc3", L"\u00c3"},
        {"an overlong form", "\xc0\xaf", L"\u00c0\u00af"},
        {"UTF-8 beside ANSI",
         "C\xc3\xb3"
         "digo \xe9",
         L"C\u00f3digo \u00e9"},
    };
    for (const BytesCase& c : texts) {
        expectEqual(codbarras::win::wideFromBytes(c.bytes), c.shown, c.name);
    }
    expectEqual(codbarras::win::wideFromUtf8("Código"), L"C\u00f3digo", "the program's own text");

    std::printf("%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
