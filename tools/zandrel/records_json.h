// The JSON form of the library's records. Field names are the records' own; numbers are JSON
// integers within the field's width; texts are UTF-8; roleContacts and texts are arrays of
// their five entries. A notice document may carry "summary" (one object) and "tasks".
#pragma once

#include <zandrel/zandrel.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zcli {

using Json = nlohmann::ordered_json;

Json toJson(const stContact& contact);
Json toJson(const stSummary& summary);
Json toJson(const stTask& task);
// The notice with its first summary as "summary" (when it has one) and its tasks as "tasks".
Json toJson(const stNotice& notice);
Json toJson(const stServerNotice& server);

// Fill a default record from a document; throw InputError naming the JSON path of the first
// field that is unknown, of the wrong type or out of range. Fields left out keep their defaults.
void fromJson(const Json& document, stSummary& summary);
void fromJson(const Json& document, stTask& task);
// The notice's own fields, its summary into vSummary and its tasks into vTask.
void fromJson(const Json& document, stNotice& notice);

// Parses one document; a syntax error becomes an InputError naming source, line and column.
Json parseDocument(const std::string& text, const std::string& source, std::size_t firstLine = 1);

}  // namespace zcli
