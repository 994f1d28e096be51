// The user's defaults for the global options, from $XDG_CONFIG_HOME/zandrel/config.toml
// (~/.config/zandrel/config.toml):
//
//   data = "~/meetings"     # the data directory, when neither --data nor $TESSIK_DATA_DIR names one
//   user = 7                # the user id, instead of your uid
//   name = "alice"          # the user's name, instead of your login name
//
// The command line wins over the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zcli {

struct Config {
    std::string file;  // the file read, "" when there is none
    std::optional<std::string> data;
    std::optional<uint32_t> user;
    std::optional<std::string> name;
};

// The file where the defaults are kept ("" when neither XDG_CONFIG_HOME nor HOME names a folder).
std::string configPath();

// The defaults in the file; none when it does not exist. A file that cannot be read, is not
// TOML, or holds a key or a value of another kind than the above is an input error naming the
// file, line and key.
Config readConfig();

}  // namespace zcli
