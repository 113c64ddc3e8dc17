#include "extensions/picker/Gleanway.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "core/DocumentMeta.hpp"
#include "extensions/picker/DocumentPickerViewController.hpp"
#include "frontend/line/Program.hpp"
#include "platform/kit/RunLoop.hpp"
#include "ui/LocationViewController.hpp"

namespace bh {
namespace {

constexpr int kExitGrantedMissing = 5;
constexpr const char* kProviderIdentifier = "com.bramblehouse.Lodestock";

const char* const kUsage =
    "usage: gleanway [--group DIR] [--script FILE] [--refuse-access] [--granted FILE]\n"
    "                import | open | export DOC | move DOC\n"
    "Picks a file from \"Local\" or a saved connection into the document storage folder (import,\n"
    "open), or copies DOC there for the folder picked (export, move); prints the granted path.\n"
    "  --refuse-access  the host refuses access to DOC\n"
    "  --granted FILE   also write the granted path into FILE\n"
    "Exit codes besides the common ones: 5 the granted file does not exist.\n\n";

}  // namespace

int runGleanway(int argc, char** argv) {
    line::ProgramOptions options = line::parseOptions(argc, argv);
    static const std::map<std::string, std::uint64_t> kModes = {{"import", 0}, {"open", 1}, {"export", 2}, {"move", 3}};
    std::optional<std::uint64_t> mode;
    std::optional<std::string> document, grantedFile;
    bool refuse = false;
    for (std::size_t i = 0; options.error.empty() && i < options.rest.size(); ++i) {
        const std::string& a = options.rest[i];
        if (a == "--refuse-access") {
            refuse = true;
        } else if (a == "--granted" && i + 1 < options.rest.size()) {
            grantedFile = options.rest[++i];
        } else if (!mode && kModes.count(a)) {
            mode = kModes.at(a);
            if (*mode >= 2) {
                if (i + 1 >= options.rest.size()) options.error = a + " needs a document";
                else document = options.rest[++i];
            }
        } else {
            options.error = "unknown argument: " + a;
        }
    }
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(line::commonUsage().c_str(), stdout);
        return line::kExitDone;
    }
    if (options.error.empty() && !mode) options.error = "import, open, export DOC or move DOC is needed";
    if (!options.error.empty()) {
        std::fprintf(stderr, "gleanway: %s\n%s", options.error.c_str(), kUsage);
        return line::kExitUsage;
    }
    ext::SecurityScope::setRefuseAll(refuse);

    std::shared_ptr<DocumentPickerViewController> picker;
    int result = line::kExitDismissed;
    const int code = line::runProgram(options, [&](kit::Window& window, line::FrontEnd& front) {
        defineFilePickerStoryboard();
        picker = std::make_shared<DocumentPickerViewController>();
        ext::DocumentPickerExtensionViewController::Setup setup;
        setup.documentStorageURL = ext::FileURL::fileURLWithPath(DocumentMeta::storageFolderPath());
        if (document) setup.originalURL = ext::FileURL::fileURLWithPath(*document);
        setup.providerIdentifier = kProviderIdentifier;
        setup.host = [&front, &result, grantedFile](const std::optional<ext::FileURL>& granted) {
            if (!granted) {
                front.say("dismissed without a file");
                result = line::kExitDismissed;
            } else {
                struct stat st {};
                result = ::stat(granted->path().c_str(), &st) == 0 ? line::kExitDone : kExitGrantedMissing;
                front.say(granted->path());
                if (result != line::kExitDone) std::fprintf(stderr, "gleanway: the granted file does not exist\n");
                if (grantedFile) std::ofstream(*grantedFile, std::ios::trunc) << granted->path() << "\n";
            }
            kit::RunLoop::terminate(result);
        };
        picker->setUp(std::move(setup));
        window.setRootViewController(picker);
        picker->prepareForPresentation(*mode);
        front.setClosePath([&picker] { picker->dismissGrantingAccessToURL(std::nullopt); });
    });
    return code == line::kExitDone || code == line::kExitDismissed ? result : code;
}

}  // namespace bh
