// The three outcomes a person sees: exit 0, 1 when the library refused or failed, 2 for a usage
// or input error. Commands throw; main prints the one sentence and exits with the code.
#pragma once

#include <zandrel/store.h>

#include <stdexcept>
#include <string>

namespace zcli {

namespace store = zandrel::store;

// doctor also exits 3: problems found and not repaired; 4 is a write whose commit the server
// did not confirm, and whose outcome could not be found out afterwards.
enum ExitCode { kOk = 0, kRefused = 1, kInputError = 2, kProblemsFound = 3, kOutcomeUnknown = 4 };

// The store's failure, which carries the exit code.
using Failure = store::Failure;
static_assert(store::kRefused == kRefused && store::kOutcomeUnknown == kOutcomeUnknown);

// An engine's result code as words a person understands ("the database is locked by another
// program"), with the number after it under --verbose.
std::string resultInWords(int result);
void showResultNumbers(bool on);

// Every writing command's commit result passes here: a commit whose answer was lost, and whose
// fate the server could not be asked afterwards, is exit 4 with `lookAt`, what to look at before
// doing it again (never "nothing changed", which may be untrue). Any other result returns.
void throwIfOutcomeUnknown(int result, const std::string& lookAt);

inline Failure inputError(const std::string& sentence) { return Failure(kInputError, sentence); }
inline Failure refused(const std::string& sentence) { return Failure(kRefused, sentence); }

}  // namespace zcli
