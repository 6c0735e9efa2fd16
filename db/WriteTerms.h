#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace codbarras {

class ResultStream;
class Session;

// What a press must know of the server before its first write, asked at every press: a
// server's settings and a table's engine may change between presses.
struct WriteTerms {
    // The table's engine takes transactions (InnoDB): every batch is committed as one. False
    // for MyISAM, MEMORY and Aria, whose statements are final as each runs.
    bool transactional = true;
    // The server's max_allowed_packet: no request may be longer.
    std::size_t mostPacketBytes = 1024 * 1024;
    // About the link's round trip, as the press's first request measured it.
    std::chrono::steady_clock::duration roundTrip{};
};

// The question about `tableName` in the session's database, and the reading of its answer. A
// table whose engine the server does not name (a view) counts as transactional.
std::string writeTermsQuestion(const Session& session, const std::string& tableName);
WriteTerms readWriteTerms(ResultStream& answer);

}  // namespace codbarras
