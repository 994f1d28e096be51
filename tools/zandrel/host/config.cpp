#include "host/config.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/errors.h"
#include "host/host.h"

namespace zcli {
namespace {

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid())) return entry->pw_dir;
    return "";
}

std::string where(const std::string& file, const toml::source_region& source) {
    return file + " line " + std::to_string(source.begin.line);
}

// A few lines of settings; anything larger is not such a file (a link to a device, say).
constexpr off_t kLargestConfig = 64 * 1024;

// The file's text, once it is known to be a regular file of sane size: opened without waiting
// (a FIFO would block the open for ever) and checked on the open file, so a name swapped after
// the check cannot slip another kind of file in.
std::string readSettings(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw inputError("cannot read the config file " + file + ": " + std::strerror(errno));
    struct stat status {};
    std::string why;
    if (::fstat(fd, &status) != 0)
        why = std::strerror(errno);
    else if (S_ISDIR(status.st_mode))
        why = "it is a directory, not a file of settings";
    else if (!S_ISREG(status.st_mode))
        why = "it is not a regular file (a FIFO, a device or a socket)";
    else if (status.st_size > kLargestConfig)
        why = "it is " + std::to_string(status.st_size) + " bytes, more than a file of settings holds (at most " +
              std::to_string(kLargestConfig) + ")";
    std::string text;
    if (why.empty()) {
        char block[8192];
        ssize_t n;
        while ((n = ::read(fd, block, sizeof block)) > 0 && text.size() <= static_cast<size_t>(kLargestConfig))
            text.append(block, static_cast<size_t>(n));
        if (n < 0)
            why = std::string("reading it failed: ") + std::strerror(errno);
        else if (text.size() > static_cast<size_t>(kLargestConfig))
            why = "it grew past " + std::to_string(kLargestConfig) + " bytes while it was read";
    }
    ::close(fd);
    if (!why.empty()) throw inputError("the config file " + file + " cannot be used: " + why);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

}  // namespace

std::string configPath() {
    std::string folder;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        folder = config;
    else if (std::string home = homeFolder(); !home.empty())
        folder = home + "/.config";
    return folder.empty() ? "" : folder + "/zandrel/config.toml";
}

Config readConfig() {
    Config config;
    std::string file = configPath();
    std::error_code error;
    // A name that is there, whatever it is (a dangling link too), is read or refused: only a
    // missing one means no settings.
    if (file.empty() || !std::filesystem::exists(std::filesystem::symlink_status(file, error))) return config;
    config.file = file;
    toml::table table;
    try {
        table = toml::parse(std::string_view(readSettings(file)), std::string_view(file));
    } catch (const toml::parse_error& failure) {
        throw inputError(where(file, failure.source()) + ", column " + std::to_string(failure.source().begin.column) +
                         ": " + std::string(failure.description()));
    }
    for (const auto& [key, value] : table) {
        std::string name(key.str());
        std::string at = where(file, value.source());
        if (name == "data" || name == "name") {
            const std::string* text = value.as_string() ? &value.as_string()->get() : nullptr;
            if (!text || text->empty()) throw inputError(at + ": " + name + " takes a text that is not empty");
            std::string given = *text;
            if (name == "data") {
                if (given == "~" || given.rfind("~/", 0) == 0) given = homeFolder() + given.substr(1);
                if (given.front() != '/')
                    throw inputError(at + ": data takes a whole path (/srv/meetings or ~/meetings), not \"" + *text +
                                     "\"");
                config.data = given;
            } else {
                config.name = given;
            }
        } else if (name == "user") {
            const auto* number = value.as_integer();
            if (!number || number->get() < 0 || number->get() > INT64_C(0xFFFFFFFF))
                throw inputError(at + ": user takes a user id, a whole number from 0 to 4294967295");
            config.user = static_cast<uint32_t>(number->get());
        } else {
            throw inputError(at + ": unknown key \"" + name + "\"; the keys are data, user and name");
        }
    }
    return config;
}

}  // namespace zcli
