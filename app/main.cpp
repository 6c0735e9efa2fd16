#include "Application.h"

int main(int argc, char** argv) {
    return codbarras::runDesktop(argc, argv);
}
