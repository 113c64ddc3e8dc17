/*
 * Turns a command line into a running terminal program and its exit code. Parsing separates the
 * shared options from the program's own arguments and only records a bad option, so a caller has
 * to look at the error and help fields before going on. Running loads the script if one is named,
 * prepares the loop and the window, lets the caller's setup act, then blocks until the front end
 * returns.
 */
#include "frontend/line/Program.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/kit/RunLoop.hpp"

namespace line {

ProgramOptions parseOptions(int argc, char** argv) {
    ProgramOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances the loop's own index, so the value is not parsed again as an option. An empty
        // value counts as missing, but one that looks like an option is accepted: "--group --help"
        // sets the group to "--help".
        auto value = [&](std::optional<std::string>& slot) {
            if (i + 1 >= argc || std::string(argv[i + 1]).empty()) {
                o.error = a + " needs a value";
                return;
            }
            slot = argv[++i];
        };
        if (a == "--group")
            value(o.group);
        else if (a == "--script")
            value(o.script);
        else if (a == "--help" || a == "-h")
            o.help = true;
        else
            o.rest.push_back(a);
        if (!o.error.empty()) break;
    }
    return o;
}

std::string commonUsage() {
    return "  --group DIR     the shared container (default: $BRAMBLEHOUSE_CONTAINER,\n"
           "                  else $XDG_DATA_HOME/bramblehouse/group)\n"
           "  --script FILE   read commands from FILE instead of the terminal\n"
           "  --help          this text\n"
           "\n"
           "Commands: a row number touches the row, the letter in [ ] taps that button, b goes back,\n"
           "n/p page, ? helps. Ctrl-C cancels; twice within 2 s closes at once.\n"
           "Script lines: commands as typed; !CMD acts at once; :expect TEXT; :wait-finished; :sleep S.\n"
           "\n"
           "Exit codes: 0 done, 1 dismissed without a result, 2 usage error, 3 expected text not shown,\n"
           "4 script ended first, 130 closed by a second Ctrl-C.\n";
}

int runProgram(const ProgramOptions& options, const std::function<void(kit::Window&, FrontEnd&)>& setup) {
    // The final 1 overwrites a value already in the environment, so --group wins.
    if (options.group) ::setenv("BRAMBLEHOUSE_CONTAINER", options.group->c_str(), 1);
    FrontEnd::Options fo;
    if (options.script) {
        std::ifstream in(*options.script);
        if (!in) {
            std::fprintf(stderr, "cannot read the script %s\n", options.script->c_str());
            return kExitUsage;
        }
        std::vector<std::string> lines;
        for (std::string l; std::getline(in, l);) {
            // Drops the carriage return that getline leaves on lines ending in CR LF.
            if (!l.empty() && l.back() == '\r') l.pop_back();
            lines.push_back(std::move(l));
        }
        // An empty file still sets the optional, so the front end stays in script mode with no
        // lines to run.
        fo.script = std::move(lines);
    } else if (!::isatty(0)) {
        fo.scriptFromInput = true;
    }
    kit::RunLoop::reset();
    kit::Window window;
    // Declared after the window, so it is destroyed first; it keeps a reference to the window.
    FrontEnd front(window, std::move(fo));
    setup(window, front);
    return front.run();
}

void finish(int code) {
    // _exit does not flush stdio buffers, so pending output would be lost without these calls.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

}  // namespace line
