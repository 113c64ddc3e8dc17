/*
 * Converts between property-list bytes and Value trees through libplist. Reading goes from
 * readFile to parse, which lets the library build a node tree and has fromNode copy it into
 * Values; writing goes from toXml through toNode to the library's XML writer and then to an atomic
 * file write. Both recursions carry a depth limit and fail as a whole when one element cannot be
 * converted, so callers get a complete tree or nothing. Library nodes and buffers are released
 * here and do not reach callers.
 */
#include "platform/foundation/PropertyList.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/foundation/Files.hpp"

namespace platform::foundation::plist {
namespace {

// libplist counts dates in seconds from 2001-01-01 UTC.
constexpr std::int64_t kReferenceDateUsec = 978307200LL * 1000000;
// Deeper nesting than this is taken as a hostile file rather than settings.
constexpr int kMaxDepth = 256;

// plist_free releases a node with its children, so a Node may hold a root or an unattached node,
// not one that already has a parent.
struct NodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

// The root has depth 0 and depth 256 is still accepted; a node at 257 makes the whole conversion
// fail. Nodes stay owned by the library, so contents are copied.
std::optional<Value> fromNode(plist_t node, int depth) {
    if (!node || depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            std::uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return Value(b != 0);
        }
        case PLIST_UINT: {
            // Binary and XML integers both land here; negative ones come back in two's complement.
            std::uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // The cast restores the sign: a value with all 64 bits set becomes -1.
            return Value(static_cast<std::int64_t>(u));
        }
        // Value has no kind of its own for a UID, so it becomes a plain integer.
        case PLIST_UID: {
            std::uint64_t u = 0;
            plist_get_uid_val(node, &u);
            return Value(static_cast<std::int64_t>(u));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return Value(d);
        }
        case PLIST_STRING: {
            std::uint64_t len = 0;
            const char* p = plist_get_string_ptr(node, &len);
            // Built from pointer and length, so the copy does not depend on a terminator.
            return Value(p ? std::string(p, len) : std::string());
        }
        case PLIST_DATA: {
            std::uint64_t len = 0;
            const char* p = plist_get_data_ptr(node, &len);
            const auto* b = reinterpret_cast<const std::uint8_t*>(p);
            return Value(p ? Data(b, b + len) : Data());
        }
        case PLIST_DATE: {
            std::int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // One second past the reference, sec = 1 and usec = 0, gives 978307201000000.
            return Value(Date{kReferenceDateUsec + std::int64_t{sec} * 1000000 + usec});
        }
        case PLIST_ARRAY: {
            Array out;
            std::uint32_t n = plist_array_get_size(node);
            out.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                auto item = fromNode(plist_array_get_item(node, i), depth + 1);
                if (!item) return std::nullopt;
                out.push_back(std::move(*item));
            }
            return Value(std::move(out));
        }
        case PLIST_DICT: {
            Dictionary out;
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            if (!it) return std::nullopt;
            bool ok = true;
            while (ok) {
                char* key = nullptr;
                plist_t item = nullptr;
                plist_dict_next_item(node, it, &key, &item);
                // A null key marks the end of the dictionary.
                if (!key) break;
                std::string name(key);
                // The caller owns the key text and frees it; the item still belongs to the
                // dictionary.
                std::free(key);
                auto value = fromNode(item, depth + 1);
                if (value)
                    out.insert_or_assign(std::move(name), std::move(*value));
                else
                    ok = false;
            }
            // A bad item ends the loop through `ok` instead of returning, so the iterator is freed
            // on that path too.
            std::free(it);
            if (!ok) return std::nullopt;
            return Value(std::move(out));
        }
        default:
            return std::nullopt;
    }
}

bool hasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

// The library aborts when asked for a dictionary key that holds NUL, which a binary file can
// carry. Its XML writer copies keys and texts whole, so a NUL there means such a key or text.
bool holdsNul(plist_t root) {
    char* xml = nullptr;
    std::uint32_t len = 0;
    plist_to_xml(root, &xml, &len);
    // If no XML can be made the tree cannot be checked, so it counts as holding NUL and parse
    // refuses it.
    if (!xml) return true;
    bool nul = std::memchr(xml, '\0', len) != nullptr;
    plist_to_xml_free(xml);
    return nul;
}

// Returns null for a value that cannot be written. A partly built tree is freed by its Node on
// such an early return.
Node toNode(const Value& value, int depth) {
    if (depth > kMaxDepth) return nullptr;
    const Value::Storage& v = value.storage();
    if (auto b = std::get_if<bool>(&v)) return Node(plist_new_bool(*b ? 1 : 0));
    if (auto i = std::get_if<std::int64_t>(&v)) return Node(plist_new_uint(static_cast<std::uint64_t>(*i)));
    if (auto d = std::get_if<double>(&v)) return Node(plist_new_real(*d));
    // The library takes a C string here, which would end at the first NUL and silently lose the
    // rest.
    if (auto s = std::get_if<std::string>(&v)) return hasNul(*s) ? nullptr : Node(plist_new_string(s->c_str()));
    if (auto data = std::get_if<Data>(&v))
        return Node(plist_new_data(reinterpret_cast<const char*>(data->data()), data->size()));
    if (auto date = std::get_if<Date>(&v)) {
        std::int64_t rel = 0;
        // Subtracting the reference from a time near the lowest int64 would overflow.
        if (__builtin_sub_overflow(date->usecSince1970, kReferenceDateUsec, &rel)) return nullptr;
        std::int64_t sec = rel / 1000000;
        // The library takes 32-bit seconds, about 68 years either side of 2001. 978307201500000
        // gives rel 1500000, so sec 1 and 500000 microseconds.
        if (sec < std::numeric_limits<std::int32_t>::min() || sec > std::numeric_limits<std::int32_t>::max())
            return nullptr;
        return Node(plist_new_date(static_cast<std::int32_t>(sec), static_cast<std::int32_t>(rel % 1000000)));
    }
    if (auto array = std::get_if<Array>(&v)) {
        Node out(plist_new_array());
        for (const Value& item : *array) {
            Node child = toNode(item, depth + 1);
            if (!child) return nullptr;
            // release hands the child to the array, which frees it from now on; keeping it in the
            // Node would free it twice.
            plist_array_append_item(out.get(), child.release());
        }
        return out;
    }
    if (auto dict = std::get_if<Dictionary>(&v)) {
        Node out(plist_new_dict());
        for (const auto& [key, item] : *dict) {
            Node child = toNode(item, depth + 1);
            // Keys are passed as C strings too, so the NUL check comes before the child is handed
            // over.
            if (!child || hasNul(key)) return nullptr;
            plist_dict_set_item(out.get(), key.c_str(), child.release());
        }
        return out;
    }
    return nullptr;
}

}  // namespace

std::optional<Value> parse(std::span<const std::uint8_t> bytes) {
    // The library takes a 32-bit length; a larger size would be cut by the cast below.
    if (bytes.empty() || bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    // A NUL after the end keeps the library's text scanning inside the copy.
    std::string copy(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    plist_t raw = nullptr;
    plist_from_memory(copy.c_str(), static_cast<std::uint32_t>(copy.size()), &raw);
    Node root(raw);
    if (!root) return std::nullopt;
    // Has to come before fromNode, whose dictionary walk asks the library for the keys.
    if (plist_is_binary(copy.c_str(), static_cast<std::uint32_t>(copy.size())) && holdsNul(root.get()))
        return std::nullopt;
    return fromNode(root.get(), 0);
}

std::optional<Value> readFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    // An error code tests true on failure, so an unreadable file gives none, just as an unparsable
    // one does.
    if (readWholeFile(path, bytes)) return std::nullopt;
    return parse(bytes);
}

std::optional<std::string> toXml(const Value& value) {
    Node root = toNode(value, 0);
    if (!root) return std::nullopt;
    char* xml = nullptr;
    std::uint32_t len = 0;
    plist_to_xml(root.get(), &xml, &len);
    if (!xml) return std::nullopt;
    std::string out(xml, len);
    plist_to_xml_free(xml);
    return out;
}

bool writeXmlFile(const std::string& path, const Value& value) {
    auto xml = toXml(value);
    // A value that cannot be converted leaves the existing file untouched. The file gets the
    // default mode, 0600.
    return xml && !writeFileAtomically(path, *xml);
}

}  // namespace platform::foundation::plist
