#pragma once

#include "BusyIndicator.h"

namespace codbarras {

// The database wait cursor: an application-wide override cursor while the database layer
// works. Override cursors stack, so nested work puts back exactly the cursor it found.
class WaitCursor final : public BusyIndicator {
public:
    void busyBegin() override;
    void busyEnd() noexcept override;
};

}  // namespace codbarras
