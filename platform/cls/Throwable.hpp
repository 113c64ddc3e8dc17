#pragma once
// Base of every failure the framework throws. The text form is the dotted qualified name, then
// ": " and the message when there is one ("cls.io.EOFException: end of stream"); other layers
// match these texts, so they are fixed by each class's qualified name.
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace cls {

namespace io {
class PrintStream;
}

class Throwable;
using Cause = std::shared_ptr<const Throwable>;

class Throwable : public std::exception {
public:
    Throwable() noexcept {}
    explicit Throwable(const char* message) : message_(std::string(message)) {}
    explicit Throwable(std::string message) : message_(std::move(message)) {}
    explicit Throwable(std::string_view message) : message_(std::string(message)) {}
    // Message may be absent; the cause may be null.
    Throwable(std::optional<std::string> message, Cause cause)
        : message_(std::move(message)), cause_(std::move(cause)) {}
    // A failure made from a cause alone carries the cause's text form as its message, so the
    // cause still shows in a one-line text.
    explicit Throwable(Cause cause);

    Throwable(const Throwable& other);
    Throwable& operator=(const Throwable& other);
    ~Throwable() override;

    // Dotted name, for example "cls.io.IOException". Must view a string that lives as long as
    // the program and is NUL-terminated (a literal: the declaring macros ensure it).
    virtual std::string_view qualifiedName() const noexcept;
    virtual std::string toString() const;
    // The text form, built at the first call and kept.
    const char* what() const noexcept override;

    const std::optional<std::string>& getMessage() const noexcept { return message_; }
    const Cause& getCause() const noexcept { return cause_; }

    // A copy with the same dynamic type, for keeping a caught failure as a cause.
    virtual std::unique_ptr<Throwable> clone() const;
    // Throws a copy of this object with its dynamic type.
    [[noreturn]] virtual void raise() const;

    // The trace as printed into a text buffer: the text form, then one "Caused by: " line per
    // cause, outermost first; every line ends with "\n". C++ keeps no frames, so there are none.
    std::string stackTrace() const;
    void printStackTrace(io::PrintStream& out) const;
    // To the process's standard error stream.
    void printStackTrace() const;

private:
    std::optional<std::string> message_;
    Cause cause_;
    mutable std::atomic<const std::string*> what_{nullptr};
};

}  // namespace cls

// Inside a class body: the overrides every throwable class needs. Use it directly in a class
// that has fields or constructors of its own.
#define CLS_THROWABLE_BODY(Name, QualifiedName)                                                   \
public:                                                                                           \
    static constexpr std::string_view kQualifiedName{QualifiedName};                              \
    std::string_view qualifiedName() const noexcept override { return kQualifiedName; }           \
    std::unique_ptr<::cls::Throwable> clone() const override { return std::make_unique<Name>(*this); } \
    [[noreturn]] void raise() const override { throw *this; }

// One line per plain subclass: CLS_DECLARE_EXCEPTION(EOFException, IOException, "cls.io.EOFException");
#define CLS_DECLARE_EXCEPTION(Name, Base, QualifiedName)                                          \
    class Name : public Base {                                                                    \
        using ClsBase = Base;                                                                     \
                                                                                                  \
    public:                                                                                       \
        using ClsBase::ClsBase;                                                                   \
        CLS_THROWABLE_BODY(Name, QualifiedName)                                                   \
    }
