// ferrydeck with the SMB type served from a local folder (BH_TEST_SERVED_DIR), for the tests that
// drive the program as a person would.
#include <cstdlib>

#include "core/WrapperFactory.hpp"
#include "extensions/action/Ferrydeck.hpp"
#include "frontend/line/Program.hpp"
#include "tests/extensions/action/host/UploadFolderWrapper.hpp"

int main(int argc, char** argv) {
    const char* root = std::getenv("BH_TEST_SERVED_DIR");
    bh::WrapperFactory::registerWrapper(3, [root](const std::shared_ptr<bh::ServerInfo>& info) {
        return std::make_shared<bhtest::UploadFolderWrapper>(info, root ? root : "/nonexistent");
    });
    line::finish(bh::runFerrydeck(argc, argv));
}
