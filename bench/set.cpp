// The set-based lower bound: one UPDATE that gives every waiting row its barcode on the server,
// the EAN-13 computed in SQL, in one round trip. It is not what the program does (the program
// writes each product with a statement of its own, committed on its own, and checks each
// answer); it shows how far below any per-row work the link and the server alone could go.
//
//   bench_set HOST LOGIN PASSWORD DATABASE STATEMENT
//
// Prints the rows the statement changed.
#include <mysql.h>

#include <cstdio>
#include <cstring>

#include "connect.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s HOST LOGIN PASSWORD DATABASE STATEMENT\n", argv[0]);
        return 2;
    }
    MYSQL* mysql = connectAsTheProgramDoes(argv[1], argv[2], argv[3], argv[4], 0);
    if (mysql_real_query(mysql, argv[5], std::strlen(argv[5])) != 0) {
        std::fprintf(stderr, "%s\n", mysql_error(mysql));
        return 1;
    }
    std::printf("%llu\n", static_cast<unsigned long long>(mysql_affected_rows(mysql)));
    mysql_close(mysql);
    return 0;
}
