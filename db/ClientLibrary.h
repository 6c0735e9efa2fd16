#pragma once

// Only the C client's types come from its header: the program does not link the library but
// loads it at the first connection, so it starts on a machine that lacks it.
#include <mysql.h>

namespace codbarras {

// The functions of the MySQL C client that the program calls, looked up in the loaded library.
struct ClientApi {
    decltype(&::mysql_init) init;
    decltype(&::mysql_real_connect) realConnect;
    decltype(&::mysql_close) close;
    decltype(&::mysql_real_query) realQuery;
    decltype(&::mysql_store_result) storeResult;
    decltype(&::mysql_free_result) freeResult;
    decltype(&::mysql_fetch_row) fetchRow;
    decltype(&::mysql_fetch_lengths) fetchLengths;
    decltype(&::mysql_fetch_fields) fetchFields;
    decltype(&::mysql_num_fields) numFields;
    decltype(&::mysql_data_seek) dataSeek;
    decltype(&::mysql_affected_rows) affectedRows;
    decltype(&::mysql_real_escape_string) realEscapeString;
    decltype(&::mysql_error) error;
    decltype(&::mysql_errno) errorNumber;
    decltype(&::mysql_get_server_info) serverInfo;
};

// Loads the client library at its first call and keeps it loaded until the process ends.
// The library is the file named by CODBARRAS_CLIENT_LIBRARY, or else the first of
// libmariadb.so.3 and libmysqlclient.so.21 that loads. A library that cannot be loaded raises
// ClientLibraryError, and the next call tries again.
const ClientApi& loadClientLibrary();

}  // namespace codbarras
