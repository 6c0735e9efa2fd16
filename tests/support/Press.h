#pragma once

#include <string>

#include "fill/FillRun.h"

namespace codbarras::testing {

// One press of "Ok" on a program's components, as the window makes it: the settings file of
// the current directory, then the run. Returns the closing text, or the message of the error
// that ended the press.
std::string press(DatabaseComponents& program);

// The run alone, on the connection the components already hold: what a press does after its
// first step. Tests that press in two programs at once use it, as the settings file lives in
// the one current directory of the process.
std::string run(DatabaseComponents& program);

}  // namespace codbarras::testing
