// The floor: what any program must do to give the rows their barcodes, and nothing more. One
// stored SELECT, a walk over the rows in the client library's own buffers, and for each
// placeholder row one UPDATE with the affected-rows check, on the same C API. Like the
// program, it asks for TLS without verifying the server's certificate, so on a server that
// offers TLS both pay for encryption and on one that does not neither does.
//
// With BATCH, the batched floor: the same UPDATEs, each still its own autocommitted statement,
// sent BATCH at a time in one request (CLIENT_MULTI_STATEMENTS), and every answer checked on
// its own as it is read (mysql_next_result). A fixed size, chosen by hand for the link.
//
// With BATCH and `transaction`, the batched-transaction floor: each request is
// START TRANSACTION, the BATCH UPDATEs and COMMIT, so a durable server flushes its log once a
// request rather than once a row. The COMMIT travels in the same request as the UPDATEs, so it
// goes before their answers are read: one round trip a batch, fewer than any program that
// commits only what it checked can make, which is what a floor is for.
//
//   bench_floor HOST LOGIN PASSWORD DATABASE [BATCH [transaction]]
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "connect.h"

namespace {

[[noreturn]] void fail(MYSQL* mysql) {
    std::fprintf(stderr, "%s\n", mysql_error(mysql));
    std::exit(1);
}

int columnOf(MYSQL_RES* result, const char* name) {
    const MYSQL_FIELD* fields = mysql_fetch_fields(result);
    for (unsigned int i = 0; i < mysql_num_fields(result); ++i) {
        if (strcasecmp(fields[i].name, name) == 0) {
            return static_cast<int>(i);
        }
    }
    std::fprintf(stderr, "no column %s\n", name);
    std::exit(1);
}

char checkDigit(const char* twelve) {
    int sum = 0;
    for (int i = 0; i < 12; ++i) {
        sum += (twelve[i] - '0') * (i % 2 == 0 ? 1 : 3);
    }
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

constexpr char kBegin[] = "START TRANSACTION;";
constexpr char kCommit[] = ";COMMIT";

// Sends the batch and checks each statement's answer: one row changed, in order. With
// `framed`, the batch is START TRANSACTION, the UPDATEs and COMMIT, whose own answers change
// no row.
void sendBatch(MYSQL* mysql, std::string& statements, unsigned long count, bool framed) {
    if (count == 0) {
        return;
    }
    if (framed) {
        statements += kCommit;
        count += 2;
    }
    if (mysql_real_query(mysql, statements.data(), statements.size()) != 0) {
        fail(mysql);
    }
    for (unsigned long answered = 1;; ++answered) {
        const bool frame = framed && (answered == 1 || answered == count);
        if (mysql_affected_rows(mysql) != (frame ? 0 : 1)) {
            std::fprintf(stderr, "no row changed\n");
            std::exit(1);
        }
        const int more = mysql_next_result(mysql);
        if (more > 0) {
            fail(mysql);
        }
        if (more < 0) {
            if (answered != count) {
                std::fprintf(stderr, "%lu answers to %lu statements\n", answered, count);
                std::exit(1);
            }
            break;
        }
    }
    statements.clear();
    if (framed) {
        statements += kBegin;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || argc > 7 || (argc == 7 && std::strcmp(argv[6], "transaction") != 0)) {
        std::fprintf(stderr, "usage: %s HOST LOGIN PASSWORD DATABASE [BATCH [transaction]]\n",
                     argv[0]);
        return 2;
    }
    const unsigned long batch = argc >= 6 ? std::strtoul(argv[5], nullptr, 10) : 0;
    const bool framed = argc == 7;
    if (framed && batch == 0) {
        std::fprintf(stderr, "a transaction needs a batch\n");
        return 2;
    }
    MYSQL* mysql = connectAsTheProgramDoes(argv[1], argv[2], argv[3], argv[4],
                                           batch > 0 ? CLIENT_MULTI_STATEMENTS : 0);
    if (mysql_query(mysql, "SELECT * FROM produto") != 0) {
        fail(mysql);
    }
    MYSQL_RES* result = mysql_store_result(mysql);
    if (result == nullptr) {
        fail(mysql);
    }
    const int codigo = columnOf(result, "Codigo");
    const int filial = columnOf(result, "Filial");
    const int codigoBarra = columnOf(result, "CodigoBarra");

    unsigned long written = 0;
    char statement[160];
    std::string statements = framed ? kBegin : "";
    unsigned long inBatch = 0;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        const unsigned long* lengths = mysql_fetch_lengths(result);
        if (row[codigoBarra] == nullptr || lengths[codigoBarra] != 13 ||
            std::memcmp(row[codigoBarra], "0000000000000", 13) != 0) {
            continue;
        }
        const long long code = std::atoll(row[codigo]);
        char barcode[14];
        std::snprintf(barcode, sizeof barcode, "7%011lld", code);
        barcode[12] = checkDigit(barcode);
        barcode[13] = '\0';
        const int length =
            std::snprintf(statement, sizeof statement,
                          "UPDATE produto SET CodigoBarra= '%s' WHERE Codigo=%lld AND Filial=%s "
                          "AND CodigoBarra='0000000000000'",
                          barcode, code, row[filial]);
        ++written;
        if (batch > 0) {
            if (inBatch > 0) {
                statements += ';';
            }
            statements.append(statement, static_cast<std::size_t>(length));
            if (++inBatch == batch) {
                sendBatch(mysql, statements, inBatch, framed);
                inBatch = 0;
            }
            continue;
        }
        if (mysql_real_query(mysql, statement, static_cast<unsigned long>(length)) != 0) {
            fail(mysql);
        }
        if (mysql_affected_rows(mysql) != 1) {
            std::fprintf(stderr, "no row changed\n");
            return 1;
        }
    }
    sendBatch(mysql, statements, inBatch, framed);
    mysql_free_result(result);
    mysql_close(mysql);
    std::printf("%lu\n", written);
    return 0;
}
