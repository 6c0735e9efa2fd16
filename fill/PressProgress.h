#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "fill/FillRun.h"

namespace codbarras {

class Connection;
class Session;
class Table;

// What the progress box shows at one moment of a press. Texts are UTF-8, with the host's bytes
// as the settings file gave them.
struct ProgressView {
    bool shown = false;
    std::string stage;    // what the press waits for
    std::string silence;  // how long the server has been silent; empty while it is not
    bool busy = true;     // a busy bar: the count of rows to write is not known yet
    std::uint64_t written = 0;
    std::uint64_t total = 0;
    bool cancellable = true;  // false once a stop was asked for
};

// The progress box's rules, one set for every window: it shows about a second after the press
// began, is brought up to date every tenth of a second, and says the server is silent once one
// wait has lasted five seconds. Its stage follows the press: the connection to the host, the
// rows read of table produto, then the writes with their count.
class PressProgress final : public FillObserver {
public:
    static constexpr std::chrono::milliseconds kShowAfter{1000};
    static constexpr std::chrono::milliseconds kRefresh{100};
    static constexpr std::chrono::milliseconds kSilentAfter{5000};

    PressProgress(const Connection& connection, const Session& session, const Table& table);

    void rowsToWrite(std::uint64_t count) override;
    void rowWritten(std::int64_t codigo, std::optional<std::int64_t> filial,
                    const std::string& barcode) override;

    // The box `elapsed` after the press began, while the current wait on the server has lasted
    // `waited`; `stopping` once Cancelar or a close request asked the press to stop.
    ProgressView view(std::chrono::milliseconds elapsed, std::chrono::milliseconds waited,
                      bool stopping) const;

private:
    const Connection& connection_;
    const Session& session_;
    const Table& table_;
    std::optional<std::uint64_t> total_;
    std::uint64_t written_ = 0;
};

}  // namespace codbarras
