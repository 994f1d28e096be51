/*
 * Finds the user's TOML configuration file and reads the defaults for the data folder, the user id
 * and the user name from it. A missing file is no error and gives a Config with nothing set. A
 * syntax error, an unknown key or a value of the wrong kind throws an input error that names the
 * file and the line.
 */
#include "config.h"

#include <pwd.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <cstdlib>
#include <filesystem>

#include "errors.h"
#include "host.h"

namespace zcli {
namespace {

// An empty HOME counts as unset, and the password database is asked next; the result is empty when
// neither knows a folder.
std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid())) return entry->pw_dir;
    return "";
}

std::string where(const std::string& file, const toml::source_region& source) {
    return file + " line " + std::to_string(source.begin.line);
}

}  // namespace

std::string configPath() {
    std::string folder;
    // A relative or empty XDG_CONFIG_HOME is ignored, and the folder under home is used instead.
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
    // With the error_code overload a failed lookup does not throw; it counts as no file.
    if (file.empty() || !std::filesystem::exists(file, error)) return config;
    config.file = file;
    toml::table table;
    try {
        table = toml::parse(std::string_view(readInput(file)), std::string_view(file));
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
                // Only the user's own "~" is expanded: with home /home/alice, "~/meetings" becomes
                // "/home/alice/meetings", while "~bob/x" stays as it is and fails the test for a
                // whole path below.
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
            // TOML integers are signed 64-bit, so the range is tested before the cast, which would
            // turn -1 into 4294967295.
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
