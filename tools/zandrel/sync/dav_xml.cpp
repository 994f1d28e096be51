/*
 * Turns the XML of a DAV answer into plain structs and strings, and escapes text for XML. Both
 * readers parse the body into a libxml2 tree, test the root element and then walk its children by
 * namespace and name; for a multistatus, the walk hands the property block of each successful
 * propstat to readProp. The tree belongs to a Doc local to the call, and whatever is kept is
 * copied out of it first, so no node pointer may leave these functions.
 */
#include "sync/dav_xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace zandrel::sync {
namespace {

constexpr const char* davNs = "DAV:";
constexpr const char* calDavNs = "urn:ietf:params:xml:ns:caldav";
constexpr const char* calendarServerNs = "http://calendarserver.org/ns/";

// unique_ptr calls its deleter only for a non-null pointer, so a failed parse needs no special
// case.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// No NOENT (which would substitute entities, external ones included) and no DTDLOAD: a
// declared entity stays a reference and its text never enters the answer.
Doc parse(const std::string& body) {
    // libxml2 takes the length as an int. A longer body is refused before the cast could change
    // its size, and callers see the same null as for malformed XML.
    if (body.size() > static_cast<std::size_t>(INT32_MAX)) return nullptr;
    return Doc(xmlReadMemory(body.data(), static_cast<int>(body.size()), "answer.xml", nullptr,
                             XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// Matches on the namespace URI rather than the prefix, since each server picks its own prefixes:
// d:href and D:href are equal once both are bound to DAV:. An element without a namespace never
// matches. Null is accepted, so a missing root can be passed straight in.
bool is(const xmlNode* node, const char* ns, const char* name) {
    return node != nullptr && node->type == XML_ELEMENT_NODE && node->ns != nullptr && node->ns->href != nullptr &&
           std::strcmp(reinterpret_cast<const char*>(node->ns->href), ns) == 0 &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

template <typename Visit>
void eachChild(const xmlNode* node, Visit visit) {
    for (const xmlNode* child = node->children; child != nullptr; child = child->next)
        if (child->type == XML_ELEMENT_NODE) visit(child);
}

// xmlNodeGetContent gathers the text of all descendants, CDATA included, into a new buffer that
// this function must release with xmlFree. An empty result can mean an empty element or no content
// at all.
std::string text(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (content == nullptr) return {};
    std::string result(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return result;
}

std::string trimmed(const std::string& value) {
    const char* space = " \t\r\n";
    std::size_t first = value.find_first_not_of(space);
    if (first == std::string::npos) return {};
    return value.substr(first, value.find_last_not_of(space) - first + 1);
}

// "HTTP/1.1 404 Not Found" -> 404; 0 when it is not a status line.
int statusCode(const std::string& line) {
    std::string value = trimmed(line);
    std::size_t space = value.find(' ');
    // The three digits must fit after the first space: in "HTTP/1.1 404" the space is at 8 and the
    // size is 12, just enough, so a reason phrase is optional.
    if (value.rfind("HTTP/", 0) != 0 || space == std::string::npos || value.size() < space + 4) return 0;
    int code = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (value[i] < '0' || value[i] > '9') return 0;
        code = code * 10 + (value[i] - '0');
    }
    return code;
}

// Writes only the fields whose elements occur, so several successful propstats of one response add
// up in the same properties. ETags and tokens are trimmed because indentation around them is not
// part of the value; calendar data and display names keep their whitespace.
void readProp(const xmlNode* prop, DavProperties* properties) {
    eachChild(prop, [&](const xmlNode* node) {
        if (is(node, davNs, "getetag")) {
            properties->etag = trimmed(text(node));
        } else if (is(node, calDavNs, "calendar-data")) {
            properties->calendarData = text(node);
        } else if (is(node, davNs, "displayname")) {
            properties->displayName = text(node);
        } else if (is(node, davNs, "sync-token")) {
            properties->syncToken = trimmed(text(node));
        } else if (is(node, calendarServerNs, "getctag")) {
            properties->ctag = trimmed(text(node));
        } else if (is(node, davNs, "resourcetype")) {
            eachChild(node, [&](const xmlNode* type) {
                if (is(type, davNs, "collection")) properties->isCollection = true;
                if (is(type, calDavNs, "calendar")) properties->isCalendar = true;
            });
        } else if (is(node, calDavNs, "supported-calendar-component-set")) {
            // Set even when no comp follows, so that a set sent empty can be told from one the
            // server did not send.
            properties->hasComponentSet = true;
            eachChild(node, [&](const xmlNode* comp) {
                if (!is(comp, calDavNs, "comp")) return;
                xmlChar* name = xmlGetProp(comp, reinterpret_cast<const xmlChar*>("name"));
                if (name == nullptr) return;
                properties->components.emplace_back(reinterpret_cast<const char*>(name));
                xmlFree(name);
            });
        } else if (is(node, davNs, "supported-report-set")) {
            // The report's name sits three levels down: supported-report, report, then an element
            // such as sync-collection. Only the innermost name is compared.
            eachChild(node, [&](const xmlNode* supported) {
                eachChild(supported, [&](const xmlNode* report) {
                    eachChild(report, [&](const xmlNode* kind) {
                        if (is(kind, davNs, "sync-collection")) properties->offersSyncCollection = true;
                    });
                });
            });
        }
    });
}

}  // namespace

// On failure only *error is written and *multistatus keeps its old value; on success *error is
// left alone. A response is added even if it had no href, so href may be empty.
bool parseMultistatus(const std::string& body, Multistatus* multistatus, std::string* error) {
    Doc doc = parse(body);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (root == nullptr) {
        *error = "the answer is not well-formed XML";
        return false;
    }
    if (!is(root, davNs, "multistatus")) {
        *error = "the answer is not a DAV:multistatus";
        return false;
    }
    Multistatus result;
    eachChild(root, [&](const xmlNode* node) {
        if (is(node, davNs, "sync-token")) {
            result.syncToken = trimmed(text(node));
            return;
        }
        if (!is(node, davNs, "response")) return;
        DavResponse response;
        eachChild(node, [&](const xmlNode* part) {
            // The first non-empty href wins when a response lists several.
            if (is(part, davNs, "href") && response.href.empty()) {
                response.href = trimmed(text(part));
            } else if (is(part, davNs, "status")) {
                response.status = statusCode(text(part));
            } else if (is(part, davNs, "propstat")) {
                // Status and prop are collected first and judged after the loop, because their
                // order within the propstat must not matter. A propstat with 404 lists properties
                // the resource lacks, usually as empty elements; reading it would overwrite real
                // values with empty ones. A missing or unreadable status stays 0 and is skipped as
                // well.
                int status = 0;
                const xmlNode* prop = nullptr;
                eachChild(part, [&](const xmlNode* item) {
                    if (is(item, davNs, "status")) status = statusCode(text(item));
                    if (is(item, davNs, "prop")) prop = item;
                });
                if (prop != nullptr && status >= 200 && status < 300) {
                    response.properties.found = true;
                    readProp(prop, &response.properties);
                }
            }
        });
        result.responses.push_back(std::move(response));
    });
    *multistatus = std::move(result);
    return true;
}

// Looks only at direct children of the root and only in the DAV: namespace. False also covers a
// body that does not parse or has another root, so it does not prove that the server sent a
// different precondition.
bool errorNamesPrecondition(const std::string& body, const char* precondition) {
    Doc doc = parse(body);
    const xmlNode* root = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!is(root, davNs, "error")) return false;
    bool named = false;
    eachChild(root, [&](const xmlNode* node) { named = named || is(node, davNs, precondition); });
    return named;
}

// Works in one pass over the input, so the ampersands it writes are not escaped again. Call it
// once, on raw text: a second call would turn &lt; into &amp;lt;. UTF-8 passes through unchanged,
// as the five characters are ASCII.
std::string xmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace zandrel::sync
