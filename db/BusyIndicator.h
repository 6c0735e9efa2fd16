#pragma once

namespace codbarras {

// The shell shows a wait cursor while the database layer connects, opens a table or runs a
// statement. The layer knows no window toolkit, so it only announces when it is busy.
class BusyIndicator {
public:
    virtual ~BusyIndicator() = default;
    virtual void busyBegin() = 0;
    virtual void busyEnd() noexcept = 0;
};

// Installs the indicator the database layer reports to; nullptr for none (headless use).
void setBusyIndicator(BusyIndicator* indicator) noexcept;

// Marks one piece of database work; the indicator is told when it ends, on failure too.
class BusyScope {
public:
    BusyScope();
    ~BusyScope();
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    BusyIndicator* indicator_;
};

}  // namespace codbarras
