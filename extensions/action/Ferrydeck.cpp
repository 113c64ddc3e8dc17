#include "extensions/action/Ferrydeck.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "extensions/action/ActionViewController.hpp"
#include "extensions/action/FileUpload.hpp"
#include "frontend/line/Program.hpp"
#include "platform/kit/RunLoop.hpp"

namespace bh {
namespace {

const char* const kUsage =
    "usage: ferrydeck [--group DIR] [--script FILE] [--load-delay MS] [--item] [TYPE:]PATH...\n"
    "Share files to \"Local\" or to a folder of a saved connection: choose the place, then \"Save to\n"
    "here\"; the items are sent one after another while the list shows their progress. \"Done\"\n"
    "ends (asking first while items are pending).\n"
    "  TYPE            file (a file URL), image (a file URL typed as an image), image-data (the\n"
    "                  file's bytes handed over as an image), movie, url (not a file: no item),\n"
    "                  other (a type that is ignored); without one it follows the extension\n"
    "  --item          the paths after it form a new input item\n"
    "  --load-delay MS the paths after it take MS milliseconds to load\n"
    "When the request completes, one line per item (\"Finished\", \"Failed: ...\" or \"Pending\",\n"
    "a tab, the name), then \"returned N input items\".\n\n";

struct Parsed {
    std::vector<ext::ExtensionItemPtr> items;
    std::string error;
};

std::optional<std::vector<std::uint8_t>> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Parsed parseItems(const std::vector<std::string>& args) {
    Parsed p;
    std::vector<ext::ItemProviderPtr> attachments;
    std::chrono::milliseconds delay{0};
    auto flush = [&] {
        if (!attachments.empty()) p.items.push_back(std::make_shared<ext::ExtensionItem>(std::move(attachments)));
        attachments.clear();
    };
    for (std::size_t i = 0; i < args.size() && p.error.empty(); ++i) {
        const std::string& a = args[i];
        if (a == "--item") {
            flush();
            continue;
        }
        if (a == "--load-delay") {
            char* end = nullptr;
            const long ms = i + 1 < args.size() ? std::strtol(args[i + 1].c_str(), &end, 10) : -1;
            if (i + 1 >= args.size() || *end != '\0' || ms < 0 || ms > 600000) {
                p.error = "--load-delay needs milliseconds (0 to 600000)";
                break;
            }
            delay = std::chrono::milliseconds(ms);
            ++i;
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            p.error = "unknown option: " + a;
            break;
        }
        std::string type;
        std::string path = a;
        for (const char* t : {"file", "image-data", "image", "movie", "url", "other"}) {
            const std::string prefix = std::string(t) + ":";
            if (a.rfind(prefix, 0) == 0) {
                type = t;
                path = a.substr(prefix.size());
                break;
            }
        }
        if (path.empty()) {
            p.error = "an empty path";
            break;
        }
        if (type != "url") path = std::filesystem::absolute(path).lexically_normal().string();
        if (type.empty()) {
            const std::string kind = ext::UTType::forPathExtension(std::filesystem::path(path).extension().string().substr(
                std::filesystem::path(path).has_extension() ? 1 : 0));
            type = ext::UTType::conformsTo(kind, ext::UTType::Image)   ? "image"
                   : ext::UTType::conformsTo(kind, ext::UTType::Movie) ? "movie"
                                                                       : "file";
        }
        const auto url = ext::FileURL::fileURLWithPath(path);
        ext::ItemProviderPtr provider;
        if (type == "file") {
            provider = std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::FileURL}, url, delay);
        } else if (type == "image") {
            provider = std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::Image}, url, delay);
        } else if (type == "image-data") {
            auto bytes = readBytes(path);
            if (!bytes) {
                p.error = "cannot read " + path;
                break;
            }
            provider = std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::Image}, std::move(*bytes), delay);
        } else if (type == "movie") {
            provider = std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::Movie}, url, delay);
        } else if (type == "url") {
            provider = std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::FileURL},
                                                           ext::FileURL::withString(path), delay);
        } else {
            provider = std::make_shared<ext::ItemProvider>(std::vector<std::string>{ext::UTType::Data}, url, delay);
        }
        attachments.push_back(std::move(provider));
    }
    flush();
    return p;
}

std::string outcome(const UploadItem& item) {
    const auto result = item.uploadResult();
    if (!result) return "Pending";
    if (*result) return "Finished";
    const auto error = item.error();
    return "Failed: " + (error ? error->localizedDescription() : std::string());
}

}  // namespace

int runFerrydeck(int argc, char** argv) {
    line::ProgramOptions options = line::parseOptions(argc, argv);
    if (options.help) {
        std::fputs(kUsage, stdout);
        std::fputs(line::commonUsage().c_str(), stdout);
        return line::kExitDone;
    }
    Parsed parsed;
    if (options.error.empty()) {
        parsed = parseItems(options.rest);
        options.error = parsed.error;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "ferrydeck: %s\n%s", options.error.c_str(), kUsage);
        return line::kExitUsage;
    }
    std::shared_ptr<ActionViewController> action;
    return line::runProgram(options, [&](kit::Window& window, line::FrontEnd& front) {
        action = std::make_shared<ActionViewController>();
        std::weak_ptr<ActionViewController> weak = action;
        action->setExtensionContext(std::make_shared<ext::ExtensionContext>(
            parsed.items, [weak, &window, &front](const std::vector<ext::ExtensionItemPtr>& returned) {
                auto self = weak.lock();
                // The request is over: every screen leaves.
                window.setRootViewController(nullptr);
                if (self)
                    for (const auto& item : self->uploadItems()->snapshot()) front.say(outcome(*item) + "\t" + item->fileName());
                front.say("returned " + std::to_string(returned.size()) + " input items");
                kit::RunLoop::terminate(line::kExitDone);
            }));
        window.setRootViewController(action);
        front.setFinished([weak] {
            auto self = weak.lock();
            return self && self->uploadItems()->allFinished();
        });
        front.setClosePath([weak] {
            FileUpload::sharedInstance().cancelUpload();
            if (auto self = weak.lock()) self->close();
        });
    });
}

}  // namespace bh
