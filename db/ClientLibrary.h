#pragma once

// Only the C client's types come from its header: the program does not link the library but
// loads it at the first connection, so it starts on a machine that lacks it.
#include <mysql.h>

namespace codbarras {

// The functions of the MariaDB C client that the program calls, looked up in the loaded
// library. Statements run through the client's non-blocking calls (the *_start and *_cont
// pairs), so every wait on the server can let the window breathe.
struct ClientApi {
    decltype(&::mysql_init) init;
    decltype(&::mysql_options) options;
    decltype(&::mysql_ssl_set) sslSet;
    decltype(&::mysql_real_connect_start) realConnectStart;
    decltype(&::mysql_real_connect_cont) realConnectCont;
    decltype(&::mysql_close) close;
    decltype(&::mysql_real_query_start) realQueryStart;
    decltype(&::mysql_real_query_cont) realQueryCont;
    decltype(&::mysql_next_result_start) nextResultStart;
    decltype(&::mysql_next_result_cont) nextResultCont;
    decltype(&::mysql_more_results) moreResults;
    decltype(&::mysql_use_result) useResult;
    decltype(&::mysql_fetch_row_start) fetchRowStart;
    decltype(&::mysql_fetch_row_cont) fetchRowCont;
    decltype(&::mysql_free_result) freeResult;
    decltype(&::mysql_fetch_lengths) fetchLengths;
    decltype(&::mysql_fetch_fields) fetchFields;
    decltype(&::mysql_num_fields) numFields;
    decltype(&::mysql_affected_rows) affectedRows;
    decltype(&::mysql_warning_count) warningCount;
    decltype(&::mysql_real_escape_string) realEscapeString;
    decltype(&::mysql_error) error;
    decltype(&::mysql_errno) errorNumber;
    decltype(&::mysql_get_server_info) serverInfo;
    decltype(&::mysql_get_socket) socket;
    decltype(&::mysql_get_timeout_value_ms) timeoutValueMs;
    decltype(&::mysql_get_ssl_cipher) sslCipher;
    // The library's own version: 30410 for Connector/C 3.4.10.
    decltype(&::mysql_get_client_version) clientVersion;
    decltype(&::mysql_get_client_info) clientInfo;
    // The text of the server's last OK packet (after the login: its proof of the certificate).
    decltype(&::mysql_info) info;
    // Optional: null in a library without it. It tells the session's TLS version.
    decltype(&::mariadb_get_infov) getInfo;
    // Optional: ma_pvio_register_callback, which has a function called after every read and
    // write of every session (see db/LibraryWaits.h).
    using IoCallback = void (*)(int mode, MYSQL* mysql, const unsigned char* buffer, size_t length);
    int (*registerIoCallback)(my_bool add, IoCallback callback);
};

// Loads the client library at its first call and keeps it loaded until the process ends.
// The library is the file named by CODBARRAS_CLIENT_LIBRARY, or else the system's own
// (clientLibraryFileName(): libmariadb.so.3, or libmariadb.dll from the program's folder). A
// library that cannot be loaded raises ClientLibraryError, and the next call tries again.
const ClientApi& loadClientLibrary();

}  // namespace codbarras
