#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Type identifiers: a file extension gives a type ("jpg" -> "public.jpeg"), and a type conforms
// to its parents and to theirs ("public.jpeg" -> "public.image" -> "public.data" ...). A fixed
// table of the usual document, media and archive types; unknown extensions have no type.
namespace bh::filetypes {

inline constexpr const char* kItem = "public.item";
inline constexpr const char* kContent = "public.content";
inline constexpr const char* kCompositeContent = "public.composite-content";
inline constexpr const char* kData = "public.data";
inline constexpr const char* kText = "public.text";
inline constexpr const char* kPlainText = "public.plain-text";
inline constexpr const char* kUTF8PlainText = "public.utf8-plain-text";
inline constexpr const char* kSourceCode = "public.source-code";
inline constexpr const char* kHTML = "public.html";
inline constexpr const char* kWebArchive = "com.apple.webarchive";
inline constexpr const char* kImage = "public.image";
inline constexpr const char* kAudiovisualContent = "public.audiovisual-content";
inline constexpr const char* kMovie = "public.movie";
inline constexpr const char* kVideo = "public.video";
inline constexpr const char* kAudio = "public.audio";
inline constexpr const char* kPDF = "com.adobe.pdf";
inline constexpr const char* kArchive = "public.archive";
inline constexpr const char* kEPUB = "org.idpf.epub-container";
// The product's own type: every file extension it can show.
inline constexpr const char* kProductFile = "com.bramblehouse.file";

struct TypeDeclaration {
    std::string identifier;
    std::vector<std::string> conformsTo;  // direct parents
    std::vector<std::string> extensions;  // lower case
    std::optional<std::string> mimeType;  // the preferred one
};

// The preferred type of an extension (compared ignoring ASCII case); none when unknown.
std::optional<std::string> typeForExtension(std::string_view extension);
// True when `type` is `parent` or reaches it through its parents.
bool conformsTo(std::string_view type, std::string_view parent);
// The type of the extension conforms to `parent`.
bool extensionConformsTo(std::string_view extension, std::string_view parent);
std::optional<std::string> preferredMimeType(std::string_view type);
std::optional<std::string> mimeTypeForExtension(std::string_view extension);

// Adds a type, or replaces the one with the same identifier; its extensions then name it first.
// (Programs declare their own types this way.)
void declareType(TypeDeclaration declaration);

}  // namespace bh::filetypes
