#pragma once

namespace codbarras {

// The program's version, as --version prints it and the version resources carry it.
const char* programVersion();

}  // namespace codbarras
