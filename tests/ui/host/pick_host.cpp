// bhpick with the SMB type served from a local folder (BH_TEST_SERVED_DIR), for the tests that
// drive the program as a person would.
#include <cstdlib>

#include "core/WrapperFactory.hpp"
#include "frontend/line/Program.hpp"
#include "tests/ui/host/FolderWrapper.hpp"
#include "ui/demo/PickDemo.hpp"

int main(int argc, char** argv) {
    const char* root = std::getenv("BH_TEST_SERVED_DIR");
    bh::WrapperFactory::registerWrapper(3, [root](const std::shared_ptr<bh::ServerInfo>& info) {
        return std::make_shared<bhtest::FolderWrapper>(info, root ? root : "/nonexistent");
    });
    line::finish(bh::runPickDemo(argc, argv));
}
