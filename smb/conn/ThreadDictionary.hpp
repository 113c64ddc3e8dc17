#pragma once
// A small dictionary that belongs to the calling thread. The session setup leaves facts about
// the server here for code further down the same call (the NTLMSSP messages read the server's
// OS type), so nothing has to be threaded through every constructor. Another thread sees its
// own, separate dictionary.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace rivorido {

class ThreadDictionary {
public:
    // A number (whole or not) or a text.
    using Value = std::variant<std::int64_t, double, std::string>;

    static void set(std::string_view key, Value value);
    // Returns whether the key was there.
    static bool remove(std::string_view key);
    static void clear();

    static std::optional<Value> get(std::string_view key);
    // The integer value of a number held under `key`, cut toward zero (3.9 gives 3); none when
    // the key is absent, holds a text, or a number that no 32-bit integer can stand for.
    static std::optional<std::int32_t> getIntValue(std::string_view key);

    // Holds `value` under `key` for the guard's lifetime, then puts back what was there before
    // (or nothing), so a pooled worker thread does not carry the value into its next task.
    class Scope {
    public:
        Scope(std::string_view key, Value value);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        std::string key_;
        std::optional<Value> previous_;
    };
};

}  // namespace rivorido
