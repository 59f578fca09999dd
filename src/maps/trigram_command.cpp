// maps/trigram_command.cpp
#include "maps/trigram_command.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>

#include "base/errors.hpp"
#include "base/path_text.hpp"
#include "base/repr.hpp"
#include "base/text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/secrets.hpp"
#include "maps/trigram_groups.hpp"
#include "maps/trigram_index.hpp"
#include "maps/trigram_refresh.hpp"
#include "maps/trigram_texts.hpp"

namespace maps::trigrams {

using base::json::Value;

namespace {

// Runs the `talvonix recall words` command: it turns the arguments into a subcommand with checked
// values, carries that out and prints the result. parse() fills a Parsed, or prints a help and
// gives back exit code 0, or throws a usage error; run() goes on only after the first. The refresh
// and status words print one JSON object, while list and more load a stored ticket and print text
// lines built from it. Those lines go through masked_lines() as the last step before they are
// returned, so whatever the maps put into them is masked before it is printed.
constexpr std::size_t PAGE_CARDS = 5;
constexpr std::string_view PROG = "talvonix recall words";
constexpr std::string_view TOP_USAGE = "usage: talvonix recall words [-h] {refresh,status,list,more} ...";
constexpr std::string_view TOP_HELP =
    "usage: talvonix recall words [-h] {refresh,status,list,more} ...\n"
    "\n"
    "positional arguments:\n"
    "  {refresh,status,list,more}\n"
    "\n"
    "options:\n"
    "  -h, --help            show this help message and exit";

// `positionals` serves twice: its names appear in the usage and in the error about missing
// arguments, and its size is how many plain words parse() accepts before it counts one as
// unrecognized.
struct Subcommand {
  std::string_view word;
  std::vector<std::string_view> positionals;
  bool has_offset;
};

// Parsed::sub points into this table, which lives as long as the program. A new row also needs its
// word in TOP_USAGE, TOP_HELP and the "choose from" message of parse(), which are written out by
// hand, and a branch in run(), where a word that is not refresh, status or more is handled as
// list.
const Subcommand SUBCOMMANDS[] = {
    {"refresh", {}, false},
    {"status", {}, false},
    {"list", {"ticket", "group"}, true},
    {"more", {"ticket"}, false},
};

// For list this gives "usage: talvonix recall words list [-h] [--offset OFFSET] ticket group".
std::string sub_usage(const Subcommand& sub) {
  std::string line = "usage: " + std::string(PROG) + " " + std::string(sub.word) + " [-h]";
  if (sub.has_offset) line += " [--offset OFFSET]";
  for (const std::string_view name : sub.positionals) line += " " + std::string(name);
  return line;
}

std::string sub_help(const Subcommand& sub) {
  std::string text = sub_usage(sub) + "\n\n";
  if (!sub.positionals.empty()) {
    text += "positional arguments:\n";
    for (const std::string_view name : sub.positionals) text += "  " + std::string(name) + "\n";
    text += "\n";
  }
  text += "options:\n";
  // The descriptions line up two blanks after the longest entry: "  --offset OFFSET" is 17
  // characters wide, so they start after 19; without that option "  -h, --help" is the longest
  // with 12, so they start after 14.
  text += sub.has_offset ? "  -h, --help       show this help message and exit\n  --offset OFFSET"
                         : "  -h, --help  show this help message and exit";
  return text;
}

// A word the parser takes for an option: a dash and more, not a negative number, no blank.
bool looks_like_option(std::string_view word) {
  // A lone "-" counts as a plain word. "-5" and "-1.5" do too, so `--offset -5` gets as far as the
  // number check, whereas "-." has no digit and is taken for an option. "--" also comes out as an
  // option here, so parse() tests for it first.
  if (word.size() < 2 || word[0] != '-') return false;
  if (word.find(' ') != std::string_view::npos) return false;
  const std::string_view rest = word.substr(1);
  const bool is_negative_number =
      std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
      std::any_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
  return !is_negative_number;
}

// The long option that `word` names or shortens among `known`; empty when none or several.
std::string long_option(std::string_view word, std::initializer_list<std::string_view> known) {
  std::string found;
  for (const std::string_view option : known) {
    if (option == word) return std::string(option);
    // An option shorter than `word` is compared whole and so cannot match. "--o" gives "--offset",
    // while a bare "--" would fit both "--help" and "--offset" and give "", as an ambiguous prefix
    // does.
    if (option.substr(0, word.size()) == word) {
      if (!found.empty()) return "";
      found = std::string(option);
    }
  }
  return found;
}

// Python's int() of a text: blanks around, an optional sign, decimal digits (underscores
// between them allowed). None when it is no whole number or does not fit.
std::optional<std::int64_t> whole_number(std::string_view text) {
  std::string_view word = base::text::strip(text);
  bool is_negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    is_negative = word[0] == '-';
    word.remove_prefix(1);
  }
  // An underscore may stand only between digits: "1_000" is 1000, while "_1", "1_" and "1__0" are
  // refused, the last by the check on `previous` in the loop. A sign with nothing after it leaves
  // an empty word.
  if (word.empty() || word.front() == '_' || word.back() == '_') return std::nullopt;
  std::int64_t value = 0;
  char previous = 0;
  for (const char c : word) {
    if (c == '_') {
      if (previous == '_') return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      // Tested before multiplying, because signed overflow is undefined. At 922337203685477580 a
      // next digit 7 still fits and gives the largest value, while 8 is refused. The magnitude
      // therefore never passes the maximum, and negating it at the end cannot overflow; the one
      // cost is that the lowest 64-bit value is refused as well.
      if (value > (std::numeric_limits<std::int64_t>::max() - (c - '0')) / 10) return std::nullopt;
      value = value * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
    previous = c;
  }
  return is_negative ? -value : value;
}

// `sub` stays null until the subcommand word is found. `group` is set only for list, from
// values[1]; `offset` stays 0, the first card, when the option is not given.
struct Parsed {
  const Subcommand* sub = nullptr;
  std::vector<std::string> values;  // the positionals, in order
  std::int64_t group = 0;
  std::int64_t offset = 0;
};

// A usage error ends the command through the entry (base::UsageError, 2); a help with its
// exit code, given back by parse().
[[noreturn]] std::optional<int> refuse(std::string_view usage, std::string_view prog, const std::string& message) {
  // It never returns; the return type is there so that parse() can write `return refuse(...)` on
  // its error paths.
  throw base::UsageError(std::string(usage) + "\n" + std::string(prog) + ": error: " + message);
}

std::optional<int> parse(const std::vector<std::string>& args, Parsed& parsed) {
  std::vector<std::string> extras;
  std::size_t i = 0;
  // Looks for the subcommand only. The ++i still runs after the round that finds it, so `i` then
  // stands on the first word behind it and the second loop can go on from there.
  for (; i < args.size() && parsed.sub == nullptr; ++i) {
    const std::string& word = args[i];
    if (word == "--") continue;
    if (looks_like_option(word)) {
      if (word == "-h" || (word.starts_with("--") && word.size() > 2 && long_option(word, {"--help"}) == "--help")) {
        core::output::print(TOP_HELP);
        return 0;
      }
      // Unknown options are gathered and reported at the very end, so a later help request or a
      // more specific error comes first.
      extras.push_back(word);
      continue;
    }
    for (const Subcommand& sub : SUBCOMMANDS) {
      if (sub.word == word) parsed.sub = &sub;
    }
    if (parsed.sub == nullptr) {
      return refuse(TOP_USAGE, PROG, "argument command: invalid choice: " + base::py_repr(word) +
                                         " (choose from 'refresh', 'status', 'list', 'more')");
    }
  }
  if (parsed.sub == nullptr) return refuse(TOP_USAGE, PROG, "the following arguments are required: command");
  const Subcommand& sub = *parsed.sub;
  const std::string sub_prog = std::string(PROG) + " " + std::string(sub.word);
  std::optional<std::string> offset_text;
  bool are_options_over = false;
  for (; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!are_options_over && word == "--") {
      are_options_over = true;
      continue;
    }
    // After the first "--" each word is taken as a plain one, even "-h" or another "--". Plain
    // words beyond those the subcommand takes go to `extras`.
    if (are_options_over || !looks_like_option(word)) {
      if (parsed.values.size() < sub.positionals.size()) {
        parsed.values.push_back(word);
      } else {
        extras.push_back(word);
      }
      continue;
    }
    if (word == "-h") {
      core::output::print(sub_help(sub));
      return 0;
    }
    const std::size_t eq = word.find('=');
    const std::string name = word.starts_with("--") ? std::string(word.substr(0, eq)) : std::string();
    // The size check keeps "--" and "--=x" from matching as empty prefixes. A word with a single
    // dash other than "-h" has an empty name, matches nothing and ends up in `extras`.
    const std::string option =
        name.size() > 2 ? (sub.has_offset ? long_option(name, {"--help", "--offset"}) : long_option(name, {"--help"})) : "";
    if (option == "--help") {
      if (eq != std::string::npos) {
        return refuse(sub_usage(sub), sub_prog, "argument -h/--help: ignored explicit argument " + base::py_repr(word.substr(eq + 1)));
      }
      core::output::print(sub_help(sub));
      return 0;
    }
    if (option == "--offset") {
      // Both `--offset=10` and `--offset 10` are taken, and the last one given wins. In the second
      // form the value must not look like an option, so `--offset --help` is refused for lack of a
      // value. `--offset=` gets through with an empty text, which whole_number() refuses below.
      if (eq != std::string::npos) {
        offset_text = word.substr(eq + 1);
      } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
        offset_text = args[++i];
      } else {
        return refuse(sub_usage(sub), sub_prog, "argument --offset: expected one argument");
      }
      continue;
    }
    extras.push_back(word);
  }
  if (parsed.values.size() < sub.positionals.size()) {
    std::string missing;
    // Starts at the first name without a value: `list abc` reports only "group", `list` alone
    // reports "ticket, group".
    for (std::size_t k = parsed.values.size(); k < sub.positionals.size(); ++k) {
      missing += (missing.empty() ? "" : ", ") + std::string(sub.positionals[k]);
    }
    return refuse(sub_usage(sub), sub_prog, "the following arguments are required: " + missing);
  }
  if (sub.word == "list") {
    const std::optional<std::int64_t> group = whole_number(parsed.values[1]);
    if (!group) return refuse(sub_usage(sub), sub_prog, "argument group: invalid int value: " + base::py_repr(parsed.values[1]));
    parsed.group = *group;
  }
  if (offset_text) {
    const std::optional<std::int64_t> offset = whole_number(*offset_text);
    if (!offset) return refuse(sub_usage(sub), sub_prog, "argument --offset: invalid int value: " + base::py_repr(*offset_text));
    parsed.offset = *offset;
  }
  // Comes last and shows the top usage even when the subcommand is known: `refresh foo` ends here
  // with "unrecognized arguments: foo".
  if (!extras.empty()) return refuse(TOP_USAGE, PROG, "unrecognized arguments: " + base::text::join(extras, " "));
  return std::nullopt;
}

// JSON on one line with ", " and ": ", every non-ASCII character escaped.
void print_ascii_json(const Value& value) {
  base::json::DumpOptions options;
  options.ensure_ascii = true;
  core::output::print(base::json::dump(value, options));
}

// An element may hold several printed lines, as a card does, and is masked as one text.
std::vector<std::string> masked_lines(std::vector<std::string> lines, const std::string& secret_list) {
  for (std::string& line : lines) line = core::talks::mask_secrets(line, secret_list);
  return lines;
}

}  // namespace

std::vector<std::string> list_lines(const Value& gs, const std::string& ticket, std::int64_t group, std::int64_t offset,
                                    std::string_view language, const std::string& secret_list) {
  const base::json::Array& all = gs.as_array();
  // Groups are numbered from 1, so 0 and negative numbers are refused before `group - 1` becomes
  // an index. The sign check on `offset` likewise has to come before its conversion to an unsigned
  // type. run() turns this exception into exit code 2.
  if (group < 1 || group > static_cast<std::int64_t>(all.size()) || offset < 0) {
    throw std::invalid_argument("Invalid group or offset");
  }
  const Value& chosen = all[static_cast<std::size_t>(group - 1)];
  const base::json::Array& items = member(chosen, "items").as_array();
  std::vector<std::string> lines;
  lines.push_back(trigram_texts::said(language, "list-head",
                                      {member(chosen, "phrases").as_array().at(0).as_string(),
                                       amount(member(chosen, "count").as_int64(), language)}));
  // An offset past the last card is cut to the number of cards, which gives an empty range instead
  // of an index out of bounds. With 12 cards and offset 5, `first` is 5 and `end` is 10, so cards
  // 6 to 10 are printed and the next command carries --offset 10; from there `end` is 12 and cards
  // 11 and 12 follow.
  const auto first = static_cast<std::size_t>(std::min<std::int64_t>(offset, static_cast<std::int64_t>(items.size())));
  const std::size_t end = std::min(items.size(), first + PAGE_CARDS);
  for (std::size_t k = first; k < end; ++k) {
    const Value& card = items[k];
    // Name and label stay on their line: a line break in a map's text must not print a line
    // of its own that reads like an "Open:" command.
    lines.push_back(std::to_string(k + 1) + ". " + member(card, "project").as_string() + " · " +
                    member(card, "map").as_string() + " · " + one_line(member(card, "label").as_string()) + " " +
                    one_line(member(card, "name").as_string()) + "\n   " + member(card, "excerpt").as_string() +
                    "\n   Open: " + member(card, "open_command").as_string());
  }
  const std::int64_t next = offset + static_cast<std::int64_t>(end - first);
  if (next < member(chosen, "count").as_int64()) {
    lines.push_back(cmd({"list", ticket, std::to_string(group), "--offset", std::to_string(next)}));
  }
  return masked_lines(std::move(lines), secret_list);
}

std::vector<std::string> more_lines(const Value& gs, const std::string& ticket, std::string_view language,
                                    const std::string& secret_list) {
  return masked_lines(render(gs, ticket, language, 2, 0), secret_list);
}

// Arguments are parsed before the database is opened, so a help or a usage error does not touch
// it. refresh returns before that point too and hands the configuration to refresh_worker()
// instead of a connection.
int run(const std::vector<std::string>& args) {
  const core::config::Config cfg = core::config::load();
  Parsed parsed;
  if (const std::optional<int> code = parse(args, parsed)) return *code;
  const std::string_view word = parsed.sub->word;
  if (word == "refresh") {
    Value out = Value::object();
    out.set("sources_refreshed", static_cast<std::int64_t>(refresh_worker(cfg)));
    print_ascii_json(out);
    return 0;
  }
  // Declared outside the try block so that the handlers below can still reach and close it.
  core::sqlite::Connection con = connect(db_path(cfg));
  try {
    if (word == "status") {
      const Freshness fresh = freshness(con, cfg);
      const std::vector<core::sqlite::Row> count = con.query("SELECT count(*) FROM cards");
      Value out = Value::object();
      out.set("sources", static_cast<std::int64_t>(fresh.valid.size()));
      out.set("pending", Value(base::json::Array(fresh.pending.begin(), fresh.pending.end())));
      out.set("unavailable", Value(base::json::Array(fresh.bad.begin(), fresh.bad.end())));
      // An aggregate without GROUP BY gives exactly one row, even for an empty table, so both
      // at(0) calls find a value.
      out.set("cards", std::get<std::int64_t>(count.at(0).at(0)));
      con.close();
      print_ascii_json(out);
      return 0;
    }
    const std::string& ticket = parsed.values[0];
    const Value gs = get_ticket(con, ticket);
    // `gs` already holds the ticket's data, so the connection is closed before the lines are built
    // and printed.
    con.close();
    const std::string secret_list = base::path_text::join(cfg.data_dir, "secrets.txt");
    const std::vector<std::string> lines = word == "more" ? more_lines(gs, ticket, cfg.language, secret_list)
                                                          : list_lines(gs, ticket, parsed.group, parsed.offset,
                                                                       cfg.language, secret_list);
    core::output::print(base::text::join(lines, "\n"));
    return 0;
  } catch (const std::invalid_argument& error) {
    con.close();
    throw base::FinishedError(error.what(), 2);
  } catch (const core::sqlite::Error& error) {
    con.close();
    throw base::FinishedError(error.what(), 2);
  }
}

}  // namespace maps::trigrams
