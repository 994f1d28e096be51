/*
 * Talks to one CalDAV collection over HTTP with libcurl: describes it, lists it, reports what
 * changed since a sync token, and fetches, writes and deletes its resources. open checks the URL,
 * reads the password and fixes the collection's canonical URL and origin in State, whose single
 * curl handle carries the requests one at a time. PROPFIND and REPORT requests go through
 * multistatus, which calls send and parses the XML; put and remove call send directly. Hrefs from
 * callers and from the server are resolved to one spelling on the collection's origin before they
 * are compared or returned. Failures come back as CalDavResult values, and the client's output
 * parameters are filled on success.
 */
#include "sync/caldav_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include "sync/dav_xml.h"

namespace zandrel::sync {
namespace {

// Counts the whole file, including a final line break.
constexpr std::size_t maxPasswordBytes = 4096;
constexpr int maxRedirects = 5;

// These deleters let unique_ptr free curl's objects on the many early returns.
struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlFree>;
struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// A status of 0 means that no HTTP answer stands behind the failure.
CalDavResult failure(CalDavOutcome outcome, std::string message, long status = 0) {
    return CalDavResult{outcome, status, std::move(message)};
}

// Copies the part into a string and frees curl's own buffer. A part that is absent and one that
// cannot be read both come back empty, so callers test for emptiness.
std::string part(CURLU* url, CURLUPart which, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return {};
    std::string result(value);
    curl_free(value);
    return result;
}

// Judges the text of the host and looks nothing up: a name other than localhost is not loopback,
// even if it resolves to such an address.
bool isLoopback(std::string host) {
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (host == "localhost") return true;
    // A URL writes an IPv6 host in brackets, as in [::1], which inet_pton does not accept.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Scheme, host and port: what a redirect or an href may not change.
std::string origin(CURLU* url) {
    return part(url, CURLUPART_SCHEME) + "://" + part(url, CURLUPART_HOST) + ":" +
           part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// One spelling per path: each segment decoded and escaped again, so that "a%40b.ics" and
// "a@b.ics" name one resource to a caller that compares hrefs (an escaped "/" stays escaped).
std::string canonicalPath(const std::string& path) {
    std::string out;
    // Runs once more when start equals the size, which keeps a trailing slash: "/a/" is handled as
    // "", "a" and "", and comes out as "/a/" again. An empty path stays empty.
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = std::min(path.find('/', start), path.size());
        int length = 0;
        // (a length of 0 would mean "up to the terminating NUL" to curl)
        char* decoded = end > start
                            ? curl_easy_unescape(nullptr, path.data() + start, static_cast<int>(end - start), &length)
                            : nullptr;
        char* escaped = decoded != nullptr ? curl_easy_escape(nullptr, decoded, length) : nullptr;
        // An empty segment, or one curl could not convert, is copied as it stands.
        out += escaped != nullptr ? escaped : path.substr(start, end - start);
        curl_free(escaped);
        curl_free(decoded);
        if (end < path.size()) out += '/';
        start = end + 1;
    }
    return out;
}

// A header value from outside (an ETag) must not carry a line break into the request.
bool headerSafe(const std::string& value) {
    // Taking the bytes as unsigned matters: as signed values, bytes from 0x80 up would be negative
    // and count as control characters.
    return std::none_of(value.begin(), value.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::string asciiLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Called for statuses the caller did not expect. Whatever has no outcome of its own, such as a 500
// or an unplanned 200, becomes protocol; the number itself still travels in the result.
CalDavOutcome statusOutcome(long status) {
    if (status == 412) return CalDavOutcome::preconditionFailed;
    if (status == 404 || status == 410) return CalDavOutcome::notFound;
    if (status == 401) return CalDavOutcome::unauthorized;
    if (status == 403) return CalDavOutcome::forbidden;
    return CalDavOutcome::protocol;
}

struct Answer {
    long status = 0;
    std::string body;
    std::string etag;
    std::string location;
    std::string url;  // where it came from, after redirects
};

// What the two curl callbacks share during one request. It does not own answer, which must outlive
// the transfer.
struct Transfer {
    Answer* answer;
    std::size_t limit;
    bool overLimit = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    // Checked before appending, so the body never grows past the limit. With a limit of 10 and 8
    // bytes held, a piece of 2 is taken and a piece of 3 ends the transfer. overLimit lets send
    // tell this case from other write errors.
    if (transfer->answer->body.size() + bytes > transfer->limit) {
        transfer->overLimit = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    transfer->answer->body.append(data, bytes);
    return bytes;
}

// curl hands over one header line per call, without a terminating NUL, so the length has to be
// used. Returning anything but the full count would abort the transfer, which is why ignored lines
// return bytes too.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    std::string line(data, bytes);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {  // a new answer (after a 100 Continue): its own headers
        transfer->answer->etag.clear();
        transfer->answer->location.clear();
        return bytes;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) return bytes;
    // Header names are case-insensitive, so the name is lowered before the comparison; the value
    // keeps its case. If a header is repeated, the last one wins.
    std::string name = asciiLower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    // For a value of blanks alone the search gives npos; the minimum turns that into the full
    // length and the value becomes empty.
    value.erase(0, std::min(value.find_first_not_of(" \t"), value.size()));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (name == "etag") transfer->answer->etag = value;
    if (name == "location") transfer->answer->location = value;
    return bytes;
}

// curl's global setup has to come before its other calls and must run once even when several
// threads open clients. checkCollectionUrl, the first step of open, calls this.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

const char* outcomeName(CalDavOutcome outcome) {
    // There is no default case, so a compiler can warn when a new outcome has no text. The return
    // after the switch covers values outside the enumeration.
    switch (outcome) {
        case CalDavOutcome::ok: return "ok";
        case CalDavOutcome::preconditionFailed: return "precondition failed";
        case CalDavOutcome::notFound: return "not found";
        case CalDavOutcome::unauthorized: return "unauthorized";
        case CalDavOutcome::forbidden: return "forbidden";
        case CalDavOutcome::tokenInvalid: return "sync token invalid";
        case CalDavOutcome::timeout: return "timeout";
        case CalDavOutcome::tooLarge: return "answer too large";
        case CalDavOutcome::refused: return "refused";
        case CalDavOutcome::network: return "network";
        case CalDavOutcome::protocol: return "protocol";
    }
    return "unknown";
}

// Looks at the URL's text alone and sends nothing. https is accepted for any host; http needs a
// loopback host or the insecure flag.
CalDavResult checkCollectionUrl(const std::string& url, bool insecure) {
    globalInit();
    Url parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return failure(CalDavOutcome::refused, "the collection's URL is not a URL");
    // The URL may be shown in messages and logs, so it must not hold a secret.
    if (!part(parsed.get(), CURLUPART_USER).empty() || !part(parsed.get(), CURLUPART_PASSWORD).empty())
        return failure(CalDavOutcome::refused,
                       "the collection's URL holds credentials: name the user and a password file instead");
    std::string scheme = part(parsed.get(), CURLUPART_SCHEME);
    if (scheme == "https") return {};
    if (scheme != "http")
        return failure(CalDavOutcome::refused,
                       "the collection's URL must start with https:// (or http:// on loopback)");
    if (!insecure && !isLoopback(part(parsed.get(), CURLUPART_HOST)))
        return failure(CalDavOutcome::refused,
                       "plain http:// is only used to a loopback address; use https:// or allow it as insecure");
    return {};
}

CalDavResult readPasswordFile(const std::string& path, std::string* password) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, which gets its own message below.
    // O_NONBLOCK keeps the open from hanging on a named pipe before the check for a regular file
    // can refuse it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ELOOP)
        return failure(CalDavOutcome::refused,
                       "the password file " + path + " is a symbolic link: name the file itself");
    if (fd < 0)
        return failure(CalDavOutcome::refused,
                       "the password file " + path + " cannot be opened: " + std::strerror(errno));
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read, even if the name is pointed elsewhere meanwhile.
    struct stat info {};
    std::string content;
    CalDavResult result;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        result = failure(CalDavOutcome::refused, "the password file " + path + " is not a regular file");
    } else if (info.st_uid != ::geteuid() || (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        result =
            failure(CalDavOutcome::refused, "the password file " + path +
                                                " must belong to the user and be readable by no one else (chmod 600)");
    } else if (static_cast<std::size_t>(info.st_size) > maxPasswordBytes) {
        result = failure(CalDavOutcome::refused, "the password file " + path + " is too large for a password");
    } else {
        // One byte more than the limit, so that a read of 4097 bytes shows the file to be too long
        // without reading further.
        char buffer[maxPasswordBytes + 1];
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > static_cast<ssize_t>(maxPasswordBytes)) {  // grew since fstat
            result = failure(CalDavOutcome::refused, "the password file " + path + " is too large for a password");
        } else if (got < 0) {
            result = failure(CalDavOutcome::refused,
                             "the password file " + path + " cannot be read: " + std::strerror(errno));
        } else {
            content.assign(buffer, static_cast<std::size_t>(got));
            std::fill(buffer, buffer + sizeof buffer, '\0');
        }
    }
    ::close(fd);
    // Every branch above leaves through the one close, so the descriptor does not leak on a
    // refusal.
    if (!result.ok()) return result;
    // One line: the final line break an editor adds is not part of the password.
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
    // A break that survives the trimming lies inside the text, so a file with two lines is
    // refused. Spaces are kept and count as part of the password.
    if (content.empty() || content.find_first_of("\r\n") != std::string::npos)
        return failure(CalDavOutcome::refused, "the password file " + path + " must hold the password on one line");
    *password = std::move(content);
    return {};
}

// What a client keeps between calls. collection, collectionUrl and collectionOrigin describe the
// same URL and are set together in open; the methods here compare other URLs with them as plain
// text.
struct CalDavClient::State {
    CalDavOptions options;
    std::string password;
    // The final slash makes a prefix test exact: "/cal/" is not the beginning of
    // "/calendar/a.ics", while "/cal" would be.
    Url collection;             // ends with '/'
    std::string collectionUrl;  // its text
    std::string collectionOrigin;
    std::unique_ptr<CURL, EasyFree> easy;
    // Counts requests sent, so one call that follows a redirect adds two.
    std::size_t requests = 0;

    ~State() { std::fill(password.begin(), password.end(), '\0'); }

    // Resolves href (relative, absolute path or URL) against base; refused off the collection's host.
    CalDavResult resolveAgainst(const std::string& base, const std::string& href, std::string* url) const {
        Url resolved(curl_url());
        if (!resolved || curl_url_set(resolved.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
            curl_url_set(resolved.get(), CURLUPART_URL, href.c_str(), 0) != CURLUE_OK)
            return failure(CalDavOutcome::refused, "the href \"" + href + "\" is not a valid reference");
        // The scheme is part of the origin, so an https collection cannot lead to an http address
        // on the same host. An href that names a user is refused as well.
        if (origin(resolved.get()) != collectionOrigin || !part(resolved.get(), CURLUPART_USER).empty())
            return failure(CalDavOutcome::refused, "the href \"" + href + "\" leaves the collection's host");
        // A fragment is not sent to a server and would make two spellings of one resource compare
        // as different. A query stays in the URL.
        curl_url_set(resolved.get(), CURLUPART_FRAGMENT, nullptr, 0);
        curl_url_set(resolved.get(), CURLUPART_PATH, canonicalPath(part(resolved.get(), CURLUPART_PATH)).c_str(), 0);
        *url = part(resolved.get(), CURLUPART_URL);
        return {};
    }

    // The href handed to callers: the canonical absolute path of a resolved URL.
    static std::string hrefOf(const std::string& url) {
        // Expects a URL that resolveAgainst has produced. Scheme, host and any query are left out
        // of the result.
        Url parsed(curl_url());
        curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
        return part(parsed.get(), CURLUPART_PATH);
    }

    // A listed member of the collection (not the collection itself), resolved; false when the
    // entry is to be left out, with *refused counting those outside the collection.
    bool member(const std::string& href, std::string* url, std::size_t* refused) const {
        // This test covers the host; the prefix test further down covers resources that are on the
        // host but outside the collection. Both add to the count.
        if (!resolveAgainst(collectionUrl, href, url).ok()) {
            ++*refused;
            return false;
        }
        std::string trimmedUrl = *url;
        // A server may list the collection itself with or without its final slash. Dropping the
        // slash and adding it again makes both forms match, and neither is counted as refused.
        if (!trimmedUrl.empty() && trimmedUrl.back() == '/') trimmedUrl.pop_back();
        if (trimmedUrl + "/" == collectionUrl) return false;
        if (url->rfind(collectionUrl, 0) != 0) {
            ++*refused;
            return false;
        }
        return true;
    }

    // Sends one request and follows redirects itself. An ok result says that a whole answer
    // arrived, whatever its HTTP status; judging the status is left to the caller. answer is
    // written on that path and no other.
    CalDavResult send(const std::string& method, const std::string& target, const std::vector<std::string>& headers,
                      const std::string& body, Answer* answer) {
        // One deadline covers the whole chain of redirects. With a bound of 30000 ms and a first
        // hop of 20000 ms, the second hop gets the remaining 10000 ms.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.transferTimeoutMs);
        std::string url = target;
        // Allows the first request and five redirects, so at most six requests.
        for (int hop = 0; hop <= maxRedirects; ++hop) {
            long remaining = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count());
            // Must be tested before the value goes to curl, where a timeout of 0 means no limit at
            // all.
            if (remaining <= 0)
                return failure(CalDavOutcome::timeout, method + " " + url + " took longer than its bound");
            // Fresh for each hop, so the body of a redirect answer neither counts against the size
            // limit nor mixes with the final one.
            Answer current;
            Transfer transfer{&current, options.maxResponseBytes};
            CURL* handle = easy.get();
            // Clears the method, body and headers of the previous request, which the shared handle
            // would otherwise send again. Open connections survive the reset and can be reused.
            curl_easy_reset(handle);
            char errorText[CURL_ERROR_SIZE] = {0};
            std::unique_ptr<curl_slist, ListFree> list;
            for (const std::string& header : headers) {
                curl_slist* grown = curl_slist_append(list.get(), header.c_str());
                // On failure the old list still belongs to the unique_ptr and is freed on return.
                if (grown == nullptr) return failure(CalDavOutcome::network, "out of memory for a request's headers");
                (void)list.release();
                // The grown list contains the old nodes, so the old pointer is released first;
                // resetting directly would free nodes that are still in use.
                list.reset(grown);
            }
            curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
            curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, same host only
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
            // The connection may not use more time than the whole request has left.
            curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, std::min(options.connectTimeoutMs, remaining));
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, remaining);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");  // the bound counts decoded bytes
            // Lets curl stop at once when the announced size is already too large. onBody catches
            // answers that announce none or turn out longer.
            curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxResponseBytes));
            curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
            curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
            curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());
            curl_easy_setopt(handle, CURLOPT_USERAGENT, "zandrel-sync");
            // Without a user no credentials are sent, even if a password was read. They are set
            // again on each hop, because the reset above clears them.
            if (!options.user.empty()) {
                curl_easy_setopt(handle, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
                curl_easy_setopt(handle, CURLOPT_USERNAME, options.user.c_str());
                curl_easy_setopt(handle, CURLOPT_PASSWORD, password.c_str());
            }
            // An empty PUT still needs its body set, with length 0. curl does not copy the data,
            // so body must stay alive until the transfer ends, which it does as the caller's
            // argument.
            if (!body.empty() || method == "PUT") {
                curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
                curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            }
            // Setting a body turns the request into a POST, and this puts the real method, such as
            // PROPFIND or PUT, in its place. For DELETE, which has no body here, it replaces GET.
            if (method != "GET") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
            ++requests;
            CURLcode code = curl_easy_perform(handle);
            // The handle outlives this iteration but errorText does not, so the handle must not
            // keep its address.
            curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
            if (code == CURLE_OPERATION_TIMEDOUT)
                return failure(CalDavOutcome::timeout, method + " " + url + " had no whole answer within its bound");
            // Comes before the general check, because a stop by onBody reaches curl as a write
            // error and would be reported as a network failure.
            if (transfer.overLimit || code == CURLE_FILESIZE_EXCEEDED)
                return failure(CalDavOutcome::tooLarge, method + " " + url + ": the answer is larger than " +
                                                            std::to_string(options.maxResponseBytes) + " bytes");
            if (code != CURLE_OK)
                return failure(CalDavOutcome::network,
                               method + " " + url + ": " + (errorText[0] ? errorText : curl_easy_strerror(code)));
            curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &current.status);
            // These four are repeated with the same method and body. A 303, which asks for a GET
            // elsewhere, is not in the list and reaches the caller as an ordinary status.
            bool redirect =
                current.status == 301 || current.status == 302 || current.status == 307 || current.status == 308;
            if (!redirect) {
                // The address after redirects, which discover needs to recognise the collection's
                // own entry.
                current.url = url;
                *answer = std::move(current);
                return {};
            }
            std::string next;
            // A relative Location is resolved against the address that sent it, not against the
            // collection. A redirect without a Location is refused too.
            if (current.location.empty() || !resolveAgainst(url, current.location, &next).ok())
                return failure(CalDavOutcome::refused,
                               method + " " + url + " was redirected off the collection's host; not followed",
                               current.status);
            url = next;
        }
        // Reached when the sixth answer is still a redirect.
        return failure(CalDavOutcome::protocol, method + " " + target + ": too many redirects");
    }

    // An answer with a status other than the expected ones, as a result.
    static CalDavResult unexpected(const std::string& what, const Answer& answer) {
        return failure(statusOutcome(answer.status), what + " was answered " + std::to_string(answer.status),
                       answer.status);
    }

    CalDavResult multistatus(const std::string& method, const std::string& url, const std::string& depth,
                             const std::string& body, Multistatus* parsed, Answer* answerOut = nullptr) {
        std::vector<std::string> headers{"Content-Type: application/xml; charset=utf-8"};
        // An empty depth leaves the header out altogether.
        if (!depth.empty()) headers.push_back("Depth: " + depth);
        Answer answer;
        CalDavResult sent = send(method, url, headers, body, &answer);
        if (!sent.ok()) return sent;
        // Handed over before the status is judged, so that a caller can still read the body of an
        // error answer, as syncCollection does.
        if (answerOut != nullptr) *answerOut = answer;
        if (answer.status != 207) return unexpected(method + " " + url, answer);
        std::string error;
        if (!parseMultistatus(answer.body, parsed, &error))
            return failure(CalDavOutcome::protocol, method + " " + url + ": " + error, answer.status);
        return {};
    }
};

CalDavClient::CalDavClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because State is complete in this place, which unique_ptr needs in order to
// destroy it.
CalDavClient::~CalDavClient() = default;

CalDavResult CalDavClient::open(const CalDavOptions& options, std::unique_ptr<CalDavClient>* client) {
    // Comes first, so no password file is read for a URL that is refused.
    CalDavResult checked = checkCollectionUrl(options.collectionUrl, options.insecure);
    if (!checked.ok()) return checked;
    auto state = std::make_unique<State>();
    state->options = options;
    if (!options.passwordFile.empty()) {
        CalDavResult read = readPasswordFile(options.passwordFile, &state->password);
        if (!read.ok()) return read;
    }
    state->collection.reset(curl_url());
    curl_url_set(state->collection.get(), CURLUPART_URL, options.collectionUrl.c_str(), 0);
    curl_url_set(state->collection.get(), CURLUPART_FRAGMENT, nullptr, 0);
    curl_url_set(state->collection.get(), CURLUPART_QUERY, nullptr, 0);
    std::string path = canonicalPath(part(state->collection.get(), CURLUPART_PATH));
    if (path.empty() || path.back() != '/') path += '/';
    curl_url_set(state->collection.get(), CURLUPART_PATH, path.c_str(), 0);
    state->collectionUrl = part(state->collection.get(), CURLUPART_URL);
    state->collectionOrigin = origin(state->collection.get());
    state->easy.reset(curl_easy_init());
    if (!state->easy) return failure(CalDavOutcome::network, "no HTTP handle could be made");
    client->reset(new CalDavClient(std::move(state)));
    return {};
}

std::size_t CalDavClient::requestCount() const { return state_->requests; }

CalDavResult CalDavClient::resolve(const std::string& href, std::string* url) const {
    return state_->resolveAgainst(state_->collectionUrl, href, url);
}

std::string CalDavClient::hrefFor(const std::string& fileName) const {
    // The whole name is escaped, so a slash in it becomes %2F and the result stays a single
    // segment directly inside the collection.
    char* escaped = curl_easy_escape(state_->easy.get(), fileName.c_str(), static_cast<int>(fileName.size()));
    std::string name = escaped != nullptr ? escaped : "";
    curl_free(escaped);
    std::string url;
    // Through the same spelling as every href the client returns (curl writes escapes in lower case).
    if (!state_->resolveAgainst(state_->collectionUrl, name, &url).ok()) return {};
    return State::hrefOf(url);
}

// Asks with depth 0, for the collection alone. After a redirect, info->url holds the new address,
// while the client itself goes on using the one it was opened with.
CalDavResult CalDavClient::discover(CollectionInfo* info) {
    static const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<D:propfind xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\" "
        "xmlns:CS=\"http://calendarserver.org/ns/\">"
        "<D:prop><D:resourcetype/><D:displayname/><C:supported-calendar-component-set/><D:supported-report-set/>"
        "<D:sync-token/><CS:getctag/></D:prop></D:propfind>";
    Multistatus parsed;
    Answer answer;
    CalDavResult result = state_->multistatus("PROPFIND", state_->collectionUrl, "0", body, &parsed, &answer);
    if (!result.ok()) return result;
    // Servers differ on the final slash of a collection, so both sides of the comparison get one.
    auto withSlash = [](std::string url) { return url.empty() || url.back() != '/' ? url + "/" : url; };
    std::string answered = withSlash(answer.url);
    for (const DavResponse& response : parsed.responses) {
        std::string url;
        // The collection's own entry, wherever a same-host redirect led.
        if (!response.properties.found || !state_->resolveAgainst(answered, response.href, &url).ok() ||
            withSlash(url) != answered)
            continue;
        const DavProperties& found = response.properties;
        CollectionInfo out;
        out.url = answered;
        out.displayName = found.displayName;
        out.isCalendar = found.isCalendar;
        // A calendar without the set takes every component type.
        auto takes = [&](const char* name) {
            return !found.hasComponentSet ||
                   std::find(found.components.begin(), found.components.end(), name) != found.components.end();
        };
        out.takesEvents = found.isCalendar && takes("VEVENT");
        out.takesTodos = found.isCalendar && takes("VTODO");
        // A sync token among the properties counts as an offer too, for servers that do not list
        // the report.
        out.offersSyncCollection = found.offersSyncCollection || !found.syncToken.empty();
        out.syncToken = found.syncToken;
        out.ctag = found.ctag;
        *info = std::move(out);
        return {};
    }
    // The answer parsed, but no entry both matched the collection's address and carried
    // properties.
    return failure(CalDavOutcome::protocol, "PROPFIND " + state_->collectionUrl + " did not describe the collection",
                   207);
}

// An empty token asks for the first, full listing. The changes and the new token are handed over
// together on success, so a failed call leaves the caller's old state as it was.
CalDavResult CalDavClient::syncCollection(const std::string& token, SyncChanges* changes) {
    std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:sync-collection xmlns:D=\"DAV:\"><D:sync-token>" +
                       xmlEscape(token) +
                       "</D:sync-token><D:sync-level>1</D:sync-level><D:prop><D:getetag/></D:prop></D:sync-collection>";
    Multistatus parsed;
    Answer answer;
    CalDavResult result = state_->multistatus("REPORT", state_->collectionUrl, "", body, &parsed, &answer);
    if (!result.ok()) {
        // RFC 6578: a token the server no longer honours is a 403 (or 409) naming valid-sync-token.
        if ((result.httpStatus == 403 || result.httpStatus == 409) &&
            errorNamesPrecondition(answer.body, "valid-sync-token"))
            return failure(CalDavOutcome::tokenInvalid, "the server no longer knows the sync token", result.httpStatus);
        return result;
    }
    // Without a new token the next call would have no point to continue from, so the answer is
    // refused as a whole.
    if (parsed.syncToken.empty())
        return failure(CalDavOutcome::protocol, "the sync-collection answer carries no new token", 207);
    SyncChanges out;
    out.newToken = parsed.syncToken;
    for (const DavResponse& response : parsed.responses) {
        std::string url;
        if (!state_->member(response.href, &url, &out.refusedHrefs)) {
            std::string self;
            // member is also false for the collection's own entry. A 507 there is how the server
            // says that it cut the list short and that more follows with the new token.
            if (response.status == 507 && state_->resolveAgainst(state_->collectionUrl, response.href, &self).ok())
                out.truncated = true;
            continue;
        }
        if (response.status == 404) {
            // Status 0 stands beside the 2xx range as a change. Entries with other statuses, such
            // as a 500, go into neither list.
            out.removed.push_back(State::hrefOf(url));
        } else if (response.status == 0 || (response.status >= 200 && response.status < 300)) {
            // A collection inside this one is not a calendar resource and is passed over without
            // being counted.
            if (response.properties.isCollection) continue;
            out.changed.push_back({State::hrefOf(url), response.properties.etag});
        }
    }
    *changes = std::move(out);
    return {};
}

// Asks with depth 1, for the collection and its direct members; member then drops the collection's
// own entry. refusedHrefs may be null.
CalDavResult CalDavClient::listEtags(std::vector<ListedResource>* resources, std::size_t* refusedHrefs) {
    static const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:propfind xmlns:D=\"DAV:\"><D:prop><D:getetag/><D:resourcetype/>"
        "</D:prop></D:propfind>";
    Multistatus parsed;
    CalDavResult result = state_->multistatus("PROPFIND", state_->collectionUrl, "1", body, &parsed);
    if (!result.ok()) return result;
    std::vector<ListedResource> out;
    std::size_t refused = 0;
    for (const DavResponse& response : parsed.responses) {
        std::string url;
        if (!state_->member(response.href, &url, &refused)) continue;
        if (!response.properties.found || response.properties.isCollection) continue;
        out.push_back({State::hrefOf(url), response.properties.etag});
    }
    *resources = std::move(out);
    if (refusedHrefs != nullptr) *refusedHrefs = refused;
    return {};
}

CalDavResult CalDavClient::fetch(const std::vector<std::string>& hrefs, Fetched* fetched) {
    Fetched out;
    // A configured batch of 0 is raised to 1, since the loop below would never advance otherwise.
    // With 250 hrefs and a batch of 100, the requests carry 100, 100 and 50.
    std::size_t batch = std::max<std::size_t>(1, state_->options.multigetBatch);
    for (std::size_t start = 0; start < hrefs.size(); start += batch) {
        std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><C:calendar-multiget xmlns:D=\"DAV:\" "
            "xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:prop><D:getetag/><C:calendar-data/></D:prop>";
        std::set<std::string> asked;
        for (std::size_t i = start; i < std::min(hrefs.size(), start + batch); ++i) {
            std::string url;
            CalDavResult resolved = resolve(hrefs[i], &url);
            // One href that does not resolve ends the whole fetch, and results of earlier batches
            // are not handed over.
            if (!resolved.ok()) return resolved;
            // The resolved URL is kept for matching, because the server may spell the href
            // differently in its answer; the request itself carries the caller's spelling.
            asked.insert(url);
            body += "<D:href>" + xmlEscape(hrefs[i]) + "</D:href>";
        }
        body += "</C:calendar-multiget>";
        Multistatus parsed;
        CalDavResult result = state_->multistatus("REPORT", state_->collectionUrl, "1", body, &parsed);
        if (!result.ok()) return result;
        for (const DavResponse& response : parsed.responses) {
            std::string url;
            // Only what was asked for: an answer cannot slip in a resource of its choosing.
            if (!state_->resolveAgainst(state_->collectionUrl, response.href, &url).ok() || asked.count(url) == 0) {
                ++out.refusedHrefs;
                continue;
            }
            // An entry without properties counts as missing, like a 404 or 410. An href the server
            // does not mention at all appears in neither list.
            if (response.properties.found && response.status != 404 && response.status != 410)
                out.found.push_back({State::hrefOf(url), response.properties.etag, response.properties.calendarData});
            else
                out.missing.push_back(State::hrefOf(url));
        }
    }
    *fetched = std::move(out);
    return {};
}

// An empty ifMatch means create: "If-None-Match: *" makes the server refuse when the resource
// already exists. Otherwise the write goes through just for the named version. Either conflict is
// answered with 412 and comes back as preconditionFailed.
CalDavResult CalDavClient::put(const std::string& href, const std::string& calendarData, const std::string& ifMatch,
                               std::string* newEtag) {
    std::string url;
    CalDavResult resolved = resolve(href, &url);
    if (!resolved.ok()) return resolved;
    // resolve checks the host alone, so the path is checked here: the target must lie below the
    // collection and not be the collection itself.
    if (url.rfind(state_->collectionUrl, 0) != 0 || url == state_->collectionUrl)
        return failure(CalDavOutcome::refused, "the href \"" + href + "\" is not a resource of the collection");
    if (!headerSafe(ifMatch)) return failure(CalDavOutcome::refused, "the ETag to match holds a control character");
    std::vector<std::string> headers{"Content-Type: text/calendar; charset=utf-8",
                                     ifMatch.empty() ? "If-None-Match: *" : "If-Match: " + ifMatch};
    Answer answer;
    CalDavResult sent = state_->send("PUT", url, headers, calendarData, &answer);
    if (!sent.ok()) return sent;
    // The ETag header is optional, so newEtag can end up empty after a successful write.
    if (answer.status != 200 && answer.status != 201 && answer.status != 204)
        return State::unexpected("PUT " + url, answer);
    *newEtag = answer.etag;
    return {};
}

CalDavResult CalDavClient::remove(const std::string& href, const std::string& ifMatch) {
    std::string url;
    CalDavResult resolved = resolve(href, &url);
    if (!resolved.ok()) return resolved;
    // The second half matters most here: a DELETE on the collection's own URL would ask the server
    // to remove the whole calendar.
    if (url.rfind(state_->collectionUrl, 0) != 0 || url == state_->collectionUrl)
        return failure(CalDavOutcome::refused, "the href \"" + href + "\" is not a resource of the collection");
    // Unlike in put, an empty ETag has no meaning of its own here, so there is no unconditional
    // delete.
    if (ifMatch.empty()) return failure(CalDavOutcome::refused, "a delete needs the ETag it expects");
    if (!headerSafe(ifMatch)) return failure(CalDavOutcome::refused, "the ETag to match holds a control character");
    Answer answer;
    CalDavResult sent = state_->send("DELETE", url, {"If-Match: " + ifMatch}, "", &answer);
    if (!sent.ok()) return sent;
    // A resource that is already gone is reported as notFound and not as success, which leaves the
    // decision to the caller.
    if (answer.status != 200 && answer.status != 204) return State::unexpected("DELETE " + url, answer);
    return {};
}

}  // namespace zandrel::sync
