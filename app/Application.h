#pragma once

namespace codbarras {

// Fixes what the whole program shares: the application icon and the wait cursor the database
// layer shows. Called once, after the QApplication exists.
void setUpApplication();

// The desktop program: the main window, shown until it is closed. Start-up reads no file,
// connects nowhere and does not load the client library. Returns the exit code, 0.
int runDesktop(int& argc, char** argv);

}  // namespace codbarras
