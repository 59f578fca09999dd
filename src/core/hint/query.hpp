// core/hint/query.hpp
//
// What every stage of one hint call reads, in one value: the call's frame as the shell fixed it
// (the configuration in the question's language, the rule set, the clock with the deadline, the
// chat index and the secret list to use) and the question as the first stage read it (the
// search terms, how many of them the question gave, the chat, the states it asks about). The
// shell fills the frame, the pipeline the question once it is read; the archive step and the
// selection only read it. What a stage finds goes into the log row, never here; the chat's
// hint state is the pipeline's and is handed on beside it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/hint/rules.hpp"
#include "core/hint/states.hpp"
#include "core/hook/deadline.hpp"

namespace core::hint {

struct HintQuery {
  // ---- The frame: the call's, outliving the query ----
  const config::Config& cfg;
  const Rules& rules;
  const hook::Clock& clock;  // seconds
  double deadline = 0;       // on `clock`
  // The chat index to read; none or "": <data_dir>/cache/talks.db.
  std::optional<std::string> cache;
  // The path of the secret list every shown word is masked with.
  std::string secrets;

  // ---- The question, as the first stage read it ----
  std::vector<std::string> terms;  // the search terms, the question's own first
  std::size_t asked = 0;           // how many of `terms` the question itself gave
  std::string session;             // the chat id, as given or as the journal names it
  states::Wanted want{};           // the states the question asks about
};

}  // namespace core::hint
