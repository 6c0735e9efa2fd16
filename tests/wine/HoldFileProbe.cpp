// A Windows console program for the record tests under Wine: it holds a file open as Excel
// holds an open CSV, for reading and with read sharing only, so no other program may open it
// for writing.
//
//   holdfile FILE MARKER    opens FILE, makes the file MARKER, and holds FILE until MARKER is
//                           gone (at most two minutes)
//
// Exit code 0 once released, 1 when FILE or MARKER cannot be opened, 2 for a bad command line.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: holdfile FILE MARKER\n", stderr);
        return 2;
    }
    const HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "the file cannot be opened (error %lu)\n", GetLastError());
        return 1;
    }
    const HANDLE marker = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "the marker cannot be made (error %lu)\n", GetLastError());
        CloseHandle(held);
        return 1;
    }
    CloseHandle(marker);
    for (int i = 0; i < 1200 && GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES; ++i) {
        Sleep(100);
    }
    CloseHandle(held);
    return 0;
}
