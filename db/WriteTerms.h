#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace codbarras {

class Session;

// What a press must know of the server before its first write, asked in one statement at
// every press: a server's settings and a table's engine may change between presses.
struct WriteTerms {
    // The table's engine takes transactions (InnoDB): every batch is committed as one. False
    // for MyISAM, MEMORY and Aria, whose statements are final as each runs.
    bool transactional = true;
    // The server's max_allowed_packet: no request may be longer.
    std::size_t mostPacketBytes = 1024 * 1024;
    // The session commits each statement as it runs; off, its reads open a transaction of the
    // server's own whose snapshot lasts until a COMMIT or ROLLBACK.
    bool autocommit = true;
    // How long the question took: about the link's round trip.
    std::chrono::steady_clock::duration roundTrip{};
};

// Asks the server about `tableName` in the session's database. A table whose engine the server
// does not name (a view) counts as transactional. A refused question raises as
// Session::execute() does.
WriteTerms askWriteTerms(Session& session, const std::string& tableName);

}  // namespace codbarras
