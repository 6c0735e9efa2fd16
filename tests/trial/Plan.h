#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/trial/Random.h"
#include "tests/trial/TrialTable.h"

namespace codbarras::trial {

// What another session does to the table, the program's session or the till's switches.
struct Action {
    enum class Kind {
        Type,         // UPDATE one row's barcode, as someone at the till types one
        Insert,       // a new product
        AlterIndex,   // ALTER TABLE produto ADD or DROP an index
        KillSession,  // KILL CONNECTION on every session of the program's login
        Refuse,       // the till's trigger refuses the program's UPDATE for a code (or no more)
    };
    Kind kind = Kind::Type;
    // Type: the row, as a pick among the rows the table holds then (see pickRow).
    std::uint64_t row = 0;
    std::optional<std::string> value;  // Type
    bool ownBarcode = false;           // Type: the row's own barcode instead of `value`
    int rid = 0;                       // Insert: the new row's number
    Product product;                   // Insert
    std::string alteration;            // AlterIndex: "ADD UNIQUE KEY ...", "DROP PRIMARY KEY"
    std::optional<std::int64_t> code;  // Refuse: the code refused; none to stop refusing
};

// How the press is stopped part-way, as Cancelar or --timeout would.
struct Stop {
    enum class Kind {
        None,
        AfterWaits,  // Cancelled at the count-th wait on the server
        AfterRows,   // Cancelled at the count-th row boundary
        Silence,     // ServerSilent once the server says nothing for a second
    };
    Kind kind = Kind::None;
    int count = 0;
};

struct PressPlan {
    std::vector<Action> before;  // between the last press and this one, in order
    Stop stop;
    // The till's trigger sleeps two seconds on the program's UPDATE for this code.
    std::optional<std::int64_t> sleepCode;
    // Another session holds this row FOR UPDATE in an open transaction during the press; after
    // it, the session lets go at once, or only once the program's statement gave up waiting.
    std::optional<std::uint64_t> lockedRow;  // a pick, as Action::row
    bool releaseAtOnce = true;
    // During the press, once the program has sent `afterUpdates` UPDATEs in it (0: once it
    // sent its SELECT), another session does this.
    std::optional<Action> during;
    int afterUpdates = 0;
    // With a locked row: the program's session is killed while its UPDATE waits on the lock.
    bool killInLockWait = false;
    // The press is the program's process (`codbarras --run`), killed with SIGKILL once the
    // server has seen `killAfterUpdates` of its UPDATEs (0: its SELECT), `killDelayMs` later.
    bool sigkill = false;
    int killAfterUpdates = 0;
    int killDelayMs = 0;
};

// How the server's sessions start.
enum class Autocommit {
    On,
    OffGlobally,     // SET GLOBAL autocommit = 0
    OffInitConnect,  // SET GLOBAL init_connect = 'SET autocommit=0'
};

struct CasePlan {
    std::uint64_t seed = 0;
    TrialTable table;
    bool tillTrigger = false;  // the table has the till's trigger (refusals and sleeps)
    // Rows beyond the planned ones, each a product waiting with branch 1 and rid 10000 on, so
    // that presses take many batches; a unique index refuses some.
    int bulkRows = 0;
    Autocommit autocommit = Autocommit::On;
    // The server's max_allowed_packet for the case; 0 leaves it as it is.
    std::size_t mostPacketBytes = 0;
    // Without a key: a trigger keeps one waiting twin's placeholder against the program's
    // UPDATE, if the table has twins.
    bool keepOneTwin = false;
    std::vector<PressPlan> presses;
};

CasePlan makePlan(std::uint64_t seed);

std::string describe(const Action& action);
std::string describe(const Stop& stop);
std::string describe(Autocommit autocommit);
// The press's plan on one line: its stop, lock, sleep and what happens during it.
std::string describe(const PressPlan& press);

}  // namespace codbarras::trial
