// Values of any bytes written through the table layer's UPDATE, on the real test server,
// under both of the server's escaping modes, and then used again to find their row. The
// server must store exactly the value, change no other row, and never see a statement it
// cannot parse: only a value the column cannot hold (not UTF-8, a duplicate) may be refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "db/Errors.h"
#include "fill/FillRun.h"
#include "tests/support/TestServer.h"
#include "tests/support/WorkingDirectory.h"

namespace {

using codbarras::testing::AdminSession;
using codbarras::testing::hex;
using codbarras::testing::TestDatabase;
using codbarras::testing::WorkingDirectory;

constexpr unsigned int kDuplicate = 1062;
constexpr unsigned int kInvalidCharacters = 1300;
constexpr unsigned int kIncorrectString = 1366;

struct Harness {
    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<WorkingDirectory> directory;
    std::unique_ptr<codbarras::DatabaseComponents> plain;
    std::unique_ptr<codbarras::DatabaseComponents> noBackslash;
    std::string current = "0000000000000";

    Harness() {
        database = std::make_unique<TestDatabase>("t_fuzz_update_literal");
        database->admin().execute(
            "CREATE TABLE produto (Codigo INT, Filial INT, CodigoBarra VARCHAR(13) COLLATE "
            "utf8mb4_bin,"
            " UNIQUE KEY barcode (CodigoBarra))");
        database->admin().execute(
            "INSERT INTO produto VALUES (1, 1, '0000000000000'), (2, 1, 'vizinho')");
        directory = std::make_unique<WorkingDirectory>();
        directory->writeSettingsFor(database->name());
        plain = connected();
        // Strict, so a value the column cannot hold is refused rather than altered.
        database->admin().execute(
            "SET GLOBAL sql_mode = 'STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES'");
        noBackslash = connected();
        database->admin().execute("SET GLOBAL sql_mode = DEFAULT");
        directory.reset();  // back in the fuzzer's own directory, where its corpus paths lead
    }

    static std::unique_ptr<codbarras::DatabaseComponents> connected() {
        auto components = std::make_unique<codbarras::DatabaseComponents>();
        codbarras::connectWithSettingsFile(components->connection);
        return components;
    }

    std::string stored(int code) {
        return database->admin().scalar("SELECT HEX(CodigoBarra) FROM produto WHERE Codigo = " +
                                        std::to_string(code));
    }

    // Writes `value` over row 1's barcode through one program session.
    void write(codbarras::DatabaseComponents& program, const std::string& value) {
        const std::string before = stored(1);
        auto& table = program.produto;
        table.open();  // reads the row as it is now
        while (!table.eof() && program.codigo.asInteger() != 1) {
            table.next();
        }
        std::string statement;
        table.appendUpdate(statement, program.codigoBarra, value);
        try {
            program.session.execute(statement);
        } catch (const codbarras::DatabaseError& error) {
            if (error.code() != kDuplicate && error.code() != kInvalidCharacters &&
                error.code() != kIncorrectString) {
                std::fprintf(stderr, "refused with %u: %s\n", error.code(), error.what());
                std::abort();  // the statement itself was wrong
            }
            if (stored(1) != before) {
                std::abort();
            }
            return;
        }
        if (program.session.affectedRows() != 1) {
            std::abort();
        }
        if (stored(1) != hex(value)) {
            std::abort();
        }
        current = value;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Harness harness;
    // Values of up to 13 bytes, with no trailing blank: the column compares with padding,
    // so "x" and "x " would find each other's row.
    std::string value(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 13));
    while (!value.empty() && value.back() == ' ') {
        value.pop_back();
    }
    if (value.empty() || value == harness.current) {
        return 0;
    }
    const std::string neighbour = harness.stored(2);
    harness.write((size % 2 == 0) ? *harness.plain : *harness.noBackslash, value);
    if (harness.stored(2) != neighbour) {
        std::abort();
    }
    return 0;
}
