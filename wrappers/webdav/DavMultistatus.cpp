#include "wrappers/webdav/DavMultistatus.hpp"

#include <curl/curl.h>
#include <libxml/parser.h>

#include <climits>
#include <cstring>
#include <string_view>

#include "wrappers/webdav/DavPaths.hpp"

namespace bh::webdav {
namespace {

constexpr const char* kDav = "DAV:";

std::string_view trimmed(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// "HTTP/1.1 200 OK" -> 200; 0 when it is not a status line.
int statusCode(std::string_view line) {
    line = trimmed(line);
    const auto sp = line.find(' ');
    if (sp == std::string_view::npos || line.substr(0, 5) != "HTTP/") return 0;
    line.remove_prefix(sp + 1);
    if (line.size() < 3) return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

std::optional<std::int64_t> decimal(std::string_view s) {
    s = trimmed(s);
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::int64_t v = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::optional<std::int64_t> httpDate(std::string_view s) {
    const std::string t(trimmed(s));
    if (t.empty()) return std::nullopt;
    const time_t secs = curl_getdate(t.c_str(), nullptr);
    if (secs == -1) return std::nullopt;
    return static_cast<std::int64_t>(secs) * 1000;
}

// Where the reader is: the DAV: elements that matter, nested as a multistatus nests them.
enum class At { Outside, Multistatus, Response, Href, Propstat, Status, Prop, ResourceType, Length, Modified, Other };

}  // namespace

struct MultistatusReader::State {
    xmlParserCtxtPtr ctxt = nullptr;
    xmlSAXHandler sax{};
    bool forListing = false;
    std::size_t bytes = 0;
    bool sawDoctype = false;
    bool tooLarge = false;
    bool rootSeen = false;
    bool rootIsMultistatus = false;
    std::vector<At> stack;
    std::string text;  // of the innermost text-bearing element
    // The response being read and the propstat inside it.
    DavItem item;
    bool itemFound = false;
    DavItem pending;  // properties of the current propstat, kept once its status is 2xx
    bool pendingCollection = false;
    int pendingStatus = 0;
    std::vector<DavItem> items;

    At top() const { return stack.empty() ? At::Outside : stack.back(); }

    void start(const xmlChar* local, const xmlChar* uri) {
        const bool dav = uri && std::strcmp(reinterpret_cast<const char*>(uri), kDav) == 0;
        const std::string_view name(reinterpret_cast<const char*>(local));
        const At parent = top();
        At at = At::Other;
        if (!rootSeen) {
            rootSeen = true;
            rootIsMultistatus = dav && name == "multistatus";
            at = rootIsMultistatus ? At::Multistatus : At::Other;
        } else if (dav) {
            switch (parent) {
                case At::Multistatus:
                    if (name == "response") at = At::Response, item = DavItem{}, itemFound = false;
                    break;
                case At::Response:
                    if (name == "href" && item.href.empty()) at = At::Href;
                    if (name == "propstat") at = At::Propstat, pending = DavItem{}, pendingStatus = 0, pendingCollection = false;
                    break;
                case At::Propstat:
                    if (name == "status") at = At::Status;
                    if (name == "prop") at = At::Prop;
                    break;
                case At::Prop:
                    if (name == "resourcetype") at = At::ResourceType;
                    if (name == "getcontentlength") at = At::Length;
                    if (name == "getlastmodified") at = At::Modified;
                    break;
                case At::ResourceType:
                    if (name == "collection") pendingCollection = true;
                    break;
                default:
                    break;
            }
        }
        if (at == At::Href || at == At::Status || at == At::Length || at == At::Modified) text.clear();
        stack.push_back(at);
    }

    void end() {
        if (stack.empty()) return;
        const At at = stack.back();
        stack.pop_back();
        switch (at) {
            case At::Href: item.href = std::string(trimmed(text)); break;
            case At::Status: pendingStatus = statusCode(text); break;
            case At::Length: pending.contentLength = decimal(text); break;
            case At::Modified: pending.modified = httpDate(text); break;
            case At::Propstat:
                if (pendingStatus >= 200 && pendingStatus <= 299) {
                    itemFound = true;
                    if (pendingCollection) item.resourceType = 1;
                    if (pending.contentLength) item.contentLength = pending.contentLength;
                    if (pending.modified) item.modified = pending.modified;
                }
                break;
            case At::Response:
                if (!itemFound || item.href.empty()) break;
                if (forListing) {
                    std::optional<std::string> href = normaliseHref(item.href);
                    if (!href) break;
                    item.href = std::move(*href);
                }
                items.push_back(std::move(item));
                break;
            default:
                break;
        }
    }

    void characters(const xmlChar* ch, int len) {
        const At at = top();
        if (at == At::Href || at == At::Status || at == At::Length || at == At::Modified)
            text.append(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
    }
};

namespace {

MultistatusReader::State* stateOf(void* ctx) {
    return static_cast<MultistatusReader::State*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

void onStart(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar* uri, int, const xmlChar**, int, int,
             const xmlChar**) {
    stateOf(ctx)->start(local, uri);
}

void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) { stateOf(ctx)->end(); }

void onCharacters(void* ctx, const xmlChar* ch, int len) { stateOf(ctx)->characters(ch, len); }

void refuseSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    stateOf(ctx)->sawDoctype = true;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

xmlEntityPtr noEntity(void*, const xmlChar*) { return nullptr; }

xmlParserInputPtr noLoad(void*, const xmlChar*, const xmlChar*) { return nullptr; }

void quiet(void*, const char*, ...) {}

}  // namespace

MultistatusReader::MultistatusReader(bool forListing) : state_(std::make_unique<State>()) {
    state_->forListing = forListing;
    xmlSAXHandler& sax = state_->sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = onStart;
    sax.endElementNs = onEnd;
    sax.characters = onCharacters;
    sax.cdataBlock = onCharacters;
    sax.internalSubset = refuseSubset;
    sax.externalSubset = refuseSubset;
    sax.resolveEntity = noLoad;
    sax.getEntity = noEntity;
    sax.getParameterEntity = noEntity;
    sax.warning = quiet;
    sax.error = quiet;
    sax.fatalError = quiet;
    state_->ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr);
    if (state_->ctxt) {
        state_->ctxt->_private = state_.get();
        xmlCtxtUseOptions(state_->ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    }
}

MultistatusReader::~MultistatusReader() {
    if (state_->ctxt) {
        if (state_->ctxt->myDoc) xmlFreeDoc(state_->ctxt->myDoc);
        xmlFreeParserCtxt(state_->ctxt);
    }
}

bool MultistatusReader::feed(std::span<const std::uint8_t> part) {
    State& s = *state_;
    if (!s.ctxt || s.sawDoctype || s.tooLarge || !s.ctxt->wellFormed) return false;
    if (part.size() > kMaxMultistatusBytes - s.bytes) {
        s.tooLarge = true;
        return false;
    }
    s.bytes += part.size();
    xmlParseChunk(s.ctxt, reinterpret_cast<const char*>(part.data()), static_cast<int>(part.size()), 0);
    return !s.sawDoctype && s.ctxt->wellFormed;
}

std::optional<std::vector<DavItem>> MultistatusReader::finish(std::string& error) {
    State& s = *state_;
    if (!s.ctxt) {
        error = "The folder listing cannot be read";
        return std::nullopt;
    }
    if (s.tooLarge) {
        error = "The folder listing is too large";
        return std::nullopt;
    }
    if (!s.sawDoctype && s.ctxt->wellFormed) xmlParseChunk(s.ctxt, nullptr, 0, 1);
    if (s.sawDoctype) {
        error = "The folder listing carries a document type declaration";
        return std::nullopt;
    }
    if (!s.ctxt->wellFormed || !s.rootSeen) {
        error = "The folder listing is not well-formed XML";
        return std::nullopt;
    }
    if (!s.rootIsMultistatus) {
        error = "The folder listing is not a WebDAV multistatus";
        return std::nullopt;
    }
    return std::move(s.items);
}

namespace {

std::optional<std::vector<DavItem>> readWhole(std::span<const std::uint8_t> body, bool forListing, std::string& error) {
    if (body.size() > kMaxMultistatusBytes) {
        error = "The folder listing is too large";
        return std::nullopt;
    }
    MultistatusReader reader(forListing);
    // In parts, as a transfer brings them.
    constexpr std::size_t kPart = 1 << 16;
    for (std::size_t at = 0; at < body.size(); at += kPart)
        if (!reader.feed(body.subspan(at, std::min(kPart, body.size() - at)))) break;
    return reader.finish(error);
}

}  // namespace

std::optional<std::vector<DavItem>> parseMultistatus(std::span<const std::uint8_t> body, std::string& error) {
    return readWhole(body, false, error);
}

std::optional<DavListing> listingFromMultistatus(std::span<const std::uint8_t> body, std::string& error) {
    std::optional<std::vector<DavItem>> items = readWhole(body, true, error);
    if (!items) return std::nullopt;
    return DavListing{std::move(*items), false};
}

}  // namespace bh::webdav
