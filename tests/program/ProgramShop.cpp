/*
 * Drops, creates and fills the table in that order, so nothing an earlier case changed in it
 * survives.
 */
#include "tests/program/ProgramShop.h"

namespace codbarras::testing {

void makeProgramShop(AdminSession& admin) {
    admin.execute("DROP TABLE IF EXISTS produto");
    // Filial allows NULL, so this unique key alone cannot identify every row.
    admin.execute(
        "CREATE TABLE produto (Codigo INT, Filial INT NULL, CodigoBarra VARCHAR(13),"
        " UNIQUE KEY produto_filial (Codigo, Filial))");
    admin.execute(
        "INSERT INTO produto VALUES (1,1,'0000000000000'), (1,2,'0000000000000'),"
        " (2,1,'7891234567895'), (-3,1,'0000000000000'), (123,NULL,'0000000000000')");
}

}  // namespace codbarras::testing
