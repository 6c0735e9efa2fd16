#pragma once

#include "db/Connection.h"
#include "db/Fields.h"
#include "db/Session.h"
#include "db/Table.h"

namespace codbarras {

// The database components of the program: the connection, its session, table produto and
// the three fields the fill works with. Every shell holds one set. They are declared in the
// order they are created and go in the reverse order, so the table closes before the session
// ends.
struct DatabaseComponents {
    Connection connection;
    Session session{connection};
    Table produto{"Produto", "produto", connection, session};
    IntegerField codigo{produto, "Codigo"};
    IntegerField filial{produto, "Filial"};
    StringField codigoBarra{produto, "CodigoBarra"};
};

}  // namespace codbarras
