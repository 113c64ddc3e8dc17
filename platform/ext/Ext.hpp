#pragma once
// Stand-ins for the app-extension machinery: file URLs and type identifiers, item providers and
// the extension context the host fills, the document picker and file provider bases, and file
// coordination between the programs. The host side (what the command lines build) talks to these
// through the hooks below; the extensions' own classes see only these bases.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/kit/ViewController.hpp"

namespace ext {

// An error as the platform hands it over.
struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string description;
};

class FileURL {
public:
    FileURL() = default;
    static FileURL fileURLWithPath(std::string path);
    // Any other URL (not a file).
    static FileURL withString(std::string text);

    bool isFileURL() const { return file_; }
    // The path of a file URL; the text of any other.
    const std::string& path() const { return text_; }
    std::string lastPathComponent() const;
    FileURL appending(const std::string& component) const;
    bool operator==(const FileURL&) const = default;

private:
    std::string text_;
    bool file_ = false;
};

// Type identifiers: a small built-in tree.
namespace UTType {
inline constexpr const char* FileURL = "public.file-url";
inline constexpr const char* URL = "public.url";
inline constexpr const char* Image = "public.image";
inline constexpr const char* Movie = "public.movie";
inline constexpr const char* Data = "public.data";
inline constexpr const char* Item = "public.item";
// True when `type` is `parent` or below it.
bool conformsTo(const std::string& type, const std::string& parent);
// The type of a file name extension (case ignored); "public.data" for an unknown one.
std::string forPathExtension(const std::string& extension);
}  // namespace UTType

// What a provider loads: nothing, a file URL, another URL, or bytes.
using LoadedItem = std::variant<std::monostate, FileURL, std::vector<std::uint8_t>>;

class ItemProvider {
public:
    using Completion = std::function<void(const LoadedItem&, const std::optional<Error>&)>;

    // The host builds providers: the item for a type, and how long loading takes.
    ItemProvider(std::vector<std::string> types, LoadedItem item, std::chrono::milliseconds delay = {},
                 std::optional<Error> failure = std::nullopt);

    const std::vector<std::string>& registeredTypeIdentifiers() const { return types_; }
    bool hasItemConformingTo(const std::string& type) const;
    // The completion runs on a worker thread once the delay has passed (never inline).
    void loadItem(const std::string& type, Completion completion) const;

private:
    std::vector<std::string> types_;
    LoadedItem item_;
    std::chrono::milliseconds delay_;
    std::optional<Error> failure_;
};
using ItemProviderPtr = std::shared_ptr<ItemProvider>;

class ExtensionItem {
public:
    explicit ExtensionItem(std::vector<ItemProviderPtr> attachments) : attachments_(std::move(attachments)) {}
    const std::vector<ItemProviderPtr>& attachments() const { return attachments_; }

private:
    std::vector<ItemProviderPtr> attachments_;
};
using ExtensionItemPtr = std::shared_ptr<ExtensionItem>;

class ExtensionContext {
public:
    using CompleteHook = std::function<void(const std::vector<ExtensionItemPtr>& returned)>;

    ExtensionContext(std::vector<ExtensionItemPtr> inputItems, CompleteHook host)
        : inputItems_(std::move(inputItems)), host_(std::move(host)) {}

    const std::vector<ExtensionItemPtr>& inputItems() const { return inputItems_; }
    // Tells the host (once); then the completion runs.
    void completeRequestReturningItems(const std::vector<ExtensionItemPtr>& items, std::function<void(bool)> completion);
    bool completed() const { return completed_; }

private:
    std::vector<ExtensionItemPtr> inputItems_;
    CompleteHook host_;
    bool completed_ = false;
};

// The base of a document picker extension's principal class. Modes 0 import, 1 open, 2 export,
// 3 move.
class DocumentPickerExtensionViewController : public kit::ViewController {
public:
    using GrantHook = std::function<void(const std::optional<FileURL>& granted)>;
    struct Setup {
        FileURL documentStorageURL;
        std::optional<FileURL> originalURL;
        std::string providerIdentifier;
        GrantHook host;
    };

    void setUp(Setup setup) { setup_ = std::move(setup); }
    const FileURL& documentStorageURL() const { return setup_.documentStorageURL; }
    const std::optional<FileURL>& originalURL() const { return setup_.originalURL; }
    const std::string& providerIdentifier() const { return setup_.providerIdentifier; }

    virtual void prepareForPresentation(std::uint64_t /*mode*/) {}
    // Dismisses what this controller shows, then tells the host (once).
    virtual void dismissGrantingAccessToURL(const std::optional<FileURL>& url);
    bool dismissed() const { return dismissed_; }

private:
    Setup setup_;
    bool dismissed_ = false;
};

// The base of a file provider extension's principal class.
class FileProviderExtension {
public:
    using Completion = std::function<void(const std::optional<Error>&)>;

    FileProviderExtension(std::string providerIdentifier, FileURL documentStorageURL)
        : providerIdentifier_(std::move(providerIdentifier)), documentStorageURL_(std::move(documentStorageURL)) {}
    virtual ~FileProviderExtension() = default;

    const std::string& providerIdentifier() const { return providerIdentifier_; }
    const FileURL& documentStorageURL() const { return documentStorageURL_; }

    // "dir/.NAME.placeholder"
    static FileURL placeholderURLForURL(const FileURL& url);
    // A property list {fileSize: N}, written atomically; false with the error filled in on failure.
    static bool writePlaceholder(const FileURL& placeholderURL, std::int64_t fileSize, std::optional<Error>& error);

    virtual void providePlaceholder(const FileURL& /*url*/, Completion completion) { completion(std::nullopt); }
    virtual void startProvidingItem(const FileURL& /*url*/, Completion completion) { completion(std::nullopt); }
    virtual void itemChanged(const FileURL& /*url*/) {}
    virtual void stopProvidingItem(const FileURL& /*url*/) {}

private:
    std::string providerIdentifier_;
    FileURL documentStorageURL_;
};

// Coordinated access across the programs: a shared (reading) or exclusive (writing) flock on a
// hidden lock file "dir/.NAME.coord" while the accessor runs.
class FileCoordinator {
public:
    enum class ReadingOptions { None, ForUploading };
    enum class WritingOptions { None, ForReplacing };

    explicit FileCoordinator(std::string purposeIdentifier = {}) : purpose_(std::move(purposeIdentifier)) {}

    // A missing or unreadable item, or a folder read for uploading (the platform would zip it;
    // not done here), gives an error and the accessor does not run. A file is handed over as is.
    void coordinateReading(const FileURL& url, ReadingOptions options, std::optional<Error>& error,
                           const std::function<void(const FileURL&)>& accessor);
    void coordinateWriting(const FileURL& url, WritingOptions options, std::optional<Error>& error,
                           const std::function<void(const FileURL&)>& accessor);

private:
    std::string purpose_;
};

// Security-scoped access. There is no sandbox here, so this only checks that the item can be
// opened for reading (and honours the host's refusal, a test seam); counted per path.
class SecurityScope {
public:
    static bool startAccessing(const FileURL& url);
    static void stopAccessing(const FileURL& url);
    static int activeCount(const FileURL& url);
    // The host refuses every access (the "--refuse-access" of the programs).
    static void setRefuseAll(bool refuse);
};

}  // namespace ext
