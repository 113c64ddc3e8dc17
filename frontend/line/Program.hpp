#pragma once
// The entry point the programs share: common options, the window and the front end, the run
// loop, and the way out.
//
//   --group DIR     the app-group container (else BRAMBLEHOUSE_CONTAINER, else the default)
//   --script FILE   read commands from FILE (also when standard input is not a terminal)
//   --help
//
// Exit codes: 0 done, 1 dismissed without a result, 2 usage error, 3 ":expect" failed,
// 4 the script ended first, 130 closed by a second Ctrl-C.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frontend/line/FrontEnd.hpp"

namespace line {

struct ProgramOptions {
    std::optional<std::string> group;
    std::optional<std::string> script;
    bool help = false;
    // What the program itself parses, in order.
    std::vector<std::string> rest;
    // Set when the common options could not be read.
    std::string error;
};

ProgramOptions parseOptions(int argc, char** argv);

// The common part of every program's --help.
std::string commonUsage();

// Points the container at --group, builds the window and the front end, lets `setup` put up
// the screens, and runs until the program ends; returns the exit code.
int runProgram(const ProgramOptions& options, const std::function<void(kit::Window&, FrontEnd&)>& setup);

// Flushes and ends the process at once: static destructors must not run while a cancelled
// transfer's task may still be writing.
[[noreturn]] void finish(int code);

}  // namespace line
