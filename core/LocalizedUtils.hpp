#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/StringsFile.hpp"

namespace bh {

// The user-defaults key of the interface language chosen in the program.
inline constexpr const char* CURRENT_LANGUAGE_KEY = "CURRENT_LANGUAGE_KEY";

// The string table of one language: the folder "<id>.lproj" of the program's resources with its
// "Localizable.strings".
struct LocalizedBundle {
    std::string languageId;
    std::string path;
    StringsTable table;

    // The text of a key; none when the table has no such key.
    std::optional<std::string> lookup(const std::string& key) const;
};

// Texts shown to people, looked up by key in the interface language, then in English, then the
// default given at the call.
class LocalizedUtils {
public:
    struct Language {
        std::string id;
        std::string displayName;
    };
    // The eight interface languages.
    static const std::vector<Language>& languages();

    static std::string localizedStringForKey(const std::string& key, const std::optional<std::string>& comment);

    // The stored choice when it is a known id, else the first preferred localization that maps to
    // a known id ("zh-HK" counts as "zh-Hant"), else "en".
    static std::string currentLanguageId();
    // Stores a known id under CURRENT_LANGUAGE_KEY and saves at once; anything else is ignored.
    static void setCurrentLanguageId(const std::string& id);
    static std::string languageDisplayNameForId(const std::string& id);
    // Cached once found; a language without a folder gives none and is looked for again next time.
    static std::shared_ptr<const LocalizedBundle> bundleForLangId(const std::string& id);

    // The person's preferred languages, most wanted first, as language tags ("zh-HK", "de-DE").
    using PreferredLocalizations = std::function<std::vector<std::string>()>;
    // Replaces the source of preferred languages (an empty function restores the environment's).
    // Returns the previous one.
    static PreferredLocalizations setPreferredLocalizationsProvider(PreferredLocalizations provider);
    // From LANGUAGE (a ":" list), else LC_ALL, LC_MESSAGES, LANG; "C" and "POSIX" give nothing.
    // "zh_HK.UTF-8" becomes "zh-HK".
    static std::vector<std::string> preferredLocalizationsFromEnvironment();
    // The language id a tag stands for, or none when it maps to no interface language.
    static std::optional<std::string> languageIdForTag(const std::string& tag);

    // Folders searched, in order, for "<id>.lproj". Default: the program's resource folder, then
    // the common one. Setting them empties the bundle cache; an empty list restores the default.
    static void setResourceFolders(std::vector<std::string> folders);
    static std::vector<std::string> resourceFolders();
};

}  // namespace bh
