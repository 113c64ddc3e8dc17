// gleanway and lodestock with the SMB type served from a local folder (BH_TEST_SERVED_DIR), for
// the tests that run them as processes; which program is the name it is started under.
#include <cstdlib>
#include <cstring>
#include <string>

#include "extensions/picker/Gleanway.hpp"
#include "extensions/provider/Lodestock.hpp"
#include "frontend/line/Program.hpp"
#include "tests/extensions/document/host/ServedWrapper.hpp"

int main(int argc, char** argv) {
    const char* root = std::getenv("BH_TEST_SERVED_DIR");
    bhtest::ServedWrapper::registerFor(3, root ? root : "/nonexistent");
    const std::string self = argv[0];
    const bool provider = self.size() >= 9 && self.compare(self.size() - 9, 9, "lodestock") == 0;
    line::finish(provider ? bh::runLodestock(argc, argv) : bh::runGleanway(argc, argv));
}
