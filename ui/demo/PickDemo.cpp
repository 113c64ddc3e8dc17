/*
 * Runs the location list and folder picker in a window and turns the outcome into one printed line
 * and an exit code. runPickDemo reads the options, opens the store, defines the screens and makes
 * the list the root of a navigation controller. The delegate then receives the pick or the cancel,
 * prints it, closes everything and ends the run loop.
 */
#include "ui/demo/PickDemo.hpp"

#include <cstdio>
#include <memory>
#include <string>

#include "core/DBManager.hpp"
#include "frontend/line/Program.hpp"
#include "platform/kit/RunLoop.hpp"
#include "platform/kit/Storyboard.hpp"
#include "ui/FilePickerViewController.hpp"
#include "ui/LocationViewController.hpp"

namespace bh {
namespace {

const char* const kUsage =
    "usage: bhpick [--group DIR] [--script FILE] [--mode 0|1|2|3]\n"
    "Browse \"Local\" and the saved connections and pick a file (modes 0 import, 1 open) or a\n"
    "folder (modes 2 export, 3 move). Prints \"picked file PATH\" or \"picked folder PATH\".\n\n";

class DemoDelegate : public FilePickerViewControllerDelegate {
public:
    DemoDelegate(kit::Window& window, line::FrontEnd& front) : window_(window), front_(front) {}

    void didPickFile(const BHMetadataPtr& file, FilePickerViewController*) override {
        // An empty localPath means no copy was downloaded, so the record's own path is printed.
        front_.say("picked file " + (file->localPath.empty() ? file->path : file->localPath));
        end(line::kExitDone);
    }
    void didPickFolder(const BHMetadataPtr& folder, FilePickerViewController*) override {
        front_.say("picked folder " + folder->path);
        end(line::kExitDone);
    }
    void closeFilePickerViewController(FilePickerViewController*) override {
        front_.say("cancelled");
        end(line::kExitDismissed);
    }

    // The end of the pick: every screen leaves (stopping listings and downloads), the store closes.
    void close() {
        // The screens go before the store, so that none of them is still working when it closes.
        window_.setRootViewController(nullptr);
        DBManager::sharedDBManager().closeDB();
    }

private:
    void end(int code) {
        close();
        kit::RunLoop::terminate(code);
    }

    kit::Window& window_;
    line::FrontEnd& front_;
};

}  // namespace

int runPickDemo(int argc, char** argv) {
    line::ProgramOptions options = line::parseOptions(argc, argv);
    std::uint64_t mode = 0;
    // Goes through what parseOptions left over and stops at the first error, so the earliest
    // complaint is the one reported.
    for (std::size_t i = 0; options.error.empty() && i < options.rest.size(); ++i) {
        const std::string& a = options.rest[i];
        // The value must be one character from 0 to 3; "--mode 12" or a trailing "--mode" is
        // reported as an unknown argument.
        if (a == "--mode" && i + 1 < options.rest.size() && options.rest[i + 1].size() == 1 &&
            options.rest[i + 1][0] >= '0' && options.rest[i + 1][0] <= '3') {
            mode = static_cast<std::uint64_t>(options.rest[++i][0] - '0');
        } else {
            options.error = "unknown argument: " + a;
        }
    }
    // Tested before the error, so a request for help wins over a bad argument.
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(line::commonUsage().c_str(), stdout);
        return line::kExitDone;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "bhpick: %s\n%s", options.error.c_str(), kUsage);
        return line::kExitUsage;
    }
    // Declared outside the lambda because the screens hold the delegate weakly; this pointer keeps
    // it alive until runProgram returns.
    std::shared_ptr<DemoDelegate> delegate;
    return line::runProgram(options, [&](kit::Window& window, line::FrontEnd& front) {
        DBManager::sharedDBManager().openDB();
        defineFilePickerStoryboard();
        delegate = std::make_shared<DemoDelegate>(window, front);
        auto location = std::static_pointer_cast<LocationViewController>(
            kit::Storyboard::named("FilePicker")->instantiateInitial());
        // Delegate and mode are set before the controller goes into the window, so they are in
        // place for any row touched.
        location->setFilePickerDelegate(delegate);
        location->setDocumentPickerMode(mode);
        window.setRootViewController(kit::NavigationController::withRoot(location));
        // Closes the screens and the store without printing a result or choosing an exit code.
        front.setClosePath([&delegate] { delegate->close(); });
    });
}

}  // namespace bh
