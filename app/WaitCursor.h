#pragma once

#include "db/BusyIndicator.h"

namespace codbarras {

// The database wait cursor: an application-wide override cursor while the database layer
// works. Nested work keeps the cursor already shown, so a run that holds it throughout costs
// nothing per statement; the cursor found before is put back when the outermost work ends.
class WaitCursor final : public BusyIndicator {
public:
    void busyBegin() override;
    void busyEnd() noexcept override;

private:
    int depth_ = 0;
};

}  // namespace codbarras
