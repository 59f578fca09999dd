/*
 * Reads a command line by the rules of Python's argparse and lays out the matching usage, help and
 * error texts. A Level turns one Parser into a list of Actions; read() marks words as options or
 * arguments, matches those marks against a pattern for each action's nargs, and take_action()
 * checks and stores what was matched. A sub-command gets a Level of its own that reads the words
 * after it into the same Values. A help or refusal is thrown as Stopped, which parse() turns into
 * the Reading it returns.
 */
#include "base/options.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "base/regex.hpp"
#include "base/repr.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"

namespace base::options {
namespace {

// argparse lays its texts out for the terminal's columns less 2, and for 80 columns when no
// terminal is there, as under an assistant or a script; the program's texts were made so.
constexpr std::size_t WIDTH = 78;
// The furthest right that the help column may start; an invocation too long for the space before
// it gets a line to itself.
constexpr std::size_t MAX_HELP_POSITION = 24;
constexpr std::size_t INDENT = 2;

// argparse's nargs of the kinds the program uses: a flag, one value, "?" and a sub-command.
enum class Nargs { zero, one, optional, parser };

// One record for options, positionals and the sub-command alike. Empty option_strings is the test
// for a positional throughout this code.
struct Action {
  std::vector<std::string> option_strings;  // empty for a positional
  // For an option this is the full name with its dashes, so "--dry-run" is kept under "--dry-run"
  // while its dest is "dry_run".
  std::string key;                          // the name Values keeps it under
  std::string dest;                         // argparse's dest: default metavar and messages
  std::string metavar;                      // given, or empty
  std::vector<std::string> choices;
  std::string help;
  bool is_hidden = false;
  bool is_help = false;
  Nargs nargs = Nargs::one;
  Type type = Type::text;
  bool is_required = false;
  std::optional<std::string> default_value;
  const Parser* parser = nullptr;  // the parser whose sub-commands this action reads
};

// A help or a refusal: ends the reading at once, like argparse's exit.
struct Stopped {
  Stop stop;
  std::string text;
};

// argparse's ArgumentError: a message about one action, told as "argument NAME: MESSAGE".
struct ArgumentError {
  // Points into the actions of the Level that throws; that Level's own parse_known() catches it,
  // so the pointer is still good when the message is made.
  const Action* action;
  std::string message;
};

// What a word that looks like an option names: the action (null for an option this parser
// does not know), the option string it matched and the value joined to it.
struct OptionTuple {
  const Action* action;
  std::string option_string;
  std::optional<std::string> explicit_arg;
};

std::size_t length(std::string_view text) { return base::text::length(text); }

const regex::Regex& cached(std::string_view pattern) {
  // Every pattern here is a constant of this file or made of a parser's positionals, so there
  // are few of them; each is compiled once per process.
  static std::mutex mutex;
  // Entries are never removed and a std::map does not move its nodes, so a returned reference
  // stays valid after the lock is released. std::less<> lets find() take a string_view without
  // making a string.
  static std::map<std::string, regex::Regex, std::less<>> compiled;
  std::lock_guard lock(mutex);
  auto found = compiled.find(pattern);
  if (found == compiled.end()) found = compiled.emplace(std::string(pattern), regex::Regex(pattern)).first;
  return found->second;
}

// argparse's negative-number pattern, '^-\d+$|^-\d*\.\d+$', with Python's \d (any script's
// decimal digits) and $ (which also matches before a last line feed). "-." is no number.
bool looks_like_negative_number(std::string_view word) {
  if (!base::text::is_valid_utf8(word)) return false;  // a stray byte is no digit
  const regex::Subject subject(word);
  return cached(R"(^-\d+$|^-\d*\.\d+$)").match(subject).has_value();
}

// Python's int() of a text, held to the range of 64 bits; none when int() refuses it.
std::optional<std::int64_t> python_int(std::string_view text) {
  std::string_view word = base::text::strip(text);
  bool is_negative = false;
  if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
    is_negative = word[0] == '-';
    word.remove_prefix(1);
  }
  if (word.empty()) return std::nullopt;
  // One more than the highest int64, so this single limit serves both signs: the magnitude stops
  // here and the sign decides which end of the range it becomes.
  constexpr std::uint64_t LIMIT = std::uint64_t{1} << 63;  // the magnitude of the lowest int64
  std::uint64_t magnitude = 0;
  bool after_digit = false;  // an underscore stands only between two digits
  bool after_underscore = false;
  for (std::size_t at = 0; at < word.size();) {
    const base::text::CodePoint c = base::text::code_point_at(word, at);
    at += c.size_bytes;
    if (c.value == U'_') {
      // Refuses "_1" and "1__0"; "1_000" passes.
      if (!after_digit) return std::nullopt;
      after_digit = false;
      after_underscore = true;
      continue;
    }
    const int digit = base::text::decimal_value(c.value);
    if (digit < 0) return std::nullopt;
    // The test comes before the multiplication, so nothing overflows. Once at LIMIT the magnitude
    // stays there, but the loop goes on, so that a bad character after a very long number is still
    // refused.
    magnitude = magnitude > (LIMIT - static_cast<std::uint64_t>(digit)) / 10
                    ? LIMIT
                    : magnitude * 10 + static_cast<std::uint64_t>(digit);
    after_digit = true;
    after_underscore = false;
  }
  // An underscore at the end, as in "1_", has no digit after it.
  if (after_underscore) return std::nullopt;
  // The lowest int64 is named outright because its magnitude, 2^63, does not fit an int64 that
  // could then be negated.
  if (is_negative)
    return magnitude == LIMIT ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  return magnitude >= LIMIT ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(magnitude);
}

// The lengths of the groups of `pattern` matched at the start of `subject`; none without a match.
std::optional<std::vector<std::size_t>> match_groups(const std::string& pattern, const std::string& subject) {
  // The subject holds one mark per word, so the length of a group is a number of words:
  // "(-*A-*)(-*A?-*)" on "AA" gives 1 and 1.
  const regex::Subject text(subject);
  const std::optional<regex::Match> match = cached(pattern).match(text);
  if (!match) return std::nullopt;
  std::vector<std::size_t> lengths;
  for (std::size_t group = 1; group <= match->group_count(); ++group) {
    lengths.push_back(static_cast<std::size_t>(match->end(group) - match->start(group)));
  }
  return lengths;
}

// ---- textwrap, as argparse's help uses it ----

// textwrap.TextWrapper.wordsep_re: runs of blanks, words, and a cut after the hyphen of a
// hyphenated word.
constexpr const char* WORD_SEPARATOR =
    R"(([\t\n\x0b\x0c\r ]+|(?<=[\w!"'&.,?])-{2,}(?=\w)|[^\t\n\x0b\x0c\r ]+?(?:-(?:(?<=[^\d\W]{2}-)|)"
    R"((?<=[^\d\W]-[^\d\W]-))(?=[^\d\W]-?[^\d\W])|(?=[\t\n\x0b\x0c\r ]|\Z)|(?<=[\w!"'&.,?])(?=-{2,}\w))))";

// True for an empty chunk as well, but wrap() drops empty pieces before they get here.
bool is_blank(const std::u32string& chunk) {
  return std::all_of(chunk.begin(), chunk.end(), [](char32_t c) { return base::text::is_space(c); });
}

// textwrap.wrap(text, width) with its defaults, after argparse has made every run of ASCII
// white space one blank and stripped the ends.
std::vector<std::string> wrap(std::string_view help, std::size_t width) {
  // Line breaks in the source text have no effect on the layout, since they become single blanks
  // here.
  const std::string text(base::text::strip(cached(R"([\t\n\x0b\x0c\r ]+)").sub(" ", regex::Subject(help))));
  std::vector<std::u32string> chunks;
  const regex::Subject subject(text);
  // The whole pattern is one capturing group, so split() returns the separators too, and those are
  // the words and blanks wanted. The empty pieces between them are dropped.
  for (const std::optional<std::string_view>& piece : cached(WORD_SEPARATOR).split(subject)) {
    if (piece && !piece->empty()) chunks.push_back(base::text::decode_code_points(*piece, base::text::Errors::replace));
  }
  // Reversed so that the next chunk can be taken cheaply from the back.
  std::reverse(chunks.begin(), chunks.end());
  std::vector<std::string> lines;
  while (!chunks.empty()) {
    std::vector<std::u32string> line;
    std::size_t line_length = 0;
    // A blank that would open a later line is dropped; the first line cannot start with one,
    // because the text was stripped.
    if (is_blank(chunks.back()) && !lines.empty()) chunks.pop_back();
    // Takes chunks while they fit. Widths are counted in code points, which is why the chunks are
    // UTF-32.
    while (!chunks.empty() && line_length + chunks.back().size() <= width) {
      line_length += chunks.back().size();
      line.push_back(std::move(chunks.back()));
      chunks.pop_back();
    }
    // Only a chunk wider than a full line is cut, and its rest stays in `chunks` for the next
    // round. A shorter one that merely does not fit here waits whole for the next line.
    if (!chunks.empty() && chunks.back().size() > width) {
      // A word longer than a line is cut where the line ends, after a hyphen when one is there.
      const std::size_t space_left = width < 1 ? 1 : width - line_length;
      std::u32string& chunk = chunks.back();
      std::size_t end = space_left;
      if (chunk.size() > space_left) {
        const std::size_t hyphen = chunk.rfind(U'-', space_left - 1);
        if (hyphen != std::u32string::npos && hyphen > 0 &&
            std::any_of(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(hyphen),
                        [](char32_t c) { return c != U'-'; })) {
          end = hyphen + 1;
        }
      }
      line.push_back(chunk.substr(0, end));
      chunk.erase(0, end);
    }
    // The blank before a break would otherwise end the line.
    if (!line.empty() && is_blank(line.back())) line.pop_back();
    if (!line.empty()) {
      std::u32string joined_line;
      for (const std::u32string& part : line) joined_line += part;
      lines.push_back(base::text::encode_utf8(joined_line));
    }
  }
  return lines;
}

// ---- One parser level ----

std::string upper(std::string text) {
  // Changes ASCII letters only, so the bytes of longer UTF-8 sequences are untouched.
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// One parser with the program name its texts show. It refers to the Parser and does not copy it,
// so the Parser must outlive the Level. parse_known() changes nothing in the Level; what it reads
// goes into the caller's Values.
class Level {
 public:
  // The order of the actions is the order in help and in matching: the help option, the options,
  // the positionals, then the sub-command. The sub-command must be last because its pattern takes
  // the words that remain.
  Level(const Parser& parser, std::string prog) : m_parser(parser), m_prog(std::move(prog)) {
    Action help;
    help.option_strings = {"-h", "--help"};
    help.key = help.dest = "help";
    help.help = "show this help message and exit";
    help.is_help = true;
    help.nargs = Nargs::zero;
    m_actions.push_back(std::move(help));
    for (const Option& option : parser.options) {
      Action action;
      // The short name goes first because the usage line shows only the first option string;
      // without a short name it shows the long one.
      if (!option.short_name.empty()) action.option_strings.push_back(option.short_name);
      action.option_strings.push_back(option.name);
      action.key = option.name;
      // argparse's dest: the first long option string, else the first one, without its dashes.
      std::string dest = option.name.substr(option.name.find_first_not_of('-'));
      std::replace(dest.begin(), dest.end(), '-', '_');
      action.dest = dest;
      action.metavar = option.metavar;
      action.choices = option.choices;
      action.help = option.help;
      action.is_hidden = option.shown == Shown::hidden;
      action.nargs = option.takes == Takes::nothing ? Nargs::zero : Nargs::one;
      action.type = option.type;
      action.is_required = option.need == Need::required;
      m_actions.push_back(std::move(action));
    }
    for (const Positional& positional : parser.positionals) {
      Action action;
      action.key = action.dest = positional.name;
      action.choices = positional.choices;
      action.help = positional.help;
      action.nargs = positional.count == Count::one ? Nargs::one : Nargs::optional;
      action.type = positional.type;
      action.is_required = positional.count == Count::one;
      // An empty default counts as none, so the value is then absent from Values instead of being
      // an empty text.
      if (positional.count == Count::optional && !positional.default_value.empty()) {
        action.default_value = positional.default_value;
      }
      m_actions.push_back(std::move(action));
    }
    if (!parser.commands.empty()) {
      Action action;
      action.key = action.dest = parser.command_name;
      // Commands without help text are included, so they are accepted when typed and appear among
      // the choices although help() gives them no line.
      for (const Command& command : parser.commands) action.choices.push_back(command.word);
      action.nargs = Nargs::parser;
      action.is_required = parser.command_need == Need::required;
      action.parser = &parser;
      m_actions.push_back(std::move(action));
    }
    // Pointers to the actions are taken only now that the list is complete, since an earlier
    // push_back() could have moved them.
    for (const Action& action : m_actions) {
      for (const std::string& option_string : action.option_strings) {
        m_option_strings.emplace_back(option_string, &action);
        // With an option such as "-1" defined, a word like "-5" can no longer be assumed to be an
        // argument; parse_optional() reads this flag.
        if (looks_like_negative_number(option_string)) m_has_negative_number_optionals = true;
      }
    }
  }
  // A copy would hold option strings that point into the actions of the other Level.
  Level(const Level&) = delete;
  Level& operator=(const Level&) = delete;

  // argparse's parse_known_args: the values into `values`, the words no action took back.
  std::vector<std::string> parse_known(const std::vector<std::string>& words, Values& values) const {
    // Defaults go in before reading, so that words overwrite them. The has() test matters in a
    // sub-command, which shares Values with its parent: its default does not replace a value
    // already there.
    for (const Action& action : m_actions) {
      if (action.default_value && !values.has(action.key)) values.set(action.key, *action.default_value);
    }
    std::vector<std::string> unrecognized;
    std::vector<std::string> extras;
    try {
      extras = read(words, values, unrecognized);
    } catch (const ArgumentError& e) {
      // Faults about one action get the action's name here, in the Level whose prog and usage the
      // message must show.
      error("argument " + name_of(*e.action) + ": " + e.message);
    }
    // This level's own leftovers come first, then those its sub-command returned.
    extras.insert(extras.end(), unrecognized.begin(), unrecognized.end());
    return extras;
  }

  [[noreturn]] void error(const std::string& message) const {
    throw Stopped{Stop::refusal, usage() + "\n" + m_prog + ": error: " + message};
  }

  std::string usage() const { return format_usage("usage: ", optionals(), positionals()); }

  std::string help() const {
    // A first pass finds the widest entry so that the help texts line up. With "-h, --help" as the
    // longest, 10 + 2 gives 12 and the help starts at column 14; a wide entry moves it no further
    // than 24.
    std::size_t max_length = 0;
    for (const Action* action : visible()) {
      std::size_t longest = length(invocation(*action));
      for (const Command& command : commands_listed(*action)) longest = std::max(longest, length(command.word));
      max_length = std::max(max_length, longest + INDENT);
    }
    const std::size_t help_position = std::min(max_length + 2, MAX_HELP_POSITION);
    std::string text = usage() + "\n\n";
    if (!m_parser.description.empty()) text += base::text::join(wrap(m_parser.description, WIDTH), "\n") + "\n\n";
    // Builds the items first and adds the heading only when there are some, so an empty section
    // leaves no trace.
    const auto section = [&](std::string_view heading, const std::vector<const Action*>& actions) {
      std::string items;
      for (const Action* action : actions) {
        if (!action->is_hidden) items += format_action(invocation(*action), action->help, INDENT, help_position);
        for (const Command& command : commands_listed(*action)) {
          items += format_action(command.word, command.help, INDENT * 2, help_position);
        }
      }
      if (!items.empty()) text += "\n" + std::string(heading) + ":\n" + items + "\n";
    };
    section("positional arguments", positionals());
    section("options", optionals());
    // argparse: runs of three or more line feeds become two, and the ends lose theirs.
    text = cached("\n\n\n+").sub("\n\n", regex::Subject(text));
    return std::string(base::text::strip(text, "\n"));
  }

 private:
  std::vector<const Action*> optionals() const {
    std::vector<const Action*> out;
    for (const Action& action : m_actions) {
      if (!action.option_strings.empty()) out.push_back(&action);
    }
    return out;
  }
  std::vector<const Action*> positionals() const {
    std::vector<const Action*> out;
    for (const Action& action : m_actions) {
      if (action.option_strings.empty()) out.push_back(&action);
    }
    return out;
  }
  std::vector<const Action*> visible() const {
    std::vector<const Action*> out;
    for (const Action& action : m_actions) {
      if (!action.is_hidden) out.push_back(&action);
    }
    return out;
  }
  // The sub-commands that have a line of help under the action that reads them.
  static std::vector<Command> commands_listed(const Action& action) {
    // A parser action alone has sub-commands; other actions give an empty list.
    std::vector<Command> out;
    if (action.parser == nullptr) return out;
    for (const Command& command : action.parser->commands) {
      if (!command.help.empty()) out.push_back(command);
    }
    return out;
  }

  // ---- Texts ----

  static std::string metavar_of(const Action& action) {
    // A given metavar wins, then the choices, then the dest, in upper case for an option:
    // "dry_run" shows as DRY_RUN.
    if (!action.metavar.empty()) return action.metavar;
    if (!action.choices.empty()) return "{" + base::text::join(action.choices, ",") + "}";
    return action.option_strings.empty() ? action.dest : upper(action.dest);
  }

  static std::string format_args(const Action& action) {
    const std::string metavar = metavar_of(action);
    switch (action.nargs) {
      case Nargs::optional: return "[" + metavar + "]";
      case Nargs::parser: return metavar + " ...";
      default: return metavar;
    }
  }

  // The action's name in messages: its option strings, else its metavar or dest.
  static std::string name_of(const Action& action) {
    // Joins the names with a slash, so a message reads "argument -c/--cwd: ...".
    if (!action.option_strings.empty()) return base::text::join(action.option_strings, "/");
    if (!action.metavar.empty()) return action.metavar;
    return action.dest;
  }

  // "-h, --help", "--cwd CWD", "{a,b}": how the help lists the action.
  static std::string invocation(const Action& action) {
    if (action.option_strings.empty()) return metavar_of(action);
    std::vector<std::string> parts;
    for (const std::string& option_string : action.option_strings) {
      // A flag stands alone, while an option with a value repeats its metavar after each name: "-c
      // CWD, --cwd CWD".
      parts.push_back(action.nargs == Nargs::zero ? option_string : option_string + " " + format_args(action));
    }
    return base::text::join(parts, ", ");
  }

  static std::string format_action(const std::string& invocation, const std::string& help, std::size_t indent,
                                   std::size_t help_position) {
    const std::size_t help_width = std::max<std::size_t>(WIDTH - help_position, 11);
    // The room for the name, less two blanks before the help: column 14 and indent 2 leave 10,
    // just enough for "-h, --help". The help option is always listed, so help_position is at least
    // 14 and the subtraction cannot wrap, even at the deeper indent of sub-commands.
    const std::size_t action_width = help_position - indent - 2;
    std::string text(indent, ' ');
    std::size_t first_indent = 0;
    if (help.empty()) {
      return text + invocation + "\n";
    }
    if (length(invocation) <= action_width) {
      text += invocation + std::string(action_width - length(invocation), ' ') + "  ";
    } else {
      // The name is too long for its column, so the help starts on the next line, indented in
      // full.
      text += invocation + "\n";
      first_indent = help_position;
    }
    const std::vector<std::string> lines = wrap(help, help_width);
    // Help made only of white space wraps to no lines; the entry then still needs exactly one line
    // feed.
    if (lines.empty()) return text.ends_with('\n') ? text : text + "\n";
    text += std::string(first_indent, ' ') + lines[0] + "\n";
    for (std::size_t i = 1; i < lines.size(); ++i) text += std::string(help_position, ' ') + lines[i] + "\n";
    return text;
  }

  // Joins the visible actions as the usage shows them. Required options stand bare and the others
  // in brackets, as in "[-h] --cwd CWD {a,b} ...".
  static std::string format_actions_usage(const std::vector<const Action*>& actions) {
    std::vector<std::string> parts;
    for (const Action* action : actions) {
      if (action->is_hidden) continue;
      if (action->option_strings.empty()) {
        parts.push_back(format_args(*action));
        continue;
      }
      std::string part = action->option_strings[0];
      if (action->nargs != Nargs::zero) part += " " + format_args(*action);
      parts.push_back(action->is_required ? part : "[" + part + "]");
    }
    std::string text = base::text::join(parts, " ");
    // argparse's clean-up after the groups of mutually exclusive options: no blank inside a
    // bracket's edge, no empty brackets.
    text = cached(R"(([\[(]) )").sub(R"(\1)", regex::Subject(text));
    text = cached(R"( ([\])]))").sub(R"(\1)", regex::Subject(text));
    text = cached(R"([\[(] *[\])])").sub("", regex::Subject(text));
    return std::string(base::text::strip(text));
  }

  // argparse's _format_usage: the line, or the lines wrapped at the width when it is longer.
  std::string format_usage(const std::string& prefix, const std::vector<const Action*>& optionals,
                           const std::vector<const Action*>& positionals) const {
    // Options come before positionals here, the reverse of the order of the sections in help().
    std::vector<const Action*> all = optionals;
    all.insert(all.end(), positionals.begin(), positionals.end());
    const std::string action_usage = format_actions_usage(all);
    const std::string usage = action_usage.empty() ? m_prog : m_prog + " " + action_usage;
    if (length(prefix) + length(usage) <= WIDTH) return prefix + usage;
    const auto parts_of = [](const std::string& text) {
      std::vector<std::string> parts;
      const regex::Subject subject(text);
      // A bracketed group such as "[--cwd CWD]" stays one part, so no line breaks inside it. A
      // required option has no brackets and becomes two parts, its name and its metavar.
      for (const auto& found : cached(R"(\(.*?\)+(?=\s|$)|\[.*?\]+(?=\s|$)|\S+)").findall(subject)) {
        parts.emplace_back(found.at(0));
      }
      return parts;
    };
    const std::vector<std::string> opt_parts = parts_of(format_actions_usage(optionals));
    const std::vector<std::string> pos_parts = parts_of(format_actions_usage(positionals));
    const auto lines_of = [](const std::vector<std::string>& parts, const std::string& indent,
                             const std::optional<std::string>& first_prefix) {
      std::vector<std::string> lines;
      std::vector<std::string> line;
      // Starts one short because each part is counted with a blank before it, which the first part
      // lacks: after "usage: " a prog of 4 gives 6 + 1 + 4 = 11. With an empty prefix the unsigned
      // value wraps round and the 1 added below brings it back to 0.
      std::size_t line_length = (first_prefix ? length(*first_prefix) : length(indent)) - 1;
      for (const std::string& part : parts) {
        // The test for an empty line lets a part wider than the line stand alone, instead of
        // writing an empty line before it.
        if (line_length + 1 + length(part) > WIDTH && !line.empty()) {
          lines.push_back(indent + base::text::join(line, " "));
          line.clear();
          line_length = length(indent) - 1;
        }
        line.push_back(part);
        line_length += length(part) + 1;
      }
      if (!line.empty()) lines.push_back(indent + base::text::join(line, " "));
      // The first line loses its indent because the prefix, added on return, stands in that place.
      if (first_prefix && !lines.empty()) lines[0] = lines[0].substr(indent.size());
      return lines;
    };
    std::vector<std::string> lines;
    // True while the prefix and prog take at most 58 columns, three quarters of the width. Later
    // lines are then indented to start under the first word after prog.
    if (4 * (length(prefix) + length(m_prog)) <= 3 * WIDTH) {
      const std::string indent(length(prefix) + length(m_prog) + 1, ' ');
      std::vector<std::string> first = {m_prog};
      if (!opt_parts.empty()) {
        first.insert(first.end(), opt_parts.begin(), opt_parts.end());
        lines = lines_of(first, indent, prefix);
        // Positionals start on a new line after the options, even if they would fit on the last
        // one.
        const std::vector<std::string> more = lines_of(pos_parts, indent, std::nullopt);
        lines.insert(lines.end(), more.begin(), more.end());
      } else if (!pos_parts.empty()) {
        first.insert(first.end(), pos_parts.begin(), pos_parts.end());
        lines = lines_of(first, indent, prefix);
      } else {
        lines = first;
      }
    } else {
      // With a long prog the name gets a line to itself and the rest is indented only by the width
      // of the prefix.
      const std::string indent(length(prefix), ' ');
      std::vector<std::string> parts = opt_parts;
      parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
      lines = lines_of(parts, indent, std::nullopt);
      // Options and positionals share the line if they fit on one; otherwise they are laid out
      // again, each group from a new line.
      if (lines.size() > 1) {
        lines = lines_of(opt_parts, indent, std::nullopt);
        const std::vector<std::string> more = lines_of(pos_parts, indent, std::nullopt);
        lines.insert(lines.end(), more.begin(), more.end());
      }
      lines.insert(lines.begin(), m_prog);
    }
    return prefix + base::text::join(lines, "\n");
  }

  // ---- Reading ----

  const Action* find_option(std::string_view option_string) const {
    for (const auto& [known, action] : m_option_strings) {
      if (known == option_string) return action;
    }
    return nullptr;
  }

  // argparse's _parse_optional: none for a word that is a positional.
  std::optional<OptionTuple> parse_optional(const std::string& word) const {
    // Returning none makes the word an argument, while a tuple with a null action means it looks
    // like an option that this level does not know. The order of the tests decides: the exact
    // name, the name before "=", then shortened names.
    if (word.empty() || word[0] != '-') return std::nullopt;
    // An exact name wins at once, so "--out" is not ambiguous beside "--output".
    if (const Action* action = find_option(word)) return OptionTuple{action, word, std::nullopt};
    // A lone "-" is an ordinary argument.
    if (word.size() == 1) return std::nullopt;
    const std::size_t eq = word.find('=');
    if (eq != std::string::npos) {
      // Splits at the first "=", so "--cwd=a=b" gives the value "a=b".
      if (const Action* action = find_option(std::string_view(word).substr(0, eq))) {
        return OptionTuple{action, word.substr(0, eq), word.substr(eq + 1)};
      }
    }
    std::vector<OptionTuple> found;
    if (word[1] == '-') {
      // A long option may be shortened to any beginning; its value is joined by "=".
      const std::string prefix = word.substr(0, eq);
      const std::optional<std::string> explicit_arg =
          eq == std::string::npos ? std::nullopt : std::optional<std::string>(word.substr(eq + 1));
      for (const auto& [known, action] : m_option_strings) {
        if (std::string_view(known).starts_with(prefix)) found.push_back({action, known, explicit_arg});
      }
    } else {
      // A short option takes the rest of the word as its value ("-cVALUE").
      const std::string short_prefix = word.substr(0, 2);
      for (const auto& [known, action] : m_option_strings) {
        // "-cDIR" matches "-c" with the value "DIR". The other branch finds names with a single
        // dash and several letters that begin with the word.
        if (known == short_prefix) {
          found.push_back({action, known, word.substr(2)});
        } else if (std::string_view(known).starts_with(word)) {
          found.push_back({action, known, std::nullopt});
        }
      }
    }
    // With "--verbose" and "--version" defined, "--ver" fits both and is refused, while "--verb"
    // fits one and is taken.
    if (found.size() > 1) {
      std::vector<std::string> matches;
      for (const OptionTuple& tuple : found) matches.push_back(tuple.option_string);
      error("ambiguous option: " + word + " could match " + base::text::join(matches, ", "));
    }
    if (found.size() == 1) return found[0];
    // "-5" is an argument unless some option itself looks like a negative number.
    if (looks_like_negative_number(word) && !m_has_negative_number_optionals) return std::nullopt;
    // A word with a blank in it that matched no option is taken as text, not as an unknown option.
    if (word.find(' ') != std::string::npos) return std::nullopt;
    return OptionTuple{nullptr, word, std::nullopt};
  }

  // The pattern over the marks O, A and - that the action takes, in one group so its length can be
  // read. Positionals let "--" stand around their word; options do not. A sub-command needs one A
  // and then takes whatever follows, options included, for its own Level to read.
  static std::string nargs_pattern(const Action& action) {
    const bool is_optional = !action.option_strings.empty();
    switch (action.nargs) {
      case Nargs::zero: return "()";
      case Nargs::one: return is_optional ? "(A)" : "(-*A-*)";
      case Nargs::optional: return is_optional ? "(A?)" : "(-*A?-*)";
      case Nargs::parser: return "(-*A[-AO]*)";
    }
    return "()";
  }

  // How many of the words marked by `pattern` the option takes.
  static std::size_t match_argument(const Action& action, const std::string& pattern) {
    // The match starts at the first mark, so an option followed directly by another option fails
    // and gives the message below. A flag's "()" matches anything, with a count of 0.
    const std::optional<std::vector<std::size_t>> counts = match_groups(nargs_pattern(action), pattern);
    if (!counts)
      throw ArgumentError{&action,
                          action.nargs == Nargs::optional ? "expected at most one argument" : "expected one argument"};
    return counts->at(0);
  }

  // How many words each of the first positionals takes: as many positionals as can match.
  static std::vector<std::size_t> match_partial(const std::vector<const Action*>& actions, const std::string& pattern) {
    // Tries all the positionals together and drops them from the end until the rest match. With
    // one required and one optional positional, "AOA" gives 1 and 0: the optional one matches no
    // word and is used up by that.
    for (std::size_t count = actions.size(); count > 0; --count) {
      std::string whole;
      for (std::size_t i = 0; i < count; ++i) whole += nargs_pattern(*actions[i]);
      if (std::optional<std::vector<std::size_t>> counts = match_groups(whole, pattern)) return *counts;
    }
    return {};
  }

  static void check_value(const Action& action, const std::string& value) {
    // No choices means that any value is allowed.
    if (action.choices.empty() ||
        std::find(action.choices.begin(), action.choices.end(), value) != action.choices.end()) {
      return;
    }
    std::vector<std::string> shown;
    for (const std::string& choice : action.choices) shown.push_back(base::py_repr(choice));
    throw ArgumentError{
        &action, "invalid choice: " + base::py_repr(value) + " (choose from " + base::text::join(shown, ", ") + ")"};
  }

  static void check_type(const Action& action, const std::string& value) {
    // Only checks the text; Values keeps it as typed and whole_number() converts it when asked.
    if (action.type == Type::whole_number && !python_int(value)) {
      throw ArgumentError{&action, "invalid int value: " + base::py_repr(value)};
    }
  }

  void take_action(const Action& action, std::vector<std::string> args, std::set<const Action*>& seen, Values& values,
                   std::vector<std::string>& unrecognized) const {
    // An optional positional that got no word counts as seen too, so read() does not look at its
    // default again.
    seen.insert(&action);
    if (action.nargs != Nargs::parser) {
      // The "--" counted by a positional's pattern is not a value, so the first one is dropped; a
      // second stays as text. For a sub-command it is left in, since that Level must see it to
      // stop reading options.
      const auto dashes = std::find(args.begin(), args.end(), "--");
      if (dashes != args.end()) args.erase(dashes);
    }
    std::optional<std::string> value;
    if (args.empty() && action.nargs == Nargs::optional) {
      // The default goes through the same checks as a typed value.
      value = action.default_value;
      if (value) {
        check_type(action, *value);
        check_value(action, *value);
      }
    } else if (args.size() == 1 && (action.nargs == Nargs::one || action.nargs == Nargs::optional)) {
      value = args[0];
      check_type(action, *value);
      check_value(action, *value);
    } else if (action.nargs == Nargs::parser) {
      // Throws for an unknown word, which guarantees that the search among the commands below
      // finds one.
      check_value(action, args.at(0));
    }
    // Thrown before read() looks for missing arguments, so asking for help works without the
    // required ones.
    if (action.is_help) throw Stopped{Stop::help, help()};
    if (action.nargs == Nargs::zero) {
      // A flag has no text of its own; being present under its key is what has() reports.
      values.set(action.key, "");
    } else if (action.nargs == Nargs::parser) {
      // The sub-command reads the words after its own; what it leaves, the top refuses.
      const auto command = std::find_if(action.parser->commands.begin(), action.parser->commands.end(),
                                        [&](const Command& c) { return c.word == args[0]; });
      values.set_command(args[0]);
      // argparse names a sub-command by the parent's usage up to it: its prog and positionals.
      const std::string before(base::text::strip(format_usage("", {}, positionals_before_commands())));
      // The sub-command's texts name the words that lead to it: prog "tool" with a positional
      // "file" gives "tool file add" for the command "add".
      const Level sub(command->parser, before + " " + args[0]);
      const std::vector<std::string> left = sub.parse_known({args.begin() + 1, args.end()}, values);
      // Words the sub-command could not use are handed up and not refused here, so the message
      // comes from the top Level with the top usage.
      unrecognized.insert(unrecognized.end(), left.begin(), left.end());
    } else if (value) {
      values.set(action.key, *value);
    }
  }

  std::vector<const Action*> positionals_before_commands() const {
    std::vector<const Action*> out;
    for (const Action* action : positionals()) {
      if (action->nargs != Nargs::parser) out.push_back(action);
    }
    return out;
  }

  // argparse's _parse_known_args.
  std::vector<std::string> read(const std::vector<std::string>& words, Values& values,
                                std::vector<std::string>& unrecognized) const {
    // One mark per word: O an option, A an argument, - the "--" after which all are arguments.
    std::map<std::size_t, OptionTuple> options_at;
    // The words a --cwd x -- -b give "AOA-A". Positions in this text equal positions in `words`,
    // and the functions below rely on that.
    std::string pattern;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (words[i] == "--") {
        pattern += '-';
        // What follows "--" is never looked at as an option, whatever it starts with.
        pattern.append(words.size() - i - 1, 'A');
        break;
      }
      // Goes over all the words before any is acted on, so an ambiguous option is refused before
      // any value is stored. Words meant for a sub-command are marked by this level's options too.
      std::optional<OptionTuple> tuple = parse_optional(words[i]);
      if (!tuple) {
        pattern += 'A';
      } else {
        options_at.emplace(i, std::move(*tuple));
        pattern += 'O';
      }
    }

    std::set<const Action*> seen;
    std::vector<std::string> extras;
    std::vector<const Action*> positionals_left = positionals();

    // Reads the option at `start` with its value, or several short flags in one word, and returns
    // the index of the first word it did not use.
    const auto consume_optional = [&](std::size_t start) -> std::size_t {
      const OptionTuple& tuple = options_at.at(start);
      const Action* action = tuple.action;
      std::string option_string = tuple.option_string;
      std::optional<std::string> explicit_arg = tuple.explicit_arg;
      // Actions are gathered first and run after the loop, so an unknown letter in "-xyz" is
      // refused before -x takes effect.
      std::vector<std::pair<const Action*, std::vector<std::string>>> taken;
      std::size_t stop = start + 1;
      while (true) {
        if (action == nullptr) {
          // An unknown option is kept as typed, with any joined value, and whatever follows is
          // read as usual.
          extras.push_back(words[start]);
          return start + 1;
        }
        if (explicit_arg) {
          // A joined value counts as one argument: 0 means that the action takes none, 1 that it
          // takes this one.
          const std::size_t count = match_argument(*action, "A");
          if (count == 0 && option_string[1] != '-' && !explicit_arg->empty()) {
            // Short flags run together: "-xy" is -x then -y.
            taken.emplace_back(action, std::vector<std::string>{});
            // "-xyz" reads as -x with "yz" left, then -y with "z", then -z with nothing. If a
            // letter on the way takes a value, the rest is that value: "-xcDIR" is -x and then -c
            // with "DIR".
            option_string = std::string("-") + (*explicit_arg)[0];
            const Action* next = find_option(option_string);
            if (next == nullptr)
              throw ArgumentError{action, "ignored explicit argument " + base::py_repr(*explicit_arg)};
            action = next;
            explicit_arg =
                explicit_arg->size() > 1 ? std::optional<std::string>(explicit_arg->substr(1)) : std::nullopt;
          } else if (count == 1) {
            stop = start + 1;
            taken.emplace_back(action, std::vector<std::string>{*explicit_arg});
            break;
          } else {
            // Reached by a long flag with a value, such as "--flag=x", and by a short flag with an
            // empty one.
            throw ArgumentError{action, "ignored explicit argument " + base::py_repr(*explicit_arg)};
          }
        } else {
          // Without a joined value the marks after the option decide how many of the next words
          // belong to it.
          const std::size_t first = start + 1;
          const std::size_t count = match_argument(*action, pattern.substr(first));
          stop = first + count;
          taken.emplace_back(action, std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(first),
                                                              words.begin() + static_cast<std::ptrdiff_t>(stop)));
          break;
        }
      }
      for (auto& [taken_action, args] : taken) take_action(*taken_action, std::move(args), seen, values, unrecognized);
      return stop;
    };

    // Gives the words from `start` to as many of the remaining positionals as match, and returns
    // the index after the last word used. An unchanged index means that no word was taken, though
    // an optional positional may still have been used up.
    const auto consume_positionals = [&](std::size_t start) -> std::size_t {
      const std::vector<std::size_t> counts = match_partial(positionals_left, pattern.substr(start));
      for (std::size_t i = 0; i < counts.size(); ++i) {
        std::vector<std::string> args(words.begin() + static_cast<std::ptrdiff_t>(start),
                                      words.begin() + static_cast<std::ptrdiff_t>(start + counts[i]));
        start += counts[i];
        take_action(*positionals_left[i], std::move(args), seen, values, unrecognized);
      }
      // Removed only after the loop, which indexes this list, so that the next call starts with
      // the first positional not yet matched.
      positionals_left.erase(positionals_left.begin(),
                             positionals_left.begin() + static_cast<std::ptrdiff_t>(counts.size()));
      return start;
    };

    std::size_t start = 0;
    // With no options this is -1, and the signed comparison skips the loop.
    const std::ptrdiff_t last_option =
        options_at.empty() ? -1 : static_cast<std::ptrdiff_t>(options_at.rbegin()->first);
    while (static_cast<std::ptrdiff_t>(start) <= last_option) {
      // An entry always exists here because `start` is not beyond the last option.
      const std::size_t next_option = options_at.lower_bound(start)->first;
      if (start != next_option) {
        const std::size_t end = consume_positionals(start);
        // Starts the loop over because a sub-command may have taken the later options as well,
        // leaving `start` past the last one.
        if (end > start) {
          start = end;
          continue;
        }
        start = end;
      }
      // No positional wanted the words before the next option, so they are left over.
      if (options_at.find(start) == options_at.end()) {
        extras.insert(extras.end(), words.begin() + static_cast<std::ptrdiff_t>(start),
                      words.begin() + static_cast<std::ptrdiff_t>(next_option));
        start = next_option;
      }
      start = consume_optional(start);
    }
    // Runs even when no words remain, which is how an optional positional at the end receives its
    // default.
    const std::size_t stop = consume_positionals(start);
    extras.insert(extras.end(), words.begin() + static_cast<std::ptrdiff_t>(std::min(stop, words.size())), words.end());

    std::vector<std::string> required;
    // Done after the reading, so faults found by a sub-command are reported before an argument
    // missing at this level.
    for (const Action& action : m_actions) {
      if (seen.count(&action) != 0) continue;
      if (action.is_required) {
        required.push_back(name_of(action));
      } else if (action.default_value) {
        // parse_known() stored this default without a check, and no take_action() has looked at it
        // since.
        check_type(action, *action.default_value);
      }
    }
    if (!required.empty()) error("the following arguments are required: " + base::text::join(required, ", "));
    return extras;
  }

  const Parser& m_parser;
  std::string m_prog;
  // Must not change after the constructor: the option strings, the positionals and `seen` hold
  // pointers to its elements.
  std::vector<Action> m_actions;
  std::vector<std::pair<std::string, const Action*>> m_option_strings;  // in argparse's order
  bool m_has_negative_number_optionals = false;
};

}  // namespace

bool Values::has(std::string_view name) const { return m_values.find(name) != m_values.end(); }

// Null when the name has no value. The pointer leads into this Values and must not be used after
// it is gone.
const std::string* Values::value(std::string_view name) const {
  const auto found = m_values.find(name);
  return found == m_values.end() ? nullptr : &found->second;
}

// Gives `absent` for a missing name and also for text that is no whole number. Numbers beyond 64
// bits come back as the nearest end of the range.
std::int64_t Values::whole_number(std::string_view name, std::int64_t absent) const {
  const std::string* text = value(name);
  if (text == nullptr) return absent;
  return python_int(*text).value_or(absent);
}

Reading parse(const Parser& parser, const std::vector<std::string>& words) {
  Reading reading;
  try {
    const Level top(parser, parser.prog);
    const std::vector<std::string> extras = top.parse_known(words, reading.values);
    // Only the top Level refuses leftovers, after everything has been read; the other faults are
    // therefore reported first.
    if (!extras.empty()) top.error("unrecognized arguments: " + base::text::join(extras, " "));
  } catch (const Stopped& stopped) {
    reading.stop = stopped.stop;
    reading.text = stopped.text;
    // Drops what was stored before the stop, so a caller cannot mistake a half-read line for a
    // complete one.
    reading.values = Values();
  }
  return reading;
}

// Lets a caller refuse for a reason of its own in the same form as a reading error: the usage,
// then prog and the message. The text is taken from the exception that error() throws.
std::string refusal(const Parser& parser, std::string_view message) {
  try {
    Level(parser, parser.prog).error(std::string(message));
  } catch (const Stopped& stopped) {
    return stopped.text;
  }
  // error() always throws, so control does not get here.
  return {};
}

}  // namespace base::options
