// The CalDAV client against real servers (radicale, xandikos) started on loopback in a fresh
// folder, with python3-caldav as a second client writing to the same collection meanwhile.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sync/caldav_client.h"
#include "sync/dav_xml.h"

namespace fs = std::filesystem;
using namespace zandrel::sync;

namespace {

fs::path freshFolder() {
    std::string pattern = (fs::temp_directory_path() / "caldav-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    return pattern;
}

void writeFile(const fs::path& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
}

CalDavOptions optionsFor(const std::string& url, const std::string& user = "", const std::string& passwordFile = "") {
    CalDavOptions options;
    options.collectionUrl = url;
    options.user = user;
    options.passwordFile = passwordFile;
    return options;
}

bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

std::string eventText(const std::string& uid, const std::string& summary, int sequence = 0) {
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//zandrel//test//EN\r\nBEGIN:VEVENT\r\nUID:" + uid +
           "\r\nDTSTAMP:20270104T090000Z\r\nDTSTART:20270105T090000Z\r\nDTEND:20270105T100000Z\r\nSEQUENCE:" +
           std::to_string(sequence) + "\r\nSUMMARY:" + summary + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// One server on a free loopback port in its own folder; stopped, killed and removed at the end.
class Server {
public:
    // tls: radicale over https with a certificate of its own that no system store trusts.
    explicit Server(const std::string& kind, bool tls = false)
        : kind_(kind), folder_(freshFolder()), port_(freePort()) {
        std::vector<std::string> args;
        if (kind == "radicale") {
            writeFile(folder_ / "users", "alice:secret-alice\nbob:secret-bob\n");
            std::string options =
                "--config= --server-hosts=127.0.0.1:" + std::to_string(port_) +
                " --storage-filesystem-folder=" + (folder_ / "collections").string() +
                " --auth-type=htpasswd --auth-htpasswd-filename=" + (folder_ / "users").string() +
                " --auth-htpasswd-encryption=plain --auth-delay=0 --rights-type=owner_only --logging-level=error";
            if (tls) {
                std::string made =
                    "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                    "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                    (folder_ / "key.pem").string() + "' -out '" + (folder_ / "cert.pem").string() + "' >/dev/null 2>&1";
                if (std::system(made.c_str()) != 0) throw std::runtime_error("openssl made no certificate");
                options += " --server-ssl=True --server-certificate=" + (folder_ / "cert.pem").string() +
                           " --server-key=" + (folder_ / "key.pem").string();
            }
            args.push_back("radicale");
            for (std::size_t start = 0; start < options.size();) {  // the folder names hold no space
                std::size_t end = std::min(options.find(' ', start), options.size());
                args.push_back(options.substr(start, end - start));
                start = end + 1;
            }
        } else {
            args = {"xandikos",  "-d", (folder_ / "data").string(), "--defaults", "-l",
                    "127.0.0.1", "-p", std::to_string(port_)};
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            std::string log = (folder_ / "server.log").string();
            std::freopen(log.c_str(), "w", stderr);
            std::freopen(log.c_str(), "a", stdout);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!accepts(port_)) {
            if (std::chrono::steady_clock::now() > until || ::waitpid(pid_, nullptr, WNOHANG) == pid_)
                throw std::runtime_error(kind + " did not start on port " + std::to_string(port_));
            ::usleep(20000);  // waiting for a listening socket, not widening a race
        }
    }
    ~Server() {
        ::kill(pid_, SIGCONT);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        fs::remove_all(folder_);
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    const fs::path& folder() const { return folder_; }
    const std::string& kind() const { return kind_; }

private:
    std::string kind_;
    fs::path folder_;
    int port_;
    pid_t pid_ = -1;
};

class CalDavServerTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (!onPath(GetParam()) || std::system("/usr/bin/python3 -c 'import caldav' 2>/dev/null") != 0)
            GTEST_SKIP() << GetParam() << " or python3-caldav is not installed (scripts/install-deps.sh installs them)";
        server_ = std::make_unique<Server>(GetParam());
        if (GetParam() == "radicale") {
            user_ = "alice";
            passwordFile_ = server_->folder() / "alice.password";
            writeFile(passwordFile_, "secret-alice\n");
            std::string made = peer({"make", "work"});
            collection_ = made.substr(0, made.find_last_not_of("\r\n") + 1);
        } else {
            collection_ = server_->base() + "/user/calendars/calendar/";
        }
    }

    // The second client; its output (trimmed) on success.
    std::string peer(const std::vector<std::string>& args) {
        std::string line = "/usr/bin/python3 '" + std::string(TEST_SOURCE_DIR) + "/tools/caldav_peer.py' '" +
                           server_->base() + "/' '" + user_ + "' '" +
                           (passwordFile_.empty() ? "-" : passwordFile_.string()) + "'";
        for (const std::string& arg : args) line += " '" + arg + "'";
        line += " 2>&1";
        FILE* pipe = ::popen(line.c_str(), "r");
        std::string out;
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        int status = ::pclose(pipe);
        EXPECT_EQ(status, 0) << line << "\n" << out;
        return out;
    }

    std::unique_ptr<CalDavClient> client(CalDavOptions options = {}) {
        options.collectionUrl = collection_;
        options.user = user_;
        options.passwordFile = passwordFile_.string();
        std::unique_ptr<CalDavClient> made;
        CalDavResult opened = CalDavClient::open(options, &made);
        EXPECT_TRUE(opened.ok()) << opened.message;
        return made;
    }

    std::unique_ptr<Server> server_;
    std::string user_;
    fs::path passwordFile_;
    std::string collection_;
};

TEST_P(CalDavServerTest, DiscoversTheCollection) {
    auto dav = client();
    CollectionInfo info;
    CalDavResult found = dav->discover(&info);
    ASSERT_TRUE(found.ok()) << found.message;
    EXPECT_TRUE(info.isCalendar);
    EXPECT_TRUE(info.takesEvents);
    EXPECT_TRUE(info.takesTodos);
    EXPECT_TRUE(info.offersSyncCollection);
    EXPECT_FALSE(info.syncToken.empty());
}

// A two-way exchange with another client writing meanwhile: what each answer tells apart.
TEST_P(CalDavServerTest, ChangesBothWaysWithAnotherClientWritingMeanwhile) {
    auto dav = client();
    SyncChanges initial;
    ASSERT_TRUE(dav->syncCollection("", &initial).ok());
    EXPECT_TRUE(initial.changed.empty());

    // Ours, new: If-None-Match makes a second create of the same name a 412, never an overwrite.
    std::string href = dav->hrefFor("meeting-1.ics");
    std::string etag;
    CalDavResult created = dav->put(href, eventText("meeting-1", "Planning"), "", &etag);
    ASSERT_TRUE(created.ok()) << created.message;
    std::string ignored;
    EXPECT_EQ(dav->put(href, eventText("meeting-1", "Other"), "", &ignored).outcome, CalDavOutcome::preconditionFailed);

    SyncChanges afterCreate;
    ASSERT_TRUE(dav->syncCollection(initial.newToken, &afterCreate).ok());
    EXPECT_NE(afterCreate.newToken, initial.newToken);
    ASSERT_EQ(afterCreate.changed.size(), 1u);
    Fetched mine;
    ASSERT_TRUE(dav->fetch({afterCreate.changed[0].href}, &mine).ok());
    ASSERT_EQ(mine.found.size(), 1u);
    EXPECT_NE(mine.found[0].calendarData.find("SUMMARY:Planning"), std::string::npos);
    if (etag.empty()) etag = mine.found[0].etag;  // a server may leave the ETag out of a PUT's answer
    std::string knownHref = mine.found[0].href;

    // The other client changes it: our stale If-Match is refused, the token moves, the pull shows theirs.
    writeFile(server_->folder() / "theirs.ics", eventText("meeting-1", "Planning (moved by Bob)", 1));
    peer({"save", collection_, (server_->folder() / "theirs.ics").string()});
    EXPECT_EQ(dav->put(knownHref, eventText("meeting-1", "Planning (ours)", 1), etag, &ignored).outcome,
              CalDavOutcome::preconditionFailed);
    SyncChanges afterTheirs;
    ASSERT_TRUE(dav->syncCollection(afterCreate.newToken, &afterTheirs).ok());
    EXPECT_NE(afterTheirs.newToken, afterCreate.newToken);
    Fetched theirs;
    std::vector<std::string> changedHrefs;
    for (const ListedResource& r : afterTheirs.changed) changedHrefs.push_back(r.href);
    ASSERT_TRUE(dav->fetch(changedHrefs, &theirs).ok());
    ASSERT_EQ(theirs.found.size(), 1u);
    EXPECT_NE(theirs.found[0].calendarData.find("moved by Bob"), std::string::npos);
    EXPECT_NE(theirs.found[0].etag, etag);

    // With the fresh ETag our write goes through; the fallback listing shows the same ETag.
    std::string afterOurs;
    ASSERT_TRUE(
        dav->put(theirs.found[0].href, eventText("meeting-1", "Planning (merged)", 2), theirs.found[0].etag, &afterOurs)
            .ok());
    std::vector<ListedResource> listed;
    ASSERT_TRUE(dav->listEtags(&listed).ok());
    ASSERT_EQ(listed.size(), 1u);
    if (!afterOurs.empty()) {
        EXPECT_EQ(listed[0].etag, afterOurs);
    }

    // The other client deletes it: the pull says removed, and our delete with the old ETag is refused.
    SyncChanges beforeDelete;
    ASSERT_TRUE(dav->syncCollection("", &beforeDelete).ok());
    peer({"delete", collection_, "meeting-1"});
    SyncChanges afterDelete;
    ASSERT_TRUE(dav->syncCollection(beforeDelete.newToken, &afterDelete).ok());
    ASSERT_EQ(afterDelete.removed.size(), 1u);
    std::string removedUrl, listedUrl;
    ASSERT_TRUE(dav->resolve(afterDelete.removed[0], &removedUrl).ok());
    ASSERT_TRUE(dav->resolve(listed[0].href, &listedUrl).ok());
    EXPECT_EQ(removedUrl, listedUrl);
    CalDavOutcome gone = dav->remove(listed[0].href, listed[0].etag).outcome;
    EXPECT_TRUE(gone == CalDavOutcome::notFound || gone == CalDavOutcome::preconditionFailed) << outcomeName(gone);
    Fetched none;
    ASSERT_TRUE(dav->fetch({listed[0].href}, &none).ok());
    EXPECT_TRUE(none.found.empty());
}

// With nothing changed since the token, a sync's pull is one request that names nothing.
TEST_P(CalDavServerTest, NothingChangedIsOneEmptyReport) {
    auto dav = client();
    std::string etag;
    ASSERT_TRUE(dav->put(dav->hrefFor("meeting-4.ics"), eventText("meeting-4", "Standing"), "", &etag).ok());
    SyncChanges first, second;
    ASSERT_TRUE(dav->syncCollection("", &first).ok());
    EXPECT_EQ(first.changed.size(), 1u);
    std::size_t before = dav->requestCount();
    ASSERT_TRUE(dav->syncCollection(first.newToken, &second).ok());
    EXPECT_EQ(dav->requestCount() - before, 1u);
    EXPECT_TRUE(second.changed.empty());
    EXPECT_TRUE(second.removed.empty());
    EXPECT_EQ(second.newToken, first.newToken);
}

// A name with reserved characters comes back from every listing in the spelling hrefFor gave.
TEST_P(CalDavServerTest, ReservedCharactersInNamesMatchTheirListing) {
    auto dav = client();
    std::string href = dav->hrefFor("1234@example.org+a b.ics"), etag;
    ASSERT_TRUE(dav->put(href, eventText("1234@example.org", "Reserved"), "", &etag).ok());
    std::vector<ListedResource> listed;
    ASSERT_TRUE(dav->listEtags(&listed).ok());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].href, href);
    SyncChanges changes;
    ASSERT_TRUE(dav->syncCollection("", &changes).ok());
    ASSERT_EQ(changes.changed.size(), 1u);
    EXPECT_EQ(changes.changed[0].href, href);
    Fetched fetched;
    ASSERT_TRUE(dav->fetch({href}, &fetched).ok());
    ASSERT_EQ(fetched.found.size(), 1u);
    EXPECT_EQ(fetched.found[0].href, href);
}

TEST_P(CalDavServerTest, DeleteNeedsTheCurrentEtag) {
    auto dav = client();
    std::string href = dav->hrefFor("meeting-2.ics"), etag, ignored;
    ASSERT_TRUE(dav->put(href, eventText("meeting-2", "Review"), "", &etag).ok());
    std::vector<ListedResource> listed;
    ASSERT_TRUE(dav->listEtags(&listed).ok());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(dav->remove(listed[0].href, "\"not-the-etag\"").outcome, CalDavOutcome::preconditionFailed);
    EXPECT_EQ(dav->remove(listed[0].href, "").outcome, CalDavOutcome::refused);
    ASSERT_TRUE(dav->remove(listed[0].href, listed[0].etag).ok());
    ASSERT_TRUE(dav->listEtags(&listed).ok());
    EXPECT_TRUE(listed.empty());
}

TEST_P(CalDavServerTest, FetchesInBatches) {
    CalDavOptions batched;
    batched.multigetBatch = 2;
    auto dav = client(batched);
    std::vector<std::string> hrefs;
    for (int i = 0; i < 5; ++i) {
        std::string etag, uid = "batch-" + std::to_string(i);
        hrefs.push_back(dav->hrefFor(uid + ".ics"));
        ASSERT_TRUE(dav->put(hrefs.back(), eventText(uid, "Batch " + std::to_string(i)), "", &etag).ok());
    }
    hrefs.push_back(dav->hrefFor("never-written.ics"));
    std::size_t before = dav->requestCount();
    Fetched fetched;
    ASSERT_TRUE(dav->fetch(hrefs, &fetched).ok());
    EXPECT_EQ(dav->requestCount() - before, 3u);
    ASSERT_EQ(fetched.found.size(), 5u);
    for (const FetchedResource& found : fetched.found) {
        EXPECT_FALSE(found.etag.empty());
        EXPECT_NE(found.calendarData.find("SUMMARY:Batch "), std::string::npos);
    }
    ASSERT_EQ(fetched.missing.size(), 1u);
    EXPECT_NE(fetched.missing[0].find("never-written.ics"), std::string::npos);
    EXPECT_EQ(fetched.refusedHrefs, 0u);
}

TEST_P(CalDavServerTest, AForgottenTokenIsToldApart) {
    auto dav = client();
    SyncChanges changes;
    changes.newToken = "unchanged";
    CalDavResult answered = dav->syncCollection(collection_ + "no-such-token", &changes);
    if (GetParam() == "xandikos") {
        // xandikos 0.2 answers an unknown token with 500 instead of RFC 6578's 403: a plain
        // failure, which the sync answers as it would a forgotten token (a full listing).
        EXPECT_EQ(answered.outcome, CalDavOutcome::protocol) << answered.message;
        EXPECT_EQ(answered.httpStatus, 500);
    } else {
        EXPECT_EQ(answered.outcome, CalDavOutcome::tokenInvalid) << answered.httpStatus << " " << answered.message;
        EXPECT_EQ(answered.httpStatus, 403);
    }
    EXPECT_EQ(changes.newToken, "unchanged");
}

TEST_P(CalDavServerTest, AnAnswerOverTheBoundIsRefused) {
    auto big = client();
    std::string href = big->hrefFor("meeting-3.ics"), etag;
    ASSERT_TRUE(big->put(href, eventText("meeting-3", std::string(4000, 'x')), "", &etag).ok());
    CalDavOptions small;
    small.maxResponseBytes = 1024;
    auto dav = client(small);
    Fetched fetched;
    CalDavResult answered = dav->fetch({href}, &fetched);
    EXPECT_EQ(answered.outcome, CalDavOutcome::tooLarge) << answered.message;
}

TEST_P(CalDavServerTest, AServerThatStopsAnsweringFailsWithinTheBound) {
    CalDavOptions bounded;
    bounded.connectTimeoutMs = 300;
    bounded.transferTimeoutMs = 400;
    auto dav = client(bounded);
    ASSERT_EQ(::kill(server_->pid(), SIGSTOP), 0);
    auto start = std::chrono::steady_clock::now();
    CollectionInfo info;
    CalDavResult answered = dav->discover(&info);
    auto took = std::chrono::steady_clock::now() - start;
    ::kill(server_->pid(), SIGCONT);
    EXPECT_EQ(answered.outcome, CalDavOutcome::timeout) << answered.message;
    EXPECT_LT(took, std::chrono::seconds(3));
}

INSTANTIATE_TEST_SUITE_P(Servers, CalDavServerTest, ::testing::Values("radicale", "xandikos"),
                         [](const auto& info) { return info.param; });

// A redirect on the same host is followed (radicale sends /.well-known/caldav to its root).
TEST(CalDavAccess, FollowsARedirectOnTheSameHost) {
    if (!onPath("radicale")) GTEST_SKIP() << "radicale is not installed (scripts/install-deps.sh installs it)";
    Server server("radicale");
    writeFile(server.folder() / "alice", "secret-alice\n");
    std::unique_ptr<CalDavClient> dav;
    ASSERT_TRUE(
        CalDavClient::open(
            optionsFor(server.base() + "/.well-known/caldav", "alice", (server.folder() / "alice").string()), &dav)
            .ok());
    CollectionInfo info;
    CalDavResult answered = dav->discover(&info);
    ASSERT_TRUE(answered.ok()) << answered.message;
    EXPECT_EQ(info.url, server.base() + "/");
    EXPECT_FALSE(info.isCalendar);
    EXPECT_EQ(dav->requestCount(), 2u);
}

// Credentials: a wrong password and another user's collection are told apart, and neither
// password appears in what the client says.
TEST(CalDavAccess, WrongPasswordAndAnotherUsersCollection) {
    if (!onPath("radicale") || std::system("/usr/bin/python3 -c 'import caldav' 2>/dev/null") != 0)
        GTEST_SKIP() << "radicale or python3-caldav is not installed (scripts/install-deps.sh installs them)";
    Server server("radicale");
    writeFile(server.folder() / "wrong", "not-her-password\n");
    writeFile(server.folder() / "alice", "secret-alice\n");
    struct Case {
        const char* name;
        std::string url;
        std::string passwordFile;
        CalDavOutcome expected;
    } cases[] = {
        {"wrong password", server.base() + "/alice/", (server.folder() / "wrong").string(),
         CalDavOutcome::unauthorized},
        {"another user's", server.base() + "/bob/", (server.folder() / "alice").string(), CalDavOutcome::forbidden},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CalDavClient> dav;
        ASSERT_TRUE(CalDavClient::open(optionsFor(c.url, "alice", c.passwordFile), &dav).ok());
        CollectionInfo info;
        CalDavResult answered = dav->discover(&info);
        EXPECT_EQ(answered.outcome, c.expected) << answered.message;
        EXPECT_EQ(answered.message.find("secret-alice"), std::string::npos);
        EXPECT_EQ(answered.message.find("not-her-password"), std::string::npos);
    }
}

// https is verified against the system's certificates: a server's own certificate is refused.
TEST(CalDavAccess, ACertificateTheSystemDoesNotTrustIsRefused) {
    if (!onPath("radicale") || !onPath("openssl"))
        GTEST_SKIP() << "radicale or openssl is not installed (scripts/install-deps.sh installs them)";
    Server server("radicale", true);
    writeFile(server.folder() / "alice", "secret-alice\n");
    std::unique_ptr<CalDavClient> dav;
    std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/alice/";
    ASSERT_TRUE(CalDavClient::open(optionsFor(url, "alice", (server.folder() / "alice").string()), &dav).ok());
    CollectionInfo info;
    CalDavResult answered = dav->discover(&info);
    EXPECT_EQ(answered.outcome, CalDavOutcome::network) << answered.message;
    EXPECT_NE(answered.message.find("certificate"), std::string::npos) << answered.message;
    EXPECT_EQ(answered.httpStatus, 0);
}

// A listener whose queue is full takes no new connection: the connect bound ends the wait,
// long before the transfer bound would.
TEST(CalDavAccess, AConnectionThatIsNeverTakenFailsWithinTheConnectBound) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;  // never accepted: they fill the queue
    for (int i = 0; i < 2; ++i) {
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    CalDavOptions options = optionsFor("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/cal/");
    options.connectTimeoutMs = 300;
    options.transferTimeoutMs = 20000;
    std::unique_ptr<CalDavClient> dav;
    ASSERT_TRUE(CalDavClient::open(options, &dav).ok());
    auto start = std::chrono::steady_clock::now();
    CollectionInfo info;
    CalDavResult answered = dav->discover(&info);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(answered.outcome, CalDavOutcome::timeout) << answered.message;
    EXPECT_LT(took, std::chrono::seconds(3));
    for (int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST(CalDavPolicy, CollectionUrls) {
    struct Case {
        const char* url;
        bool insecure;
        bool allowed;
    } cases[] = {
        {"https://calendar.example.org/dav/work/", false, true},
        {"http://127.0.0.1:5232/alice/work/", false, true},
        {"http://127.8.9.10/alice/", false, true},
        {"http://localhost/alice/", false, true},
        {"http://[::1]:8080/user/", false, true},
        {"http://calendar.example.org/dav/", false, false},
        {"http://127.0.0.1.example.org/dav/", false, false},
        {"http://10.0.0.1/dav/", false, false},
        {"http://calendar.example.org/dav/", true, true},
        {"ftp://127.0.0.1/dav/", true, false},
        {"file:///etc/passwd", true, false},
        {"https://alice:hunter2@calendar.example.org/dav/", false, false},
        {"not a url", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        CalDavResult checked = checkCollectionUrl(c.url, c.insecure);
        EXPECT_EQ(checked.ok(), c.allowed) << checked.message;
        if (!c.allowed) {
            EXPECT_EQ(checked.outcome, CalDavOutcome::refused);
        }
        EXPECT_EQ(checked.message.find("hunter2"), std::string::npos);
    }
}

TEST(CalDavPolicy, HrefsStayOnTheCollectionsHost) {
    std::unique_ptr<CalDavClient> dav;
    ASSERT_TRUE(CalDavClient::open(optionsFor("https://cal.example.org/dav/work"), &dav).ok());
    struct Case {
        const char* href;
        const char* url;  // nullptr: refused
    } cases[] = {
        {"/dav/work/a.ics", "https://cal.example.org/dav/work/a.ics"},
        {"b.ics", "https://cal.example.org/dav/work/b.ics"},
        {"https://cal.example.org/dav/work/c.ics", "https://cal.example.org/dav/work/c.ics"},
        {"/dav/work/x@y.ics", "https://cal.example.org/dav/work/x%40y.ics"},  // one spelling per name
        {"/dav/work/x%40y.ics", "https://cal.example.org/dav/work/x%40y.ics"},
        {"/dav/work/x%2Fy.ics", "https://cal.example.org/dav/work/x%2fy.ics"},  // an escaped slash stays one
        {"https://evil.example.net/dav/work/a.ics", nullptr},
        {"//evil.example.net/x.ics", nullptr},
        {"http://cal.example.org/dav/work/a.ics", nullptr},
        {"https://cal.example.org:8443/dav/work/a.ics", nullptr},
        {"https://user@cal.example.org/dav/work/a.ics", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.href);
        std::string url;
        CalDavResult resolved = dav->resolve(c.href, &url);
        EXPECT_EQ(resolved.ok(), c.url != nullptr) << resolved.message;
        if (c.url != nullptr) {
            EXPECT_EQ(url, c.url);
        }
    }
    EXPECT_EQ(dav->hrefFor("a b/c.ics"), "/dav/work/a%20b%2fc.ics");
    // An ETag from outside cannot add a header line to our request.
    std::string etag;
    EXPECT_EQ(dav->put("/dav/work/a.ics", "x", "\"1\"\r\nX-Injected: yes", &etag).outcome, CalDavOutcome::refused);
    EXPECT_EQ(dav->put("/dav/other/a.ics", "x", "", &etag).outcome, CalDavOutcome::refused);
    EXPECT_EQ(dav->requestCount(), 0u);
}

TEST(CalDavPolicy, PasswordFileOnlyTheUserCanRead) {
    fs::path folder = freshFolder();
    struct Case {
        const char* name;
        std::string content;
        mode_t mode;
        bool allowed;
    } cases[] = {
        {"owner only", "s3cret\n", 0600, true},
        {"owner read only", "s3cret", 0400, true},
        {"group can read", "s3cret\n", 0640, false},
        {"anyone can read", "s3cret\n", 0644, false},
        {"empty", "", 0600, false},
        {"two lines", "s3cret\nmore\n", 0600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = folder / "password";
        fs::remove(file);
        writeFile(file, c.content, c.mode);
        std::string password = "unchanged";
        CalDavResult read = readPasswordFile(file.string(), &password);
        EXPECT_EQ(read.ok(), c.allowed) << read.message;
        EXPECT_EQ(password, c.allowed ? "s3cret" : "unchanged");
        EXPECT_EQ(read.message.find("s3cret"), std::string::npos);
    }
    fs::create_symlink(folder / "password", folder / "link");
    std::string password;
    CalDavResult linked = readPasswordFile((folder / "link").string(), &password);
    EXPECT_FALSE(linked.ok());
    EXPECT_NE(linked.message.find("symbolic link"), std::string::npos) << linked.message;
    EXPECT_FALSE(readPasswordFile((folder / "missing").string(), &password).ok());
    std::unique_ptr<CalDavClient> dav;
    EXPECT_EQ(
        CalDavClient::open(optionsFor("https://cal.example.org/dav/", "alice", (folder / "missing").string()), &dav)
            .outcome,
        CalDavOutcome::refused);
    EXPECT_EQ(dav, nullptr);
    fs::remove_all(folder);
}

// An answer that declares an external entity gets no file's text into what is read from it.
TEST(CalDavXml, ExternalEntitiesAreNotLoaded) {
    fs::path folder = freshFolder();
    writeFile(folder / "private", "PRIVATE-CONTENT");
    std::string body = "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x SYSTEM \"file://" +
                       (folder / "private").string() +
                       "\">]><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/c/a.ics</D:href><D:propstat><D:prop>"
                       "<D:getetag>&x;</D:getetag></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                       "</D:response></D:multistatus>";
    Multistatus parsed;
    std::string error;
    if (parseMultistatus(body, &parsed, &error)) {
        ASSERT_EQ(parsed.responses.size(), 1u);
        EXPECT_EQ(parsed.responses[0].properties.etag.find("PRIVATE"), std::string::npos);
    }
    EXPECT_FALSE(parseMultistatus("<D:multistatus xmlns:D=\"DAV:\">", &parsed, &error));
    EXPECT_FALSE(parseMultistatus("<other/>", &parsed, &error));
    fs::remove_all(folder);
}

}  // namespace
