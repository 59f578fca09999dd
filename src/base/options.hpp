// base/options.hpp
//
// The option parser of every command, written once. The program's commands were first read by
// Python 3.11's argparse, and people and scripts rely on what it accepted and said, so this
// reads words the way argparse does: long options shortened to any unique beginning (and
// "ambiguous option" when a beginning fits several), "--opt=value", short options with their
// value joined ("-cVALUE"), "--" ending the options, a word such as "-5" or "-.5" taken as a
// value while no option of the parser looks like a negative number, sub-commands with their own
// options. It makes argparse's usage, help and error texts byte for byte, laid out for 80
// columns as argparse does when no terminal is there.
// It prints nothing and ends nothing: a help or a refusal comes back as text, and the caller
// prints it (the help on standard output, ending with 0; the refusal on standard error, ending
// with 2).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base::options {

enum class Takes { nothing, one_value };  // a flag (argparse's store_true) or one value
enum class Shown { listed, hidden };      // hidden: left out of usage and help (argparse.SUPPRESS)
enum class Type { text, whole_number };   // a value as it stands, or one that Python's int() reads
enum class Count { one, optional };       // a positional that must be there, or one that may (nargs "?")
enum class Need { optional, required };   // whether a sub-command must be named

struct Option {
  std::string name;             // "--cwd"; a short "-c" for an option that has no long name
  std::string short_name = {};  // "-c" beside a long name, or empty
  Takes takes = Takes::nothing;
  std::vector<std::string> choices = {};  // empty: any value
  std::string help = {};                  // empty: the option is listed without a line of help
  std::string metavar = {};               // empty: the long name's letters upper-cased, "--token-stdin" TOKEN_STDIN
  Shown shown = Shown::listed;
  Type type = Type::text;
  // required: argparse's required=True, shown without brackets in the usage and refused as
  // "the following arguments are required" when missing.
  Need need = Need::optional;
};

struct Positional {
  std::string name;
  Count count = Count::one;
  std::vector<std::string> choices = {};
  std::string default_value = {};  // what an absent Count::optional positional gives
  std::string help = {};
  Type type = Type::text;
};

struct Command;

// One parser: a command's words. -h/--help comes first by itself and is not in `options`.
struct Parser {
  std::string prog;  // "talvonix update"; a sub-command's parser leaves it empty (see Command)
  std::string description = {};
  std::vector<Option> options = {};
  std::vector<Positional> positionals = {};
  // Sub-commands, read after the positionals: the chosen word is named `command_name` in
  // messages ("argument command: invalid choice: ...").
  std::string command_name = {};
  Need command_need = Need::optional;
  std::vector<Command> commands;  // no initializer: Command is not complete yet here
};

struct Command {
  std::string word;
  std::string help = {};  // its line under the parent's "positional arguments"; empty: no line
  Parser parser;          // its prog is the parent's prog, a blank and `word`
};

// What the words gave. Options are named by Option::name ("--cwd"), positionals by theirs.
class Values {
 public:
  // Whether a flag or an option with a value was given, or a positional was read.
  bool has(std::string_view name) const;
  // The last value given for an option, a positional's value (an absent optional positional's
  // default), or none.
  const std::string* value(std::string_view name) const;
  // A Type::whole_number value as Python's int() reads it (blanks around, a sign, digits of any
  // script, single underscores between them), held to the range of 64 bits; `absent` when the
  // name got no value.
  std::int64_t whole_number(std::string_view name, std::int64_t absent) const;
  // The sub-command word chosen, empty when none was.
  const std::string& command() const { return m_command; }

  void set(const std::string& name, std::string value) { m_values[name] = std::move(value); }
  void set_command(std::string word) { m_command = std::move(word); }

 private:
  std::map<std::string, std::string, std::less<>> m_values;  // a flag holds ""
  std::string m_command;
};

enum class Stop { none, help, refusal };

struct Reading {
  Stop stop = Stop::none;
  // Stop::help: the help, for standard output. Stop::refusal: "usage: ...\nPROG: error: ...",
  // for standard error. Either without its last line feed.
  std::string text;
  Values values;  // meaningful with Stop::none only
};

// Reads `words` (the command's words, its own word left out) with `parser`.
Reading parse(const Parser& parser, const std::vector<std::string>& words);

// argparse's parser.error: "usage: ...\nPROG: error: MESSAGE", without its last line feed, for
// a refusal that only the command can see once the words were read.
std::string refusal(const Parser& parser, std::string_view message);

}  // namespace base::options
