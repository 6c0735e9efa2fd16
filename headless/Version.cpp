/*
 * Returns the version as the text CODBARRAS_VERSION stands for.
 */
#include "headless/Version.h"

namespace codbarras {

const char* programVersion() {
    return CODBARRAS_VERSION;
}

}  // namespace codbarras
