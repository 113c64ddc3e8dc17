// The connection tool of the shared store; see tools/BhStore.hpp and `bhstore --help`.
#include "tools/BhStore.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    bhstore::Io io;
    io.readPassword = bhstore::readPassword;
    return bhstore::run(args, io);
}
