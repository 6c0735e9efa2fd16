/* A stand-in for the client library: MariaDB's own client for everything, but for the answers
 * a test names in CODBARRAS_STAND_IN_FAULT, which it gives the way a client library can signal
 * failure:
 *   escape   mysql_real_escape_string answers (unsigned long)-1, as MySQL's client does under
 *            the server's NO_BACKSLASH_ESCAPES mode;
 *   affected mysql_affected_rows answers (my_ulonglong)-1;
 *   lengths  mysql_fetch_lengths answers NULL;
 *   integers every value of an integer column reads as "12x";
 *   fields   the Nth call of mysql_fetch_fields (N in CODBARRAS_STAND_IN_CALL, 1 by default)
 *            answers NULL, once: the fault then clears itself;
 *   more     mysql_more_results answers 0 while a batch of UPDATEs is answered: no further
 *            answer follows, whatever the server sent;
 *   signal   the process gets SIGTERM (or the signal numbered in CODBARRAS_STAND_IN_SIGNAL) in
 *            the Nth call of mysql_affected_rows, right after the Nth answer to an UPDATE, or,
 *            with N 0, in mysql_close of the session that sent the press's statements, when
 *            the program lets it go: a stop from outside at that very moment.
 * The program loads it through CODBARRAS_CLIENT_LIBRARY. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <mysql.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

static int faulty(const char* answer) {
    const char* fault = getenv("CODBARRAS_STAND_IN_FAULT");
    return fault != NULL && strcmp(fault, answer) == 0;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

MYSQL_FIELD* STDCALL mysql_fetch_fields(MYSQL_RES* result) {
    static int calls = 0;
    if (faulty("fields")) {
        const char* wanted = getenv("CODBARRAS_STAND_IN_CALL");
        if (++calls >= (wanted != NULL ? atoi(wanted) : 1)) {
            calls = 0;
            unsetenv("CODBARRAS_STAND_IN_FAULT");
            return NULL;
        }
    }
    return REAL(mysql_fetch_fields)(result);
}

unsigned long STDCALL mysql_real_escape_string(MYSQL* mysql, char* to, const char* from,
                                               unsigned long length) {
    if (faulty("escape")) {
        return (unsigned long)-1;
    }
    return REAL(mysql_real_escape_string)(mysql, to, from, length);
}

/* Whether the last request sent was a batch of UPDATEs, with its transaction's statements;
 * whether any request was sent at all. */
static int batchSent = 0;
static int anySent = 0;

static int startsWith(const char* text, unsigned long length, const char* prefix) {
    const size_t size = strlen(prefix);
    return length >= size && strncmp(text, prefix, size) == 0;
}

int STDCALL mysql_real_query_start(int* ret, MYSQL* mysql, const char* query,
                                   unsigned long length) {
    anySent = 1;
    batchSent = startsWith(query, length, "UPDATE ") ||
                startsWith(query, length, "START TRANSACTION;") ||
                startsWith(query, length, "COMMIT;") || startsWith(query, length, "ROLLBACK;");
    return REAL(mysql_real_query_start)(ret, mysql, query, length);
}

my_bool STDCALL mysql_more_results(MYSQL* mysql) {
    if (faulty("more") && batchSent) {
        return 0;
    }
    return REAL(mysql_more_results)(mysql);
}

/* The call of the "signal" fault, 0 for mysql_close. */
static int signalCall(void) {
    const char* wanted = getenv("CODBARRAS_STAND_IN_CALL");
    return wanted != NULL ? atoi(wanted) : 1;
}

static void raiseSignal(void) {
    const char* number = getenv("CODBARRAS_STAND_IN_SIGNAL");
    raise(number != NULL ? atoi(number) : SIGTERM);
}

my_ulonglong STDCALL mysql_affected_rows(MYSQL* mysql) {
    static int calls = 0;
    if (faulty("affected")) {
        return (my_ulonglong)-1;
    }
    const my_ulonglong rows = REAL(mysql_affected_rows)(mysql);
    if (faulty("signal") && ++calls == signalCall()) {
        raiseSignal();
    }
    return rows;
}

void STDCALL mysql_close(MYSQL* mysql) {
    /* Not a handle closed while connecting (a verified connect that failed goes again
     * unverified): the session that ran the press. */
    if (faulty("signal") && signalCall() == 0 && anySent) {
        raiseSignal();
    }
    REAL(mysql_close)(mysql);
}

unsigned long* STDCALL mysql_fetch_lengths(MYSQL_RES* result) {
    unsigned long* lengths = REAL(mysql_fetch_lengths)(result);
    if (faulty("lengths")) {
        return NULL;
    }
    if (faulty("integers") && lengths != NULL) {
        MYSQL_FIELD* fields = REAL(mysql_fetch_fields)(result);
        for (unsigned int i = 0; i < mysql_num_fields(result); ++i) {
            if (fields[i].type == MYSQL_TYPE_LONG) {
                lengths[i] = 3;
            }
        }
    }
    return lengths;
}

static void garble(MYSQL_RES* result, MYSQL_ROW row) {
    static char text[] = "12x";
    if (row == NULL || !faulty("integers")) {
        return;
    }
    MYSQL_FIELD* fields = REAL(mysql_fetch_fields)(result);
    for (unsigned int i = 0; i < mysql_num_fields(result); ++i) {
        if (fields[i].type == MYSQL_TYPE_LONG && row[i] != NULL) {
            row[i] = text;
        }
    }
}

int STDCALL mysql_fetch_row_start(MYSQL_ROW* row, MYSQL_RES* result) {
    const int status = REAL(mysql_fetch_row_start)(row, result);
    if (status == 0) {
        garble(result, *row);
    }
    return status;
}

int STDCALL mysql_fetch_row_cont(MYSQL_ROW* row, MYSQL_RES* result, int ready) {
    const int status = REAL(mysql_fetch_row_cont)(row, result, ready);
    if (status == 0) {
        garble(result, *row);
    }
    return status;
}
