// The benchmarks' session: TLS asked for without verifying the server's certificate, as the
// program asks for it, so on a server that offers TLS every variant pays for encryption and on
// one that does not none does.
#pragma once

#include <mysql.h>

#include <cstdio>
#include <cstdlib>

// Connects to DATABASE on HOST:3306, or prints why not and ends the process.
inline MYSQL* connectAsTheProgramDoes(const char* host, const char* login, const char* password,
                                      const char* database, unsigned long flags) {
    MYSQL* mysql = mysql_init(nullptr);
    const my_bool verify = 0;
    if (mysql == nullptr ||
        mysql_ssl_set(mysql, nullptr, nullptr, nullptr, nullptr, nullptr) != 0 ||
        mysql_options(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify) != 0) {
        std::fprintf(stderr, "the client library refused its TLS options\n");
        std::exit(1);
    }
    if (mysql_real_connect(mysql, host, login, password, database, 3306, nullptr,
                           CLIENT_CONNECT_WITH_DB | flags) == nullptr) {
        std::fprintf(stderr, "%s\n", mysql_error(mysql));
        std::exit(1);
    }
    return mysql;
}
