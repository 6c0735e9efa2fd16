#include "osutils/DynamicLibrary.h"

#include <windows.h>

#include <string_view>

#include "osutils/windows/WideText.h"

namespace codbarras {

namespace {

// The folder of the running executable, without a final "\".
std::wstring executableFolder() {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
        if (length == 0) {
            return {};
        }
        if (length < name.size()) {
            name.resize(length);
            break;
        }
        name.resize(name.size() * 2);
    }
    return name.substr(0, name.find_last_of(L'\\'));
}

std::wstring fullPath(const std::wstring& name) {
    const DWORD needed = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return name;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return name;
    }
    full.resize(length);
    return full;
}

}  // namespace

const char* clientLibraryFileName() {
    return "libmariadb.dll";
}

void* openLibrary(const std::string& file) {
    const std::wstring name = wideFromAnsi(file);
    // A bare name is the program's own copy: its folder, never the current directory or PATH,
    // where anyone who can write next to quintrel.txt could plant a library of that name.
    const bool bare = name.find_first_of(L"\\/:") == std::wstring::npos;
    const std::wstring path = bare ? executableFolder() + L'\\' + name : fullPath(name);
    // What the library itself needs comes from its own folder and System32 only.
    return ::LoadLibraryExW(path.c_str(), nullptr,
                            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void* librarySymbol(void* library, const char* symbol) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), symbol));
}

void closeLibrary(void* library) noexcept {
    ::FreeLibrary(static_cast<HMODULE>(library));
}

}  // namespace codbarras
