/*
 * Carries one `recall list` call from its arguments to its printed lines. The command line is
 * parsed first, then the configuration is loaded, because the texts, the accepted words for any
 * state and the secrets file depend on it. The state word, the current chat and the environment
 * fill a ListCall, `listed` does the search, and its index errors become ListErrors with a text of
 * their own. The lines are collected in full and written at the very end, so a call that throws
 * has written nothing to the output.
 */
#include "core/recall/recall_list.hpp"

#include <algorithm>
#include <cstdint>

#include "base/errors.hpp"
#include "base/path_text.hpp"
#include "base/percent_format.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/config/this_chat.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/hint/lines.hpp"
#include "core/hint/states.hpp"
#include "core/hook/hook_output.hpp"
#include "core/index/reader.hpp"
#include "core/recall/listing.hpp"
#include "core/search/search.hpp"
#include "core/store/sqlite_db.hpp"

namespace core::recall {

const base::regex::Regex ADDRESS(base::regex::ON_FIRST_USE, R"([0-9a-f]{6,12}-[0-9]{1,9}(?:\.[0-9]{1,9})?\Z)");

namespace {

constexpr std::size_t NUMBER_DIGITS = 7;        // the longest number the command line takes
constexpr std::string_view PARTS = " \u00B7 ";  // between the parts of a record's line
constexpr std::string_view ROW_INDENT = "   ";
constexpr std::size_t SUGGEST_MIN = 100;  // the number `more` suggests at least, total allowing

// Once read_command_line has given one, `words` is not empty and `number`, if set, is from 1 to
// 9999999; `state_word` is still raw and may name no state.
struct CommandLine {
  std::vector<std::string> words;
  std::optional<std::string> state_word;  // the argument between the words and the number
  std::optional<std::int64_t> number;
};

// The length limit also keeps std::stoll below from overflowing. A sign or an eighth digit makes
// the argument no number: "-5" or "12345678" is then taken for a state word.
bool is_number_word(std::string_view word) {
  return !word.empty() && word.size() <= NUMBER_DIGITS &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// None when the command line is refused.
std::optional<CommandLine> read_command_line(const std::vector<std::string>& argv) {
  CommandLine line;
  if (!argv.empty()) {
    for (const auto word : base::text::split_whitespace(argv.front())) {
      line.words.emplace_back(word);
    }
  }
  std::vector<std::string> rest(argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  // The number is looked for at the end first, so that a single argument after the words can be
  // either: "5" is a number, "done" a state word. Whatever then remains beyond one argument
  // refuses the line, as does a number of 0, however many zeros it is written with.
  if (!rest.empty() && is_number_word(rest.back())) {
    line.number = std::stoll(rest.back());
    rest.pop_back();
  }
  if (line.words.empty() || rest.size() > 1 || line.number == 0) return std::nullopt;
  if (!rest.empty()) line.state_word = rest.front();
  return line;
}

std::string lowered_name(std::string_view name) { return base::text::lower(base::text::strip(name)); }

// The labels of every state but status in `language`, STATES order.
std::string state_labels(const std::string& language) {
  // "status" is left out because _state_named does not accept it either.
  std::vector<std::string> labels;
  for (const auto& state : hint::states::STATES) {
    if (state != "status") labels.push_back(hint::states::LABELS.at(state).at(language));
  }
  return base::text::join(labels, ", ");
}

}  // namespace

std::optional<std::string> _state_named(std::string_view name) {
  const std::string wanted = lowered_name(name);
  // The first state in STATES order that carries the name wins, should two share one. Both
  // languages are tried whatever language is configured.
  for (const auto& state : hint::states::STATES) {
    if (state == "status") continue;
    std::vector<std::string> names{state};
    for (const char* language : {"en", "ru"}) {
      names.push_back(base::text::lower(hint::states::LABELS.at(state).at(language)));
    }
    if (const auto further = hint::states::WAS.find(state); further != hint::states::WAS.end()) {
      for (const auto& word : further->second) names.push_back(base::text::lower(word));
    }
    if (std::find(names.begin(), names.end(), wanted) != names.end()) return state;
  }
  return std::nullopt;
}

int _list(const std::vector<std::string>& argv, int out_fd, const platform::Environment& env) {
  const auto line = read_command_line(argv);
  // Refused before the configuration is loaded, so wrong usage is told even when the configuration
  // is broken.
  if (!line) throw base::UsageError(hint::usage());
  // A refused configuration passes to the entry: "talvonix: <text>", 2.
  const config::Config cfg = config::load(std::nullopt, env);
  const auto table = hint::texts(cfg.language);
  const std::string secrets = base::path_text::join(cfg.data_dir, "secrets.txt");

  std::optional<std::string> state;
  if (line->state_word) {
    // A word for any state leaves `state` empty, just as when none was given. Only the argument is
    // lower-cased, so the entries of "all" must be in lower case to match.
    const auto& any = table->list("all");
    if (std::find(any.begin(), any.end(), lowered_name(*line->state_word)) == any.end()) {
      state = _state_named(*line->state_word);
      if (!state) {
        throw ListError(base::percent_format(table->text("state"),
                                             {hint::_shown(*line->state_word, secrets), state_labels(cfg.language)}),
                        2);
      }
    }
  }

  ListCall call;
  call.state = state;
  call.session = config::who(env).chat;
  if (!call.session.empty()) {
    try {
      call.compact = search::compaction_of(call.session, cfg.archive_roots()).value_or("");
    } catch (...) {
      // without a readable compaction every record of this chat is left out
    }
  }
  // An empty variable counts as unset, and the listing falls back to the data folder's index.
  if (const auto cache = env.find("TALKS_CACHE"); cache != env.end() && !cache->second.empty()) {
    call.cache = cache->second;
  }
  call.limit = line->number.value_or(LIST_ROWS);
  call.with_origin = WithOrigin::yes;

  const std::string& language = cfg.language;
  Listing listing;
  try {
    listing = listed(cfg, line->words, call);
  } catch (const hook::Missing&) {
    throw ListError(std::string(hint::REASONS.text("no-index", language)) + table->text("then") + table->text("build"),
                    1);
  } catch (const hook::Broken&) {
    throw ListError(config::cmd(hint::REASONS.text("bad-index", language)), 1);
  } catch (const hook::Busy&) {
    throw ListError(config::cmd(hint::REASONS.text("index-busy", language)), 1);
  } catch (const hook::OutOfTime&) {
    throw ListError(config::cmd(hint::REASONS.text("out-of-time", language)), 1);
  }
  // A database error of another kind passes to the entry: "talvonix: <text>", 1.

  std::vector<std::string> shown_words;
  // The words go through the same masking helper as a refused state word, since they are printed
  // back.
  for (const auto& word : line->words) shown_words.push_back(hint::_shown(word, secrets));
  std::string head = base::percent_format(table->text("found"), {base::text::join(shown_words, " ")});
  head += state ? base::percent_format(" \u00B7 %s: ", {hint::states::LABELS.at(*state).at(language)}) : ": ";
  const auto total = static_cast<std::int64_t>(listing.total);
  head += total > 0 ? hint::counted(language, total) : table->text("no");
  if (listing.read && *listing.read > 0) {
    head += std::string(PARTS) + base::percent_format(table->text("read"), {static_cast<std::int64_t>(*listing.read)});
  }

  std::vector<std::string> lines{head};
  for (const Listed& row : listing.rows) {
    std::vector<std::string> parts;
    if (!row.day.empty()) parts.push_back(hint::spanned(language, row.day, row.day));
    // Empty parts are skipped, so a missing day or origin leaves no doubled separator.
    for (const std::string& part : {row.address, row.origin.value_or(""), row.piece}) {
      if (!part.empty()) parts.push_back(part);
    }
    lines.push_back(std::string(ROW_INDENT) + base::text::join(parts, PARTS));
  }
  const auto shown = static_cast<std::int64_t>(listing.rows.size());
  if (total > shown) {
    // With 500 found and 30 shown, 470 are left and the suggestion is max(60, 100) = 100; with 200
    // shown it is 400. With 80 found it is 80, as more than the total would be pointless.
    const std::int64_t suggest = std::min(total, std::max(2 * shown, static_cast<std::int64_t>(SUGGEST_MIN)));
    lines.push_back(base::percent_format(table->text("more"), {total - shown, suggest}));
  }
  if (!listing.rows.empty()) {
    const std::string& first = listing.rows.front().address;
    bool is_address = false;
    // The pattern is tried only on valid UTF-8. An address that fails either test gets the general
    // line, so the reader is not given a command with an unusable address.
    if (base::text::is_valid_utf8(first)) {
      const base::regex::Subject subject(first);
      is_address = ADDRESS.match(subject).has_value();
    }
    lines.push_back(is_address ? base::percent_format(table->text("open-of"), {first}) : table->text("open"));
  }
  hook::FdStream out(out_fd);
  (void)hook::_say(out, lines);  // a closed output still ends the command with 0
  return 0;
}

}  // namespace core::recall
