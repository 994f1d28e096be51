/*
 * Runs a private PostgreSQL server through shell commands, inside one temporary folder that holds
 * its data, socket and log. The constructor copies the prepared cluster, moveDataToSmallDisk may
 * then relocate it, and start, startAsStandby and stop drive pg_ctl on it. A preparing step that
 * reports failure leaves its reason in why_, which makes available() false. running_ tells the
 * destructor whether there is still a server to stop.
 */
#include "support/own_server.h"

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace ztest {
namespace {

std::string fromEnvironment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

OwnServer::OwnServer() {
    bin_ = fromEnvironment("TESSIK_PG_BIN");
    std::string pristine = fromEnvironment("TESSIK_PG_PRISTINE");
    runAs_ = fromEnvironment("TESSIK_PG_RUNAS");
    if (bin_.empty() || pristine.empty()) {
        why_ = "needs a server of its own: run through scripts/with-postgres.sh";
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tessik-own-pg-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) {
        why_ = "no temporary folder";
        return;
    }
    folder_ = pattern;
    std::filesystem::create_directory(folder_ + "/sock");
    std::string owner = runAs_.empty() ? "" : " && chown -R " + runAs_ + " '" + folder_ + "'";
    if (!run("cp -a '" + pristine + "' '" + folder_ + "/data' && chmod 755 '" + folder_ + "'" + owner)) {
        why_ = "the empty cluster could not be copied";
        return;
    }
    // PostgreSQL takes the last value given for a setting, so the appended line overrides any
    // earlier one.
    std::ofstream conf(folder_ + "/data/postgresql.conf", std::ios::app);
    conf << "unix_socket_directories = '" << folder_ << "/sock'\n";
}

OwnServer::~OwnServer() {
    // folder_ is still empty when the constructor gave up before making one.
    if (folder_.empty()) return;
    if (running_) stop(true);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool OwnServer::run(const std::string& command) const { return std::system(command.c_str()) == 0; }

std::string OwnServer::moveDataToSmallDisk(size_t bytes) {
    std::string disk = folder_ + "/disk";
    std::filesystem::create_directory(disk);
    // PostgreSQL refuses a data directory that is open to everyone, hence mode 0700 on the mount's
    // root.
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tessik-small-disk", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why_ = "no tmpfs could be mounted (root in a mount namespace of its own is needed)";
        return "";
    }
    std::string owner = runAs_.empty() ? "" : " && chown -R " + runAs_ + " '" + disk + "'";
    // The write-ahead log leaves data first, so the copy onto the disk does not include it. The
    // two links then keep the old paths valid, and start() goes on using data.
    if (!run("cd '" + folder_ + "' && mv data/pg_wal wal && cp -a data/. disk/ && rm -rf data && ln -s disk data" +
             " && ln -s '" + folder_ + "/wal' disk/pg_wal" + owner)) {
        why_ = "the cluster could not be moved onto the small disk";
        return "";
    }
    return disk;
}

bool OwnServer::start() {
    // pg_ctl will not run as root, so with runAs_ set the command first changes to that user.
    std::string as = runAs_.empty() ? "" : "setpriv --reuid=" + runAs_ + " --regid=nogroup --clear-groups -- ";
    running_ = run("cd '" + folder_ + "' && " + as + "'" + bin_ + "/pg_ctl' -D '" + folder_ + "/data' -l '" + folder_ +
                   "/server.log' -w -t 60 start >/dev/null");
    return running_;
}

bool OwnServer::startAsStandby() {
    // The file's presence is what makes the server a standby. It is not removed here, so a later
    // start() finds it too.
    std::string owner = runAs_.empty() ? "" : " && chown " + runAs_ + " '" + folder_ + "/data/standby.signal'";
    return run("touch '" + folder_ + "/data/standby.signal'" + owner) && start();
}

bool OwnServer::stop(bool immediate) {
    std::string as = runAs_.empty() ? "" : "setpriv --reuid=" + runAs_ + " --regid=nogroup --clear-groups -- ";
    bool stopped = run("cd '" + folder_ + "' && " + as + "'" + bin_ + "/pg_ctl' -D '" + folder_ + "/data' -m " +
                       (immediate ? "immediate" : "fast") + " -w stop >/dev/null");
    // After a failed stop running_ stays true, and the destructor tries once more.
    if (stopped) running_ = false;
    return stopped;
}

std::string OwnServer::url() const { return "host=" + folder_ + "/sock dbname=tessik user=tessik"; }

std::string OwnServer::log() const {
    std::ifstream in(folder_ + "/server.log");
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    // Keeps the last 2000 bytes: of a 5000-byte log, those from offset 3000 on.
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace ztest
