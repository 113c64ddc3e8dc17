/*
 * Builds the text of a failure, caches it for what(), and walks the chain of causes for a trace.
 * The text comes from virtual calls, so a subclass's name appears without further code here.
 * Copies share the cause but not the cached text, which each object owns and frees.
 */
#include "platform/cls/Throwable.hpp"

#include <vector>

#include "platform/cls/PrintStream.hpp"
#include "platform/cls/System.hpp"

namespace cls {

// message_ is declared before cause_, so the text is taken before the pointer is moved away; the
// reverse order would read a null cause.
Throwable::Throwable(Cause cause)
    : message_(cause ? std::optional<std::string>(cause->toString()) : std::nullopt),
      cause_(std::move(cause)) {}

// what_ is left null in the copy, since sharing the pointer would free the same string twice.
Throwable::Throwable(const Throwable& other)
    : std::exception(other), message_(other.message_), cause_(other.cause_) {}

Throwable& Throwable::operator=(const Throwable& other) {
    if (this != &other) {
        message_ = other.message_;
        cause_ = other.cause_;
        // The cached text describes the old message. Pointers from an earlier what() are valid
        // only until this assignment.
        delete what_.exchange(nullptr);
    }
    return *this;
}

Throwable::~Throwable() { delete what_.load(); }

std::string_view Throwable::qualifiedName() const noexcept { return "cls.Throwable"; }

std::string Throwable::toString() const {
    std::string text(qualifiedName());
    if (message_) {
        text += ": ";
        text += *message_;
    }
    return text;
}

const char* Throwable::what() const noexcept {
    if (const std::string* cached = what_.load(std::memory_order_acquire)) return cached->c_str();
    try {
        auto built = std::make_unique<std::string>(toString());
        // On a lost race the exchange stores the winner's pointer in expected, and built frees the
        // unused string on return.
        const std::string* expected = nullptr;
        // Several threads may race here when one failure is rethrown on many; the first wins.
        if (what_.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel))
            return built.release()->c_str();
        return expected->c_str();
    } catch (...) {
        // Reached when building the text throws, for example for lack of memory; the name needs no
        // allocation.
        return qualifiedName().data();
    }
}

std::unique_ptr<Throwable> Throwable::clone() const { return std::make_unique<Throwable>(*this); }

void Throwable::raise() const { throw *this; }

std::string Throwable::stackTrace() const {
    std::string out = toString();
    out += '\n';
    // Causes are fixed at construction, but an assignment could still close a loop; stop there.
    std::vector<const Throwable*> seen{this};
    // Each cause is compared with all those before it, this object included. A failure A caused by
    // B gives "A", then "Caused by: B".
    for (const Throwable* c = cause_.get(); c != nullptr; c = c->cause_.get()) {
        for (const Throwable* s : seen)
            if (s == c) return out + "Caused by: [circular reference]\n";
        seen.push_back(c);
        out += "Caused by: ";
        out += c->toString();
        out += '\n';
    }
    return out;
}

void Throwable::printStackTrace(io::PrintStream& out) const { out.print(stackTrace()); }

void Throwable::printStackTrace() const { printStackTrace(System::err()); }

}  // namespace cls
