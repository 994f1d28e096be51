// The WebDAV answers the CalDAV client reads, taken from their XML in one walk: a multistatus
// (its responses with their href, status and the properties a sync asks for) or an error body.
// Parsed without network access and without loading or substituting external entities: an
// answer is data, never a way to read this machine's files.
#pragma once

#include <string>
#include <vector>

namespace zandrel::sync {

struct DavProperties {
    bool found = false;  // a propstat with status 2xx came
    std::string etag;
    std::string calendarData;
    std::string displayName;
    std::string syncToken;
    std::string ctag;
    bool isCollection = false;
    bool isCalendar = false;
    bool hasComponentSet = false;
    std::vector<std::string> components;  // VEVENT, VTODO, ...
    bool offersSyncCollection = false;
};

struct DavResponse {
    std::string href;
    int status = 0;  // the response's own status (0: it has propstats instead)
    DavProperties properties;
};

struct Multistatus {
    std::vector<DavResponse> responses;
    std::string syncToken;  // the top-level token of a sync-collection answer
};

// False when the body is not well-formed XML or not a DAV:multistatus; *error says why.
bool parseMultistatus(const std::string& body, Multistatus* multistatus, std::string* error);
// Whether an error body (RFC 4918 DAV:error) names the given DAV: precondition, such as
// "valid-sync-token".
bool errorNamesPrecondition(const std::string& body, const char* precondition);
// Text escaped for an XML element's content or an attribute.
std::string xmlEscape(const std::string& text);

}  // namespace zandrel::sync
