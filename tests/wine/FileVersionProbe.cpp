// A Windows console program for the upgrade tests under Wine: what Windows reads of a file's
// version resource, as Explorer's Properties and Windows Installer read it.
//
//   fileversion FILE    one line: the fixed file version (a.b.c.d), a tab, the FileVersion text
//
// Exit code 0, 1 when the file has no version resource, 2 for a bad command line.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: fileversion FILE\n", stderr);
        return 2;
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(argv[1], &ignored);
    if (size == 0) {
        std::fprintf(stderr, "no version resource (error %lu)\n", GetLastError());
        return 1;
    }
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(argv[1], 0, size, data.data())) {
        std::fprintf(stderr, "the version resource cannot be read (error %lu)\n", GetLastError());
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        fixedSize < sizeof *fixed || fixed->dwSignature != VS_FFI_SIGNATURE) {
        std::fputs("the version resource has no fixed file version\n", stderr);
        return 1;
    }
    wchar_t* text = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\FileVersion",
                        reinterpret_cast<void**>(&text), &length) ||
        length == 0) {
        std::fputs("the version resource has no FileVersion text\n", stderr);
        return 1;
    }
    std::printf("%u.%u.%u.%u\t%ls\n", unsigned{HIWORD(fixed->dwFileVersionMS)},
                unsigned{LOWORD(fixed->dwFileVersionMS)}, unsigned{HIWORD(fixed->dwFileVersionLS)},
                unsigned{LOWORD(fixed->dwFileVersionLS)}, text);
    return 0;
}
