/*
 * Asks for the packet limit and the engine's transaction support in one SELECT and reads the
 * answer over the defaults of WriteTerms, so a limit that cannot be read keeps its default.
 */
#include "db/WriteTerms.h"

#include <charconv>

#include "db/ResultStream.h"
#include "db/Session.h"

namespace codbarras {

std::string writeTermsQuestion(const Session& session, const std::string& tableName) {
    // The subquery gives NULL when no engine joins, so the row with the packet limit still
    // arrives.
    std::string question =
        "SELECT @@max_allowed_packet,(SELECT e.TRANSACTIONS FROM information_schema.TABLES t "
        "JOIN information_schema.ENGINES e ON e.ENGINE=t.ENGINE WHERE "
        "t.TABLE_SCHEMA=DATABASE() AND t.TABLE_NAME=";
    session.appendQuoted(question, tableName);
    question += ')';
    return question;
}

WriteTerms readWriteTerms(ResultStream& answer) {
    WriteTerms terms;
    while (MYSQL_ROW row = answer.next()) {
        if (const auto packet = valueAt(row, answer.lengths(), 0)) {
            std::size_t bytes = 0;
            if (std::from_chars(packet->data(), packet->data() + packet->size(), bytes).ec ==
                    std::errc() &&
                bytes > 0) {
                terms.mostPacketBytes = bytes;
            }
        }
        const auto transactions = valueAt(row, answer.lengths(), 1);
        // Only the text NO clears it; NULL and YES both count as transactional.
        terms.transactional = !(transactions && *transactions == "NO");
    }
    return terms;
}

}  // namespace codbarras
