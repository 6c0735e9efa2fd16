/*
 * Turns a library file into a table of callable functions on demand. The first successful load
 * picks a file name, opens it, looks up the symbols and stores handle and table together in one
 * static object, which later calls return at once. Until that store, the handle belongs to a local
 * owner, so a failed lookup closes the library and leaves the static empty for another try.
 */
#include "db/ClientLibrary.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db/Errors.h"
#include "osutils/DynamicLibrary.h"

namespace codbarras {

namespace {

// An empty variable counts as unset. A name set there is the sole candidate, with no falling back
// to the system's library. The list is never empty, which the final error in loadClientLibrary
// relies on.
std::vector<std::string> candidateNames() {
    const char* chosen = std::getenv("CODBARRAS_CLIENT_LIBRARY");
    if (chosen != nullptr && *chosen != '\0') {
        return {chosen};
    }
    // MariaDB's client only: the program needs its non-blocking calls, which MySQL's lacks.
    return {clientLibraryFileName()};
}

// unique_ptr skips its deleter for a null pointer, so a failed open needs no closing.
struct LibraryCloser {
    void operator()(void* handle) const noexcept { closeLibrary(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

// Function is deduced from the ClientApi member passed in, so the address is cast to that member's
// own type. A missing symbol throws before the member is written.
template <typename Function>
void lookUp(void* handle, const std::string& library, const char* symbol, Function& function) {
    void* address = librarySymbol(handle, symbol);
    if (address == nullptr) {
        throw ClientLibraryError("Function " + std::string(symbol) +
                                 " not found in dynamic library " + library);
    }
    function = reinterpret_cast<Function>(address);
}

// Leaves null in the member when the symbol is missing, so callers must test it before calling.
template <typename Function>
void lookUpOptional(void* handle, const char* symbol, Function& function) {
    function = reinterpret_cast<Function>(librarySymbol(handle, symbol));
}

// The table comes back with every required entry filled, or not at all. The cast accepts any
// address, so the compiler cannot notice a symbol name paired with the wrong member: check both
// when adding a line.
ClientApi lookUpAll(void* handle, const std::string& library) {
    ClientApi api{};
    lookUp(handle, library, "mysql_init", api.init);
    lookUp(handle, library, "mysql_options", api.options);
    lookUp(handle, library, "mysql_ssl_set", api.sslSet);
    lookUp(handle, library, "mysql_real_connect_start", api.realConnectStart);
    lookUp(handle, library, "mysql_real_connect_cont", api.realConnectCont);
    lookUp(handle, library, "mysql_close", api.close);
    lookUp(handle, library, "mysql_real_query_start", api.realQueryStart);
    lookUp(handle, library, "mysql_real_query_cont", api.realQueryCont);
    lookUp(handle, library, "mysql_next_result_start", api.nextResultStart);
    lookUp(handle, library, "mysql_next_result_cont", api.nextResultCont);
    lookUp(handle, library, "mysql_more_results", api.moreResults);
    lookUp(handle, library, "mysql_use_result", api.useResult);
    lookUp(handle, library, "mysql_fetch_row_start", api.fetchRowStart);
    lookUp(handle, library, "mysql_fetch_row_cont", api.fetchRowCont);
    lookUp(handle, library, "mysql_free_result", api.freeResult);
    lookUp(handle, library, "mysql_fetch_lengths", api.fetchLengths);
    lookUp(handle, library, "mysql_fetch_fields", api.fetchFields);
    lookUp(handle, library, "mysql_num_fields", api.numFields);
    lookUp(handle, library, "mysql_affected_rows", api.affectedRows);
    lookUp(handle, library, "mysql_warning_count", api.warningCount);
    lookUp(handle, library, "mysql_real_escape_string", api.realEscapeString);
    lookUp(handle, library, "mysql_error", api.error);
    lookUp(handle, library, "mysql_errno", api.errorNumber);
    lookUp(handle, library, "mysql_get_server_info", api.serverInfo);
    lookUp(handle, library, "mysql_get_socket", api.socket);
    lookUp(handle, library, "mysql_get_timeout_value_ms", api.timeoutValueMs);
    lookUp(handle, library, "mysql_get_ssl_cipher", api.sslCipher);
    lookUp(handle, library, "mysql_get_client_version", api.clientVersion);
    lookUp(handle, library, "mysql_get_client_info", api.clientInfo);
    lookUp(handle, library, "mysql_info", api.info);
    lookUpOptional(handle, "mariadb_get_infov", api.getInfo);
    lookUpOptional(handle, "ma_pvio_register_callback", api.registerIoCallback);
    return api;
}

// The loaded library: released, with the client's global state, when the process ends.
class LoadedLibrary {
public:
    LoadedLibrary(LibraryHandle handle, ClientApi api) : handle_(std::move(handle)), api_(api) {}
    // The body runs before the members are destroyed, so the client's cleanup is called while its
    // code is still loaded; handle_ closes the library afterwards.
    ~LoadedLibrary() {
        using EndFunction = void (*)();
        if (auto end =
                reinterpret_cast<EndFunction>(librarySymbol(handle_.get(), "mysql_server_end"))) {
            end();
        }
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    const ClientApi& api() const { return api_; }

private:
    LibraryHandle handle_;
    ClientApi api_;
};

// Returns the owner by reference so that loadClientLibrary can fill it; null means nothing has
// been loaded yet.
std::unique_ptr<LoadedLibrary>& loadedLibrary() {
    static std::unique_ptr<LoadedLibrary> library;
    return library;
}

}  // namespace

const ClientApi& loadClientLibrary() {
    auto& library = loadedLibrary();
    if (library) {
        return library->api();
    }
    const std::vector<std::string> names = candidateNames();
    for (const std::string& name : names) {
        LibraryHandle handle(openLibrary(name));
        if (handle) {
            // Must come before the handle is moved: if this throws, the local handle still closes
            // the library.
            const ClientApi api = lookUpAll(handle.get(), name);
            library = std::make_unique<LoadedLibrary>(std::move(handle), api);
            return library->api();
        }
    }
    throw ClientLibraryError("Dynamic library " + names.front() + " not found");
}

}  // namespace codbarras
