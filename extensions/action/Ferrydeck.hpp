#pragma once

namespace bh {

// The action extension as a program: the command line stands in for the host application and
// the system, building the input items from its arguments (see the usage text), showing the
// extension's screens on the terminal, and printing the outcome when the request completes.
int runFerrydeck(int argc, char** argv);

}  // namespace bh
