/*
 * Holds one process-wide, unowned indicator; each scope copies the pointer when built, so begin
 * and end reach the same object.
 */
#include "db/BusyIndicator.h"

namespace codbarras {

namespace {
BusyIndicator* installedIndicator = nullptr;
}

void setBusyIndicator(BusyIndicator* indicator) noexcept {
    installedIndicator = indicator;
}

BusyScope::BusyScope() : indicator_(installedIndicator) {
    if (indicator_ != nullptr) {
        indicator_->busyBegin();
    }
}

BusyScope::~BusyScope() {
    if (indicator_ != nullptr) {
        indicator_->busyEnd();
    }
}

}  // namespace codbarras
