// The engines a data bank may stand on, each registered by its own source file, and the one
// place that picks among them: by the scheme of the bank's location.
//
// A location is a data directory (scheme "file", which a location never names itself), or a
// server's URL ("postgresql://…") or connection string ("host=… dbname=…"): an engine takes the
// URL schemes it lists, and one engine may also take the connection strings, that is every
// location whose scheme no engine lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/storage.h"

namespace tessik_detail {

// The scheme the registry gives for a data directory.
inline constexpr std::string_view kDirectoryScheme = "file";

// User userId's data bank on an engine, not yet open: its storage, and the text CDatabank::path()
// gives (the file's path, or the server's database and schema, never a password).
struct MadeBank {
    std::unique_ptr<Storage> storage;
    std::string description;
};

struct Engine {
    std::string name;                  // as the version list shows it: "SQLite"
    std::vector<std::string> schemes;  // the schemes it takes, without the colon
    bool connectionStrings = false;    // it also takes a location no other engine's scheme names
    int rank = 0;                      // where it stands in the version list, ascending
    std::string (*version)() = nullptr;
    MadeBank (*make)(const std::string& location, uint32_t userId) = nullptr;
};

// One per engine, at namespace scope in the engine's own source file: adds it to the factory
// while the library loads.
struct EngineRegistration {
    explicit EngineRegistration(Engine engine);
};

// The engines, by rank.
std::vector<const Engine*> engines();

// The engine for a location: with `scheme` given (kDirectoryScheme for a data directory), the one
// that lists it; with none, the one the location's own scheme names, else the one that takes
// connection strings. Null when no engine does.
const Engine* engineFor(std::string_view scheme, const std::string& location);

// User userId's bank at the location, on its engine; a bank that opens on no engine (cannotOpen)
// when none takes the location.
MadeBank makeBank(std::string_view scheme, const std::string& location, uint32_t userId);

}  // namespace tessik_detail
