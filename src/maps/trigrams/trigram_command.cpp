// maps/trigrams/trigram_command.cpp
#include "maps/trigrams/trigram_command.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/errors.hpp"
#include "base/options.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "core/config/config.hpp"
#include "core/config/output.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/secrets.hpp"
#include "maps/trigrams/trigram_groups.hpp"
#include "maps/trigrams/trigram_index.hpp"
#include "maps/trigrams/trigram_refresh.hpp"
#include "maps/trigrams/trigram_texts.hpp"

namespace maps::trigrams {

using base::json::Value;

namespace {

// Parses the `recall words` arguments, runs the chosen command and prints its answer. `refresh`
// goes straight to refresh_worker(), while the other commands share one connection from connect().
// `status` reports what freshness() finds, and `list` and `more` load a stored group list by its
// ticket, close the index and build their lines from that JSON alone. Those lines pass through
// masked_lines() before they are printed.
constexpr std::size_t PAGE_CARDS = 5;

// The words of `recall words`, read as the program always read them (argparse).
const base::options::Parser& words_parser() {
  using base::options::Takes;
  using base::options::Type;
  // Built on the first call and kept, so the returned reference stays good until the program ends.
  static const base::options::Parser parser{
      .prog = "talvonix recall words",
      .command_name = "command",
      .command_need = base::options::Need::required,
      .commands = {{.word = "refresh", .parser = {.prog = ""}},
                   {.word = "status", .parser = {.prog = ""}},
                   {.word = "list",
                    .parser = {.prog = "",
                               .options = {{.name = "--offset", .takes = Takes::one_value, .type = Type::whole_number}},
                               .positionals = {{.name = "ticket"}, {.name = "group", .type = Type::whole_number}}}},
                   {.word = "more", .parser = {.prog = "", .positionals = {{.name = "ticket"}}}}}};
  return parser;
}

// JSON on one line with ", " and ": ", every non-ASCII character escaped.
void print_ascii_json(const Value& value) {
  base::json::DumpOptions options;
  options.ensure_ascii = true;
  core::config::output::print(base::json::dump(value, options));
}

// Works on its own copy of the lines. A card entry with line breaks inside is masked as one
// string.
std::vector<std::string> masked_lines(std::vector<std::string> lines, const std::string& secret_list) {
  for (std::string& line : lines) line = core::talks::mask_secrets(line, secret_list);
  return lines;
}

}  // namespace

std::vector<std::string> list_lines(const Value& gs, const std::string& ticket, std::int64_t group, std::int64_t offset,
                                    std::string_view language, const std::string& secret_list) {
  const base::json::Array& all = gs.as_array();
  // Tested before the cast and the index below: with 3 groups, 0 and 4 are refused and 3 reads
  // all[2].
  if (group < 1 || group > static_cast<std::int64_t>(all.size()) || offset < 0) {
    throw std::invalid_argument("Invalid group or offset");
  }
  const Value& chosen = all[static_cast<std::size_t>(group - 1)];
  const base::json::Array& items = member(chosen, "items").as_array();
  std::vector<std::string> lines;
  lines.push_back(trigram_texts::said(
      language, "list-head",
      {member(chosen, "phrases").as_array().at(0).as_string(), amount(member(chosen, "count").as_int64(), language)}));
  // An offset past the end is clamped, not refused: with 7 cards, offset 20 gives first = end = 7
  // and a page with the header alone.
  const auto first = static_cast<std::size_t>(std::min<std::int64_t>(offset, static_cast<std::int64_t>(items.size())));
  const std::size_t end = std::min(items.size(), first + PAGE_CARDS);
  for (std::size_t k = first; k < end; ++k) {
    // Numbers run on across pages: offset 5 starts at "6.".
    lines.push_back(list_entry(items[k], static_cast<std::int64_t>(k + 1)));
  }
  // With 12 cards, offset 5 gives next = 10 and a command for the last page; offset 10 prints two
  // cards, next becomes 12 and no command follows.
  const std::int64_t next = offset + static_cast<std::int64_t>(end - first);
  if (next < member(chosen, "count").as_int64()) {
    lines.push_back(cmd({"list", ticket, std::to_string(group), "--offset", std::to_string(next)}));
  }
  return masked_lines(std::move(lines), secret_list);
}

std::vector<std::string> more_lines(const Value& gs, const std::string& ticket, std::string_view language,
                                    const std::string& secret_list) {
  // Start 2 skips the two groups that render() shows by default; limit 0 takes the rest, so no
  // further `more` line is added.
  return masked_lines(render(gs, ticket, language, 2, 0), secret_list);
}

int run(const std::vector<std::string>& args) {
  const core::config::Config cfg = core::config::load();
  // A help ends the command with 0; a refusal is a usage error (2), told by the entry.
  const base::options::Reading reading = base::options::parse(words_parser(), args);
  if (core::config::output::told_help(reading)) return 0;
  const std::string& word = reading.values.command();
  // Handled before connect(), which would create the index file even where the worker leaves
  // nothing behind. Its failures also stay outside the try block below.
  if (word == "refresh") {
    Value out = Value::object();
    out.set("sources_refreshed", static_cast<std::int64_t>(refresh_worker(cfg)));
    print_ascii_json(out);
    return 0;
  }
  core::store::sqlite::Connection con = connect(db_path(cfg));
  try {
    if (word == "status") {
      const Freshness fresh = freshness(con, cfg);
      const std::vector<core::store::sqlite::Row> count = con.query("SELECT count(*) FROM cards");
      Value out = Value::object();
      // Counts the sources whose stamp is current, not every listed one.
      out.set("sources", static_cast<std::int64_t>(fresh.valid.size()));
      out.set("pending", Value(base::json::Array(fresh.pending.begin(), fresh.pending.end())));
      out.set("unavailable", Value(base::json::Array(fresh.bad.begin(), fresh.bad.end())));
      out.set("cards", std::get<std::int64_t>(count.at(0).at(0)));
      con.close();
      print_ascii_json(out);
      return 0;
    }
    // Only `list` and `more` get this far, and both declare the ticket as a positional.
    const std::string& ticket = *reading.values.value("ticket");
    const Value gs = get_ticket(con, ticket);
    con.close();
    const std::string secret_list = base::path_text::join(cfg.data_dir, "secrets.txt");
    const std::vector<std::string> lines =
        word == "more" ? more_lines(gs, ticket, cfg.language, secret_list)
                       : list_lines(gs, ticket, reading.values.whole_number("group", 0),
                                    reading.values.whole_number("--offset", 0), cfg.language, secret_list);
    core::config::output::print(base::text::join(lines, "\n"));
    return 0;
  } catch (const std::invalid_argument& error) {
    // A bad group or offset arrives here after the connection was already closed above, so close()
    // must accept a second call.
    con.close();
    throw base::FinishedError(error.what(), 2);
  } catch (const core::store::sqlite::Error& error) {
    con.close();
    throw base::FinishedError(error.what(), 2);
  }
}

}  // namespace maps::trigrams
