// core/recall/recall_list.hpp
//
// `recall list "word" [state] [N]`: the command that opens one category of the hint. It reads
// its words, loads the configuration, lists the earlier records that hold the words (and tell
// the state near them) through core/recall/listing.hpp, leaving out the current chat's records
// since its last compaction, and writes a head line, one line per record and the lines that
// say how to see more or open a record. The hint's on/off switch is not consulted. The recall
// command hands it the words after "list".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.hpp"
#include "base/regex.hpp"
#include "platform/environment.hpp"

namespace core::recall {

// "[0-9a-f]{6,12}-[0-9]{1,9}(?:\.[0-9]{1,9})?\Z" from the start of a text: a whole record
// address, as the line that tells how to open a record may name one.
extern const base::regex::Regex ADDRESS;

// The work state that `name` stands for: the key, either label or a further name of a state
// of core::hint::states::STATES but "status", compared whole with `name` stripped and lower-cased;
// none for anything else (no prefixes, no plurals). Never throws.
std::optional<std::string> _state_named(std::string_view name);

// A `recall list` that cannot be answered, its text made in the configured language: an
// unknown state word (2), a chat index that is missing, damaged or busy, or a listing that ran
// out of its time (1). The entry tells it as "talvonix: <text>".
class ListError : public base::AreaError {
 public:
  ListError(std::string text, int exit_code) : base::AreaError(std::move(text), {}, exit_code) {}
};

// The command. `words`: the words after "list": the search words as one argument (split at
// white space), then at most one state argument ("all", "все", "всё" for any), then at most
// one number of 1 to 7 ASCII digits, 1 or more (LIST_ROWS when none). The result lines go
// through _say to `out_fd`. Reads TALVONIX_CONFIG, TALKS_CACHE and the variables that name the
// current chat from `env`. Gives 0 when the list was written (also when nothing was found or
// the output could not be written). Throws base::UsageError (the recall usage, 2) for a
// refused command line, config::ConfigError for a refused configuration, ListError, and passes
// other errors; the entry tells each on standard error.
int _list(const std::vector<std::string>& words, int out_fd, const platform::Environment& env);

}  // namespace core::recall
