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

bool restrictLibrarySearch() {
    return ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                      LOAD_LIBRARY_SEARCH_SYSTEM32) != 0;
}

std::optional<std::string> clientPluginFolder() {
    // The library builds the plugin's path in the ANSI code page: a folder that page cannot
    // spell goes by its short name, else none is set, and the bare name is then looked for
    // where restrictLibrarySearch() allows.
    const auto ansi = [](const std::wstring& wide) -> std::optional<std::string> {
        if (wide.empty()) {
            return std::nullopt;
        }
        BOOL lossy = FALSE;
        const int size =
            ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                  static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
        if (size <= 0 || lossy) {
            return std::nullopt;
        }
        std::string text(static_cast<std::size_t>(size), '\0');
        if (::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                  static_cast<int>(wide.size()), text.data(), size, nullptr,
                                  &lossy) != size ||
            lossy) {
            return std::nullopt;
        }
        return text;
    };
    const std::wstring folder = executableFolder();
    if (auto text = ansi(folder)) {
        return text;
    }
    std::wstring shortName(MAX_PATH, L'\0');
    const DWORD length =
        ::GetShortPathNameW(folder.c_str(), shortName.data(), static_cast<DWORD>(shortName.size()));
    if (length == 0 || length >= shortName.size()) {
        return std::nullopt;
    }
    shortName.resize(length);
    return ansi(shortName);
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

namespace {

// The loaded module that holds `address`, without taking a reference to it.
HMODULE moduleAt(const void* address) {
    HMODULE module = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module)) {
        return nullptr;
    }
    return module;
}

}  // namespace

std::string libraryFileAt(const void* address) {
    const HMODULE module = moduleAt(address);
    if (module == nullptr) {
        return {};
    }
    std::wstring name(MAX_PATH, L'\0');
    DWORD length;
    while ((length = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()))) ==
           name.size()) {
        name.resize(name.size() * 2);
    }
    name.resize(length);
    // UTF-8, as the console shows the program's texts.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string file(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), file.data(),
                              size, nullptr, nullptr);
    }
    return file;
}

void* symbolBeside(const void* address, const char* symbol) {
    const HMODULE module = moduleAt(address);
    return module == nullptr ? nullptr : reinterpret_cast<void*>(::GetProcAddress(module, symbol));
}

}  // namespace codbarras
