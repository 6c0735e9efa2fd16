#include "osutils/DynamicLibrary.h"

#include <dlfcn.h>

namespace codbarras {

const char* clientLibraryFileName() {
    return "libmariadb.so.3";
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

}  // namespace codbarras
