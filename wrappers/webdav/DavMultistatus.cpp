#include "wrappers/webdav/DavMultistatus.hpp"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string_view>

#include "wrappers/webdav/DavPaths.hpp"

namespace bh::webdav {
namespace {

constexpr const char* kDav = "DAV:";

bool isDav(const xmlNode* n, const char* local) {
    return n && n->type == XML_ELEMENT_NODE && n->ns && n->ns->href &&
           std::strcmp(reinterpret_cast<const char*>(n->ns->href), kDav) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(n->name), local) == 0;
}

const xmlNode* firstDavChild(const xmlNode* parent, const char* local) {
    for (const xmlNode* c = parent->children; c; c = c->next)
        if (isDav(c, local)) return c;
    return nullptr;
}

std::string textOf(const xmlNode* n) {
    xmlChar* t = xmlNodeGetContent(n);
    if (!t) return {};
    std::string s(reinterpret_cast<const char*>(t));
    xmlFree(t);
    return s;
}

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

std::optional<std::int64_t> httpDate(const std::string& s) {
    const std::string t(trimmed(s));
    if (t.empty()) return std::nullopt;
    const time_t secs = curl_getdate(t.c_str(), nullptr);
    if (secs == -1) return std::nullopt;
    return static_cast<std::int64_t>(secs) * 1000;
}

void takeProps(const xmlNode* prop, DavItem& item) {
    for (const xmlNode* p = prop->children; p; p = p->next) {
        if (isDav(p, "resourcetype")) {
            if (firstDavChild(p, "collection")) item.resourceType = 1;
        } else if (isDav(p, "getcontentlength")) {
            item.contentLength = decimal(textOf(p));
        } else if (isDav(p, "getlastmodified")) {
            item.modified = httpDate(textOf(p));
        }
    }
}

// The parser's user data: set when the document declares a document type.
struct Guard {
    bool sawDoctype = false;
};

void refuseSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    auto* ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    static_cast<Guard*>(ctxt->_private)->sawDoctype = true;
    xmlStopParser(ctxt);
}

xmlEntityPtr noEntity(void*, const xmlChar*) { return nullptr; }

xmlParserInputPtr noLoad(void*, const xmlChar*, const xmlChar*) { return nullptr; }

void quiet(void*, const char*, ...) {}

struct CtxtFree {
    void operator()(xmlParserCtxtPtr c) const {
        if (c->myDoc) xmlFreeDoc(c->myDoc);
        c->myDoc = nullptr;
        xmlFreeParserCtxt(c);
    }
};

}  // namespace

std::optional<std::vector<DavItem>> parseMultistatus(std::span<const std::uint8_t> body, std::string& error) {
    if (body.size() > kMaxMultistatusBytes) {
        error = "The folder listing is too large";
        return std::nullopt;
    }
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    xmlSAXVersion(&sax, 2);
    sax.internalSubset = refuseSubset;
    sax.externalSubset = refuseSubset;
    sax.resolveEntity = noLoad;
    sax.getParameterEntity = noEntity;
    sax.warning = quiet;
    sax.error = quiet;
    sax.serror = nullptr;

    Guard guard;
    std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr));
    if (!ctxt) {
        error = "The folder listing cannot be read";
        return std::nullopt;
    }
    ctxt->_private = &guard;
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseChunk(ctxt.get(), reinterpret_cast<const char*>(body.data()), static_cast<int>(body.size()), 1);
    if (guard.sawDoctype) {
        error = "The folder listing carries a document type declaration";
        return std::nullopt;
    }
    const xmlDoc* doc = ctxt->myDoc;
    if (!ctxt->wellFormed || !doc) {
        error = "The folder listing is not well-formed XML";
        return std::nullopt;
    }
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (!isDav(root, "multistatus")) {
        error = "The folder listing is not a WebDAV multistatus";
        return std::nullopt;
    }

    std::vector<DavItem> items;
    for (const xmlNode* r = root->children; r; r = r->next) {
        if (!isDav(r, "response")) continue;
        const xmlNode* href = firstDavChild(r, "href");
        if (!href) continue;
        DavItem item;
        item.href = std::string(trimmed(textOf(href)));
        bool found = false;
        for (const xmlNode* ps = r->children; ps; ps = ps->next) {
            if (!isDav(ps, "propstat")) continue;
            const xmlNode* status = firstDavChild(ps, "status");
            const int code = status ? statusCode(textOf(status)) : 0;
            if (code < 200 || code > 299) continue;
            found = true;
            for (const xmlNode* prop = ps->children; prop; prop = prop->next)
                if (isDav(prop, "prop")) takeProps(prop, item);
        }
        if (found) items.push_back(std::move(item));
    }
    return items;
}

std::optional<DavListing> listingFromMultistatus(std::span<const std::uint8_t> body, std::string& error) {
    std::optional<std::vector<DavItem>> items = parseMultistatus(body, error);
    if (!items) return std::nullopt;
    DavListing listing;
    listing.items.reserve(items->size());
    for (DavItem& item : *items) {
        std::optional<std::string> href = normaliseHref(item.href);
        if (!href) continue;
        item.href = std::move(*href);
        listing.items.push_back(std::move(item));
    }
    return listing;
}

}  // namespace bh::webdav
