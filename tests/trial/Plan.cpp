/*
 * One seed becomes a whole trial case here, and the plan is then put into words for the account.
 * makePlan draws the table first, then the server's settings, then each press, all from one
 * Random. Each draw advances the same state, so adding, dropping or reordering a draw changes what
 * later draws give for a seed. Nothing here touches a database: rows are kept as raw picks and
 * codes come from the planned table, to be resolved when the actions are carried out.
 */
#include "tests/trial/Plan.h"

#include "tests/support/Ean13Reference.h"

namespace codbarras::trial {

namespace {

// The index changes that mean something for the table's shape: its key dropped, a key or an
// index added.
std::vector<std::string> alterationsFor(const TableShape& shape) {
    // These are offered whatever key the table has, so some may be refused by the server, such as
    // a second primary key.
    std::vector<std::string> alterations = {
        "ADD UNIQUE KEY trial_u (Codigo)",
        "ADD UNIQUE KEY trial_u (Codigo, Filial)",
        "ADD INDEX trial_i (Codigo)",
        "ADD PRIMARY KEY (Codigo, Filial)",
    };
    // The names match those createStatement gives. IdentityOnly falls to the default because its
    // AUTO_INCREMENT rid must stay indexed, and the primary key is its one index on rid.
    switch (shape.key) {
        case KeyShape::PrimaryCodigo:
        case KeyShape::PrimaryCodigoFilial:
            alterations.push_back("DROP PRIMARY KEY");
            break;
        case KeyShape::UniqueNotNull:
        case KeyShape::UniqueOverNullable:
        case KeyShape::UniqueWithoutCodigo:
            alterations.push_back("DROP INDEX uk");
            break;
        default:
            break;
    }
    if (shape.indexOnCodigo) {
        alterations.push_back("DROP INDEX k_codigo");
    }
    return alterations;
}

// Draws up to eight times for a code that is neither NULL nor negative. The bound matters because
// a table's codes may all be unusable; callers must then accept none, which for a refusal means
// that nothing is refused.
std::optional<std::int64_t> someWritableCode(Random& random, const TrialTable& table) {
    for (int tries = 0; tries < 8; ++tries) {
        if (const auto code = random.pick(table.codes); code && *code >= 0) {
            return code;
        }
    }
    return std::nullopt;
}

// Takes `nextRid` by reference so that inserted rows never share a number within a case. The shape
// consulted is the planned one, not the table as earlier ALTERs left it.
Action makeAction(Random& random, const CasePlan& plan, int& nextRid, bool betweenPresses) {
    const TrialTable& table = plan.table;
    Action action;
    const int roll = static_cast<int>(random.below(100));
    if (roll < 45) {
        action.kind = Action::Kind::Type;
        // A full 64-bit draw, since the rows present when the action runs are not known yet.
        action.row = random.next();
        // Set back to the placeholder, the row's own barcode, one another product will want,
        // or any of what a table holds.
        const int value = static_cast<int>(random.below(100));
        if (value < 15) {
            action.value = kPlaceholder;
        } else if (value < 25) {
            // The code is drawn for any roll from 25 up, before `value < 60` is tested; testing
            // the roll first would shift the later draws. Without a usable code, rolls 25 to 59
            // also end in makeBarcode.
            action.ownBarcode = true;
        } else if (const auto code = someWritableCode(random, table); code && value < 60) {
            action.value = testing::barcodeOf(*code);
        } else {
            action.value = makeBarcode(random, table, std::nullopt);
        }
    } else if (roll < 65) {
        action.kind = Action::Kind::Insert;
        action.rid = nextRid++;
        action.product = makeProduct(random, table);
    } else if (roll < 80) {
        action.kind = Action::Kind::AlterIndex;
        action.alteration = random.pick(alterationsFor(table.shape));
    } else if (roll < 90 || !plan.tillTrigger || !betweenPresses) {
        action.kind = Action::Kind::KillSession;
    } else {
        action.kind = Action::Kind::Refuse;
        // None lifts an earlier refusal.
        action.code = random.percent(40) ? std::nullopt : someWritableCode(random, table);
    }
    return action;
}

// Shares are 50 without a stop, 15 at a wait, 12 at a row boundary and 23 for silence, where the
// count is not used.
Stop makeStop(Random& random) {
    const int roll = static_cast<int>(random.below(100));
    if (roll < 50) {
        return {};
    }
    if (roll < 65) {
        // The first few waits are the connect's.
        return {Stop::Kind::AfterWaits,
                static_cast<int>(random.between(1, random.percent(30) ? 3 : 25))};
    }
    if (roll < 77) {
        return {Stop::Kind::AfterRows, static_cast<int>(random.between(1, 30))};
    }
    return {Stop::Kind::Silence, 1};
}

}  // namespace

CasePlan makePlan(std::uint64_t seed) {
    Random random(seed);
    CasePlan plan;
    plan.seed = seed;
    plan.table = makeTable(random);
    plan.tillTrigger = random.percent(45);
    // The second draw happens only when the first fails, which gives 70, 15 and 15 in 100.
    plan.autocommit = random.percent(70)   ? Autocommit::On
                      : random.percent(50) ? Autocommit::OffGlobally
                                           : Autocommit::OffInitConnect;
    plan.mostPacketBytes = random.percent(20) ? (random.percent(50) ? 16384 : 32768) : 0;
    const bool anyKill = random.percent(20);
    // A small packet limit or a possible SIGKILL forces 200 to 1500 extra rows. The 10 percent
    // draw is made only when neither applies.
    plan.bulkRows = plan.mostPacketBytes > 0 || anyKill || random.percent(10)
                        ? static_cast<int>(random.between(200, 1500))
                        : 0;
    plan.keepOneTwin = random.percent(25);
    // Rids continue after the highest planned one. With 12 planned rows and at most 12 inserts
    // before presses plus 5 during them, the last is 29, well below the bulk rows' 10000.
    int nextRid = plan.table.rows.rbegin()->first + 1;
    const auto pressCount = random.between(2, 5);
    for (std::int64_t i = 0; i < pressCount; ++i) {
        PressPlan press;
        // Before the first press only the trigger's refusal can be set; other sessions' writes
        // start with the second.
        if (i == 0) {
            if (plan.tillTrigger && random.percent(60)) {
                Action refuse;
                refuse.kind = Action::Kind::Refuse;
                refuse.code = someWritableCode(random, plan.table);
                press.before.push_back(refuse);
            }
        } else {
            const auto actions = random.between(0, 3);
            for (std::int64_t a = 0; a < actions; ++a) {
                press.before.push_back(makeAction(random, plan, nextRid, true));
            }
        }
        press.stop = makeStop(random);
        // The two-second sleep outlasts the one second of silence that StopWaiter allows, so the
        // sleep is paired with that stop.
        if (plan.tillTrigger && press.stop.kind == Stop::Kind::Silence && random.percent(50)) {
            press.sleepCode = someWritableCode(random, plan.table);
        }
        if (random.percent(22)) {
            press.lockedRow = random.next();
            press.releaseAtOnce = random.percent(65);
            press.killInLockWait = random.percent(20);
        }
        // One thread serves the press's second session, so it either kills during the lock wait or
        // acts, not both.
        if (!press.killInLockWait && random.percent(30)) {
            press.during = makeAction(random, plan, nextRid, false);
            press.afterUpdates = static_cast<int>(random.between(0, 3));
        }
        if (anyKill && random.percent(50)) {
            // The process has no stop of the trial's own.
            press.sigkill = true;
            // Has to come after makeStop, whose choice it overwrites.
            press.stop = {};
            press.killAfterUpdates = static_cast<int>(random.between(0, 300));
            press.killDelayMs = static_cast<int>(random.between(0, 40));
        }
        plan.presses.push_back(std::move(press));
    }
    return plan;
}

std::string describe(const Action& action) {
    switch (action.kind) {
        case Action::Kind::Type:
            // `ownBarcode` wins over `value`, which is left unset in that case.
            return "type " + (action.ownBarcode ? "its own barcode" : describe(action.value)) +
                   " into a row";
        case Action::Kind::Insert:
            return "insert rid " + std::to_string(action.rid) + " " + describe(action.product);
        case Action::Kind::AlterIndex:
            return "ALTER TABLE produto " + action.alteration;
        case Action::Kind::KillSession:
            return "kill the program's session";
        case Action::Kind::Refuse:
            return action.code ? "the till refuses code " + std::to_string(*action.code)
                               : "the till refuses nothing";
    }
    return "?";
}

std::string describe(const Stop& stop) {
    switch (stop.kind) {
        case Stop::Kind::None:
            return "no stop";
        case Stop::Kind::AfterWaits:
            return "Cancelled at wait " + std::to_string(stop.count);
        case Stop::Kind::AfterRows:
            return "Cancelled at row boundary " + std::to_string(stop.count);
        case Stop::Kind::Silence:
            return "silent server after 1 s";
    }
    return "?";
}

std::string describe(Autocommit autocommit) {
    switch (autocommit) {
        case Autocommit::On:
            return "autocommit on";
        case Autocommit::OffGlobally:
            return "SET GLOBAL autocommit = 0";
        case Autocommit::OffInitConnect:
            return "SET GLOBAL init_connect = 'SET autocommit=0'";
    }
    return "?";
}

// Covers what happens during the press; the actions in `before` are described one at a time by the
// Action overload. For example, no stop, a row released at once and a kill with `afterUpdates` 0
// give "no stop; a row locked FOR UPDATE, let go after the press; after its SELECT: kill the
// program's session".
std::string describe(const PressPlan& press) {
    std::string text = press.sigkill ? "the program's process, SIGKILL " +
                                           std::to_string(press.killDelayMs) + " ms after " +
                                           std::to_string(press.killAfterUpdates) + " UPDATE(s)"
                                     : describe(press.stop);
    if (press.sleepCode) {
        text += "; the till sleeps 2 s on code " + std::to_string(*press.sleepCode);
    }
    if (press.lockedRow) {
        text += "; a row locked FOR UPDATE, let go ";
        text += press.releaseAtOnce ? "after the press" : "once the program's wait ended";
        if (press.killInLockWait) {
            text += ", the program's session killed while it waits";
        }
    }
    if (press.during) {
        text += "; after " +
                (press.afterUpdates == 0 ? std::string("its SELECT")
                                         : std::to_string(press.afterUpdates) + " UPDATE(s)") +
                ": " + describe(*press.during);
    }
    return text;
}

}  // namespace codbarras::trial
