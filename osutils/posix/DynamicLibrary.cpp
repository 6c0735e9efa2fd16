#include "osutils/DynamicLibrary.h"

#include <dlfcn.h>

namespace codbarras {

const char* clientLibraryFileName() {
    return "libmariadb.so.3";
}

bool restrictLibrarySearch() {
    return true;
}

// The library's compiled-in folder (or MARIADB_PLUGIN_DIR when the environment sets it):
// always a full path of the system's, never the current directory.
std::optional<std::string> clientPluginFolder() {
    return std::nullopt;
}

void* openLibrary(const std::string& file) {
    return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* librarySymbol(void* library, const char* symbol) {
    return ::dlsym(library, symbol);
}

void closeLibrary(void* library) noexcept {
    ::dlclose(library);
}

std::string libraryFileAt(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
        return info.dli_fname;
    }
    return {};
}

void* symbolBeside(const void* address, const char* symbol) {
    const std::string file = libraryFileAt(address);
    if (file.empty()) {
        return nullptr;
    }
    // The loaded library itself, by its file: RTLD_NOLOAD loads nothing new, and the symbol
    // stays valid after this handle goes, as the library stays loaded.
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        return nullptr;
    }
    void* found = ::dlsym(library, symbol);
    ::dlclose(library);
    return found;
}

}  // namespace codbarras
