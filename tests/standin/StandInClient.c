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
 *   more     mysql_more_results answers 0: no further answer follows, whatever the server
 *            sent.
 * The program loads it through CODBARRAS_CLIENT_LIBRARY. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <mysql.h>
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

my_bool STDCALL mysql_more_results(MYSQL* mysql) {
    if (faulty("more")) {
        return 0;
    }
    return REAL(mysql_more_results)(mysql);
}

my_ulonglong STDCALL mysql_affected_rows(MYSQL* mysql) {
    if (faulty("affected")) {
        return (my_ulonglong)-1;
    }
    return REAL(mysql_affected_rows)(mysql);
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
