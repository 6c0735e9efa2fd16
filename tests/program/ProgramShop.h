#pragma once

#include "tests/support/TestServer.h"

namespace codbarras::testing {

// The shop the program tests run against, on Linux and under Wine: table produto made anew,
// with a unique key on (Codigo, Filial) and five rows. Three wait for a barcode (1/1, 1/2 and
// 123 without a branch), 2/1 has one, and -3/1 has a negative code: a run writes 3 barcodes
// and counts 1 negative code.
void makeProgramShop(AdminSession& admin);

}  // namespace codbarras::testing
