/*
 * Holds the command-line parser to Python's argparse, word for word, including refusals and help
 * texts. parsers() supplies a fixed set of named parsers, and outcome() runs one on a word list
 * and flattens its Reading into a single text. That text is compared with the stored answers in
 * CASES, and, when python3 is there, with live answers from the oracle script for many generated
 * word lists. Both sides find a parser by its name, so the two sets must stay alike. One test
 * departs from Python on purpose: whole numbers are held to 64 bits.
 */
#include "base/options.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/python.hpp"

namespace base::options {
namespace {

// The parsers of tests/base/data/options_oracle.py, which makes the same ones with argparse:
// the shapes the program's commands have (sub-commands with and without help lines, an
// optional positional with choices, whole numbers, a description, hidden options, short
// options run together, an option that looks like a negative number).
struct Named {
  Parser parser;
  // Python's dest of each value shown, and our name of it ("" for the sub-command).
  std::vector<std::pair<std::string, std::string>> shown;
  // outcome() prints these through whole_number() instead of the text as typed; a name left out
  // here would show " 1_0 " where Python shows 10.
  std::vector<std::string> whole_numbers;  // our names of the Type::whole_number values
};

// The map is built on the first call and never changed, so each test reads the same parsers. Its
// keys are the names that CASES, the live word lists and the oracle script use; at() throws for a
// name that is not here. A parser changed here must be changed in the oracle too, or the live
// comparison fails.
const std::map<std::string, Named>& parsers() {
  static const std::map<std::string, Named> all = [] {
    std::map<std::string, Named> out;
    // A sub-command's parser leaves prog empty; its usage still reads "tool where", so the full
    // name comes from the parent's prog and the command word.
    Parser where{
        .prog = "",
        .options = {
            {.name = "--cwd", .takes = Takes::one_value, .help = "the folder to ask about (default: the current one)"},
            {.name = "--json"}}};
    // The sub-command is optional here, so an empty word list reads as plain "values". status has
    // no help line: it stands in {where,status} but gets no row of its own in the help text.
    out["top"] = {Parser{.prog = "tool",
                         .command_name = "command",
                         .commands = {{.word = "where",
                                       .help = "which project a folder belongs to, and where its chats and maps are",
                                       .parser = where},
                                      {.word = "status", .parser = Parser{.prog = ""}}}},
                  {{"command", ""}, {"cwd", "--cwd"}, {"json", "--json"}},
                  {}};
    // --child is hidden from usage and help but still takes part in matching: --c is accepted as
    // its prefix, and --=x lists it among the candidates. It is absent from the shown names, so
    // {"--c"} gives only step=show. step falls back to its default, which is why an empty word
    // list gives "values step=show".
    out["sync"] = {
        Parser{.prog = "tool sync",
               .options = {{.name = "--host", .takes = Takes::one_value},
                           {.name = "--read-stdin"},
                           {.name = "--dry", .help = "only say what would change, and change nothing at all"},
                           {.name = "--level", .takes = Takes::one_value, .choices = {"low", "mid", "high"}},
                           {.name = "--child", .shown = Shown::hidden}},
               .positionals = {{.name = "step",
                                .count = Count::optional,
                                .choices = {"show", "set", "check", "apply", "auto"},
                                .default_value = "show"}}},
        {{"step", "step"}, {"host", "--host"}, {"read_stdin", "--read-stdin"}, {"dry", "--dry"}, {"level", "--level"}},
        {}};
    // Two required positionals, the second a whole number, and an option that takes one: enough to
    // see which refusal comes first when several things are wrong.
    Parser listing{.prog = "",
                   .options = {{.name = "--offset", .takes = Takes::one_value, .type = Type::whole_number}},
                   .positionals = {{.name = "ticket"}, {.name = "group", .type = Type::whole_number}}};
    // Need::required turns the empty word list into a refusal that names command_name, where top
    // accepts it. group and --offset belong to the inner list parser, yet their values are read
    // from the same Reading as the command.
    out["pages"] = {
        Parser{.prog = "tool pages",
               .command_name = "command",
               .command_need = Need::required,
               .commands = {{.word = "refresh", .parser = Parser{.prog = ""}}, {.word = "list", .parser = listing}}},
        {{"command", ""}, {"ticket", "ticket"}, {"group", "group"}, {"offset", "--offset"}},
        {"group", "--offset"}};
    // The hidden --allow-unsigned shares its start with --assistant, so --a is ambiguous while
    // --as and --al are not, and --so finds the hidden --source. The description is worded so that
    // the wrap falls inside "hyphen-joined": the line may break after the hyphen, leaving "joined"
    // to start the next one.
    out["setup"] = {Parser{.prog = "tool setup",
                           .description = "Installs the tool and connects it to both assistants; a well-known, "
                                          "hyphen-joined description wraps at the width.",
                           .options = {{.name = "--source", .takes = Takes::one_value, .shown = Shown::hidden},
                                       {.name = "--assistant",
                                        .takes = Takes::one_value,
                                        .choices = {"claude", "codex"},
                                        .help = "only this assistant (both unless given)"},
                                       {.name = "--allow-unsigned", .shown = Shown::hidden}}},
                    {{"source", "--source"}, {"assistant", "--assistant"}, {"allow_unsigned", "--allow-unsigned"}},
                    {}};
    // Nothing but required positionals, so a refusal must name just those still missing: {"a"}
    // leaves destination, {} leaves both.
    out["copy"] = {Parser{.prog = "tool copy",
                          .positionals = {{.name = "backup", .help = "a completed memory copy"},
                                          {.name = "destination", .help = "a new or empty folder"}}},
                   {{"backup", "backup"}, {"destination", "destination"}},
                   {}};
    // -v has no long name, so the short form is also the name its value is asked by. metavar puts
    // N where the help would otherwise show a name made from the option, as CWD is made from
    // --cwd.
    out["short"] = {Parser{.prog = "tool short",
                           .options = {{.name = "--count",
                                        .short_name = "-c",
                                        .takes = Takes::one_value,
                                        .help = "how many",
                                        .metavar = "N",
                                        .type = Type::whole_number},
                                       {.name = "--json", .short_name = "-j"},
                                       {.name = "-v"}},
                           .positionals = {{.name = "name", .count = Count::optional}}},
                    {{"count", "--count"}, {"json", "--json"}, {"v", "-v"}, {"name", "name"}},
                    {"--count"}};
    // An option that looks like a negative number changes how such words are read: here -5 is an
    // unrecognized option and --at -5 lacks its argument, while in a parser without such an option
    // -5 is an ordinary value. "-x y" holds a space and is still taken as a value. Python's dest
    // is spelled one, as a bare 1 is no identifier.
    out["negative"] = {Parser{.prog = "tool negative",
                              .options = {{.name = "-1"}, {.name = "--at", .takes = Takes::one_value}},
                              .positionals = {{.name = "value", .count = Count::optional}}},
                       {{"one", "-1"}, {"at", "--at"}, {"value", "value"}},
                       {}};
    // Required options stand in the usage without brackets, and a refusal names only those
    // missing: --source s alone leaves --profile.
    out["required"] = {Parser{.prog = "tool required",
                              .options = {{.name = "--profile", .takes = Takes::one_value, .need = Need::required},
                                          {.name = "--source", .takes = Takes::one_value, .need = Need::required},
                                          {.name = "--drain-with", .takes = Takes::one_value}}},
                       {{"profile", "--profile"}, {"source", "--source"}, {"drain_with", "--drain-with"}},
                       {}};
    return out;
  }();
  return all;
}

// One reading in the oracle's terms: "help TEXT", "refusal TEXT" or "values NAME=VALUE ...",
// a whole number shown as Python's str() of it. `text` turns each text (hex for the oracle).
template <class Text>
std::string outcome(const std::string& name, const std::vector<std::string>& words, Text text) {
  const Named& named = parsers().at(name);
  const Reading reading = parse(named.parser, words);
  // Help and refusals end the reading, so no values are shown with them; the text that parse()
  // hands back is the whole message, usage included.
  if (reading.stop == Stop::help) return "help " + text(reading.text);
  if (reading.stop == Stop::refusal) return "refusal " + text(reading.text);
  std::string out = "values";
  // The order is that of shown, not of the words given, so {"-vjc3"} still prints count, json, v.
  // The oracle must print in the same order.
  for (const auto& [dest, ours] : named.shown) {
    if (ours.empty()) {
      // Without a command the name is left out altogether, which is how top answers an empty word
      // list.
      if (!reading.values.command().empty()) out += " " + dest + "=" + text(reading.values.command());
      continue;
    }
    const std::string* value = reading.values.value(ours);
    // nullptr means neither given nor defaulted, and the name is left out. An empty text is
    // different: a flag that was given, or --cwd followed by an empty word, prints as "json=" or
    // "cwd=".
    if (value == nullptr) continue;
    const bool is_number =
        std::find(named.whole_numbers.begin(), named.whole_numbers.end(), ours) != named.whole_numbers.end();
    // Whole numbers are printed from the number as read, so other spellings come out in plain
    // digits: "٣" as 3 and " 1_0 " as 10. The 0 is the fallback argument of whole_number(), though
    // a value is known to be present at this point.
    out += " " + dest + "=" + text(is_number ? std::to_string(reading.values.whole_number(ours, 0)) : *value);
  }
  return out;
}

std::string as_is(const std::string& text) { return text; }
// An empty text would leave nothing between two spaces, so it becomes a dash. The dash cannot be
// mistaken for a word, since the word "-" itself is sent as hex 2d.
std::string hex_or_dash(const std::string& text) { return text.empty() ? "-" : support::to_hex(text); }

// The answers of Python 3.11's argparse, generated once with the oracle: where the program's
// hand-made parsers disagreed (a prefix, "-5" and "-." after an option, "--" before a
// sub-command, "-hx", "--help=x", ambiguity with "=value", whole numbers of other scripts),
// and the help layouts.
struct Case {
  // A key of parsers(), not the name of a program.
  std::string parser;
  std::vector<std::string> words;
  // The whole text outcome() gives with as_is: the kind, then the values or the full message with
  // its line breaks.
  std::string want;
};
// Neighbouring rows often differ by the one detail that decides the answer. An extra word after
// where is refused by the outer parser ("tool: error"), a bad value by the inner one ("tool where:
// error"). Words are taken left to right and the first stop wins: {"-h", "--assistant", "bad"}
// gives help, {"--assistant", "bad", "-h"} a refusal. -5 and -.5 pass as values of --cwd, -. and
// -5. do not. The same word lists also go to a live python3 below, so a row must hold Python's
// answer, not a wished one.
const std::vector<Case> CASES =
    {
        {"top", {"where", "--c", "x"}, "values command=where cwd=x"},
        {"top", {"where", "--cwd=a=b", "--j"}, "values command=where cwd=a=b json="},
        {"top", {"where", "--cwd", "-5"}, "values command=where cwd=-5"},
        {"top", {"where", "--cwd", "-.5"}, "values command=where cwd=-.5"},
        {"top",
         {"where", "--cwd", "-."},
         "refusal usage: tool where [-h] [--cwd CWD] [--json]\ntool where: error: argument --cwd: expected one argument"},
        {"top",
         {"where", "--cwd", "-5."},
         "refusal usage: tool where [-h] [--cwd CWD] [--json]\ntool where: error: argument --cwd: expected one argument"},
        {"top",
         {"where", "--cwd", "--"},
         "refusal usage: tool where [-h] [--cwd CWD] [--json]\ntool where: error: argument --cwd: expected one argument"},
        {"top", {"where", "--cwd", "-x y"}, "values command=where cwd=-x y"},
        {"top", {"where", "--cwd", ""}, "values command=where cwd="},
        {"top",
         {"where", "--json=1"},
         "refusal usage: tool where [-h] [--cwd CWD] [--json]\ntool where: error: argument --json: ignored explicit argument '1'"},
        {"top",
         {"where", "--help=x"},
         "refusal usage: tool where [-h] [--cwd CWD] [--json]\ntool where: error: argument -h/--help: ignored explicit argument 'x'"},
        {"top",
         {"--help=x"},
         "refusal usage: tool [-h] {where,status} ...\ntool: error: argument -h/--help: ignored explicit argument 'x'"},
        {"top",
         {"-hx"},
         "refusal usage: tool [-h] {where,status} ...\ntool: error: argument -h/--help: ignored explicit argument 'x'"},
        {"top",
         {"-h=x"},
         "refusal usage: tool [-h] {where,status} ...\ntool: error: argument -h/--help: ignored explicit argument 'x'"},
        {"top",
         {"where", "-h"},
         "help usage: tool where [-h] [--cwd CWD] [--json]\n\noptions:\n  -h, --help  show this help message and exit\n  --cwd CWD   the folder to ask about (default: the current one)\n  --json"},
        {"top",
         {"-h"},
         "help usage: tool [-h] {where,status} ...\n\npositional arguments:\n  {where,status}\n    where         which project a folder belongs to, and where its chats and\n                  maps are\n\noptions:\n  -h, --help      show this help message and exit"},
        {"top", {"where", "x"}, "refusal usage: tool [-h] {where,status} ...\ntool: error: unrecognized arguments: x"},
        {"top",
         {"-x", "where", "-y"},
         "refusal usage: tool [-h] {where,status} ...\ntool: error: unrecognized arguments: -x -y"},
        {"top",
         {"where", "--", "x"},
         "refusal usage: tool [-h] {where,status} ...\ntool: error: unrecognized arguments: -- x"},
        {"top",
         {"--", "where"},
         "refusal usage: tool [-h] {where,status} ...\ntool: error: argument command: invalid choice: '--' (choose from 'where', 'status')"},
        {"top",
         {"bogus"},
         "refusal usage: tool [-h] {where,status} ...\ntool: error: argument command: invalid choice: 'bogus' (choose from 'where', 'status')"},
        {"top", {}, "values"},
        {"top",
         {"status", "--json"},
         "refusal usage: tool [-h] {where,status} ...\ntool: error: unrecognized arguments: --json"},
        {"sync",
         {"-h"},
         "help usage: tool sync [-h] [--host HOST] [--read-stdin] [--dry]\n                 [--level {low,mid,high}]\n                 [{show,set,check,apply,auto}]\n\npositional arguments:\n  {show,set,check,apply,auto}\n\noptions:\n  -h, --help            show this help message and exit\n  --host HOST\n  --read-stdin\n  --dry                 only say what would change, and change nothing at all\n  --level {low,mid,high}"},
        {"sync", {}, "values step=show"},
        {"sync", {"--dry", "check"}, "values step=check dry="},
        {"sync", {"--ho", "x", "--l", "low"}, "values step=show host=x level=low"},
        {"sync",
         {"--level", "-5"},
         "refusal usage: tool sync [-h] [--host HOST] [--read-stdin] [--dry]\n                 [--level {low,mid,high}]\n                 [{show,set,check,apply,auto}]\ntool sync: error: argument --level: invalid choice: '-5' (choose from 'low', 'mid', 'high')"},
        {"sync",
         {"--level=bad"},
         "refusal usage: tool sync [-h] [--host HOST] [--read-stdin] [--dry]\n                 [--level {low,mid,high}]\n                 [{show,set,check,apply,auto}]\ntool sync: error: argument --level: invalid choice: 'bad' (choose from 'low', 'mid', 'high')"},
        {"sync",
         {"-5"},
         "refusal usage: tool sync [-h] [--host HOST] [--read-stdin] [--dry]\n                 [--level {low,mid,high}]\n                 [{show,set,check,apply,auto}]\ntool sync: error: argument step: invalid choice: '-5' (choose from 'show', 'set', 'check', 'apply', 'auto')"},
        {"sync",
         {"--=x"},
         "refusal usage: tool sync [-h] [--host HOST] [--read-stdin] [--dry]\n                 [--level {low,mid,high}]\n                 [{show,set,check,apply,auto}]\ntool sync: error: ambiguous option: --=x could match --help, --host, --read-stdin, --dry, --level, --child"},
        {"sync",
         {"--h"},
         "refusal usage: tool sync [-h] [--host HOST] [--read-stdin] [--dry]\n                 [--level {low,mid,high}]\n                 [{show,set,check,apply,auto}]\ntool sync: error: ambiguous option: --h could match --help, --host"},
        {"sync", {"check", "extra"}, "refusal usage: tool sync [-h] [--host HOST] [--read-stdin] [--dry]\n                 [--level {low,mid,high}]\n                 [{show,set,check,apply,auto}]\ntool sync: error: unrecognized arguments: extra"},
        {"sync",
         {"--host"},
         "refusal usage: tool sync [-h] [--host HOST] [--read-stdin] [--dry]\n                 [--level {low,mid,high}]\n                 [{show,set,check,apply,auto}]\ntool sync: error: argument --host: expected one argument"},
        {"sync",
         {"--dry=1"},
         "refusal usage: tool sync [-h] [--host HOST] [--read-stdin] [--dry]\n                 [--level {low,mid,high}]\n                 [{show,set,check,apply,auto}]\ntool sync: error: argument --dry: ignored explicit argument '1'"},
        {"sync", {"--c"}, "values step=show"},
        {"sync",
         {"--", "--dry"},
         "refusal usage: tool sync [-h] [--host HOST] [--read-stdin] [--dry]\n                 [--level {low,mid,high}]\n                 [{show,set,check,apply,auto}]\ntool sync: error: argument step: invalid choice: '--dry' (choose from 'show', 'set', 'check', 'apply', 'auto')"},
        {"pages",
         {},
         "refusal usage: tool pages [-h] {refresh,list} ...\ntool pages: error: the following arguments are required: command"},
        {"pages",
         {"list", "T"},
         "refusal usage: tool pages list [-h] [--offset OFFSET] ticket group\ntool pages list: error: the following arguments are required: group"},
        {"pages",
         {"list", "T", "x", "--offset"},
         "refusal usage: tool pages list [-h] [--offset OFFSET] ticket group\ntool pages list: error: argument group: invalid int value: 'x'"},
        {"pages",
         {"list", "T", "1", "--offset"},
         "refusal usage: tool pages list [-h] [--offset OFFSET] ticket group\ntool pages list: error: argument --offset: expected one argument"},
        {"pages", {"list", "T", "-5"}, "values command=list ticket=T group=-5"},
        {"pages",
         {"list", "T", "-."},
         "refusal usage: tool pages list [-h] [--offset OFFSET] ticket group\ntool pages list: error: the following arguments are required: group"},
        {"pages",
         {"list", "T", "1", "--offset", "-."},
         "refusal usage: tool pages list [-h] [--offset OFFSET] ticket group\ntool pages list: error: argument --offset: expected one argument"},
        {"pages",
         {"list", "T", "1", "--offset=-."},
         "refusal usage: tool pages list [-h] [--offset OFFSET] ticket group\ntool pages list: error: argument --offset: invalid int value: '-.'"},
        {"pages", {"list", "T", "٣"}, "values command=list ticket=T group=3"},
        {"pages", {"list", "T", " 1_0 "}, "values command=list ticket=T group=10"},
        {"pages",
         {"list", "T", "1__0"},
         "refusal usage: tool pages list [-h] [--offset OFFSET] ticket group\ntool pages list: error: argument group: invalid int value: '1__0'"},
        {"pages", {"list", "--", "T", "1"}, "values command=list ticket=T group=1"},
        {"pages", {"list", "T", "--", "-1"}, "values command=list ticket=T group=-1"},
        {"pages",
         {"--", "list"},
         "refusal usage: tool pages [-h] {refresh,list} ...\ntool pages: error: argument command: invalid choice: '--' (choose from 'refresh', 'list')"},
        {"pages",
         {"refresh", "extra"},
         "refusal usage: tool pages [-h] {refresh,list} ...\ntool pages: error: unrecognized arguments: extra"},
        {"pages",
         {"-x", "list", "T", "1", "-y"},
         "refusal usage: tool pages [-h] {refresh,list} ...\ntool pages: error: unrecognized arguments: -x -y"},
        {"pages",
         {"list", "-h"},
         "help usage: tool pages list [-h] [--offset OFFSET] ticket group\n\npositional arguments:\n  ticket\n  group\n\noptions:\n  -h, --help       show this help message and exit\n  --offset OFFSET"},
        {"pages",
         {"-h"},
         "help usage: tool pages [-h] {refresh,list} ...\n\npositional arguments:\n  {refresh,list}\n\noptions:\n  -h, --help      show this help message and exit"},
        {"pages",
         {"list", "T", "1", "--o", "2", "--h"},
         "help usage: tool pages list [-h] [--offset OFFSET] ticket group\n\npositional arguments:\n  ticket\n  group\n\noptions:\n  -h, --help       show this help message and exit\n  --offset OFFSET"},
        {"setup",
         {"-h"},
         "help usage: tool setup [-h] [--assistant {claude,codex}]\n\nInstalls the tool and connects it to both assistants; a well-known, hyphen-\njoined description wraps at the width.\n\noptions:\n  -h, --help            show this help message and exit\n  --assistant {claude,codex}\n                        only this assistant (both unless given)"},
        {"setup",
         {"--a"},
         "refusal usage: tool setup [-h] [--assistant {claude,codex}]\ntool setup: error: ambiguous option: --a could match --assistant, --allow-unsigned"},
        {"setup",
         {"--a=claude"},
         "refusal usage: tool setup [-h] [--assistant {claude,codex}]\ntool setup: error: ambiguous option: --a=claude could match --assistant, --allow-unsigned"},
        {"setup",
         {"--as", "bad"},
         "refusal usage: tool setup [-h] [--assistant {claude,codex}]\ntool setup: error: argument --assistant: invalid choice: 'bad' (choose from 'claude', 'codex')"},
        {"setup",
         {"--assistant", "-5"},
         "refusal usage: tool setup [-h] [--assistant {claude,codex}]\ntool setup: error: argument --assistant: invalid choice: '-5' (choose from 'claude', 'codex')"},
        {"setup",
         {"--assistant"},
         "refusal usage: tool setup [-h] [--assistant {claude,codex}]\ntool setup: error: argument --assistant: expected one argument"},
        {"setup",
         {"--allow=1"},
         "refusal usage: tool setup [-h] [--assistant {claude,codex}]\ntool setup: error: argument --allow-unsigned: ignored explicit argument '1'"},
        {"setup",
         {"--so", "x", "y"},
         "refusal usage: tool setup [-h] [--assistant {claude,codex}]\ntool setup: error: unrecognized arguments: y"},
        {"setup",
         {"-x"},
         "refusal usage: tool setup [-h] [--assistant {claude,codex}]\ntool setup: error: unrecognized arguments: -x"},
        {"setup",
         {"--assistant", "bad", "-h"},
         "refusal usage: tool setup [-h] [--assistant {claude,codex}]\ntool setup: error: argument --assistant: invalid choice: 'bad' (choose from 'claude', 'codex')"},
        {"setup",
         {"-h", "--assistant", "bad"},
         "help usage: tool setup [-h] [--assistant {claude,codex}]\n\nInstalls the tool and connects it to both assistants; a well-known, hyphen-\njoined description wraps at the width.\n\noptions:\n  -h, --help            show this help message and exit\n  --assistant {claude,codex}\n                        only this assistant (both unless given)"},
        {"setup", {"--as=codex", "--al"}, "values assistant=codex allow_unsigned="},
        {"copy",
         {},
         "refusal usage: tool copy [-h] backup destination\ntool copy: error: the following arguments are required: backup, destination"},
        {"copy",
         {"a"},
         "refusal usage: tool copy [-h] backup destination\ntool copy: error: the following arguments are required: destination"},
        {"copy",
         {"a", "b", "c"},
         "refusal usage: tool copy [-h] backup destination\ntool copy: error: unrecognized arguments: c"},
        {"copy", {"-5", "-.5"}, "values backup=-5 destination=-.5"},
        {"copy",
         {"-.", "b"},
         "refusal usage: tool copy [-h] backup destination\ntool copy: error: the following arguments are required: destination"},
        {"copy", {"--", "-x", "-y"}, "values backup=-x destination=-y"},
        {"copy", {"a", "--", "b"}, "values backup=a destination=b"},
        {"copy",
         {"-h"},
         "help usage: tool copy [-h] backup destination\n\npositional arguments:\n  backup       a completed memory copy\n  destination  a new or empty folder\n\noptions:\n  -h, --help   show this help message and exit"},
        {"copy",
         {"--he"},
         "help usage: tool copy [-h] backup destination\n\npositional arguments:\n  backup       a completed memory copy\n  destination  a new or empty folder\n\noptions:\n  -h, --help   show this help message and exit"},
        {"copy",
         {"--help=x"},
         "refusal usage: tool copy [-h] backup destination\ntool copy: error: argument -h/--help: ignored explicit argument 'x'"},
        {"short", {"-c5"}, "values count=5"},
        {"short", {"-c", "-5"}, "values count=-5"},
        {"short", {"-c=5", "n"}, "values count=5 name=n"},
        {"short", {"-jv"}, "values json= v="},
        {"short",
         {"-jx"},
         "refusal usage: tool short [-h] [-c N] [-j] [-v] [name]\ntool short: error: argument -j/--json: ignored explicit argument 'x'"},
        {"short", {"-vjc3"}, "values count=3 json= v="},
        {"short",
         {"-h"},
         "help usage: tool short [-h] [-c N] [-j] [-v] [name]\n\npositional arguments:\n  name\n\noptions:\n  -h, --help       show this help message and exit\n  -c N, --count N  how many\n  -j, --json\n  -v"},
        {"short",
         {"--count", "x"},
         "refusal usage: tool short [-h] [-c N] [-j] [-v] [name]\ntool short: error: argument -c/--count: invalid int value: 'x'"},
        {"short",
         {"-c"},
         "refusal usage: tool short [-h] [-c N] [-j] [-v] [name]\ntool short: error: argument -c/--count: expected one argument"},
        {"short",
         {"-cv"},
         "refusal usage: tool short [-h] [-c N] [-j] [-v] [name]\ntool short: error: argument -c/--count: invalid int value: 'v'"},
        {"short",
         {"--co", "2", "n", "m"},
         "refusal usage: tool short [-h] [-c N] [-j] [-v] [name]\ntool short: error: unrecognized arguments: m"},
        {"negative",
         {"-5"},
         "refusal usage: tool negative [-h] [-1] [--at AT] [value]\ntool negative: error: unrecognized arguments: -5"},
        {"negative", {"-1", "x"}, "values one= value=x"},
        {"negative",
         {"--at", "-5"},
         "refusal usage: tool negative [-h] [-1] [--at AT] [value]\ntool negative: error: argument --at: expected one argument"},
        {"negative",
         {"-.5"},
         "refusal usage: tool negative [-h] [-1] [--at AT] [value]\ntool negative: error: unrecognized arguments: -.5"},
        {"negative", {"-x y"}, "values value=-x y"},
        {"required",
         {"--source", "s"},
         "refusal usage: tool required [-h] --profile PROFILE --source SOURCE\n                     [--drain-with "
         "DRAIN_WITH]\ntool required: error: the following arguments are required: --profile"},
        {"required", {"--profile", "p", "--source", "s"}, "values profile=p source=s"},
};

TEST(Options, ReadsAndRefusesAsArgparse) {
  for (const Case& c : CASES) {
    // Brackets show where each word starts and ends, so an empty word appears as [] and "-x y" as
    // one word.
    std::string shown = c.parser;
    for (const std::string& word : c.words) shown += " [" + word + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(outcome(c.parser, c.words, as_is), c.want);
  }
}

// Python's int() has no bound; ours holds a whole number to 64 bits, which every count and
// position the program reads fits.
TEST(Options, WholeNumbersAreHeldTo64Bits) {
  struct Row {
    std::string word;
    std::int64_t want;
  };
  // Twenty nines are past either end of int64 and must stop at that end instead of wrapping or
  // being refused; the last two rows are the ends themselves and must come through unchanged.
  const Row rows[] = {
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  const Named& named = parsers().at("short");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    // The negative rows reach --count as its value because this parser has no option that looks
    // like a negative number; with one, they would be refused as --at -5 is in the negative
    // parser.
    const Reading reading = parse(named.parser, {"--count", row.word});
    // The number is worth comparing only after a reading that ran to its end, so a stop ends the
    // test here and shows the message.
    ASSERT_EQ(reading.stop, Stop::none) << reading.text;
    EXPECT_EQ(reading.values.whole_number("--count", 0), row.want);
  }
}

// Every word list of up to two words from each parser's own words and the tricky ones,
// against python3's argparse when it is there.
TEST(Options, MatchesLiveArgparse) {
  // Words that test the borders: a full and a shortened help option, the separator, a lone dash,
  // texts that look or nearly look like negative numbers, an empty word, one with a space, and an
  // unknown option. Each parser gets all of them.
  const std::vector<std::string> common = {"-h", "--he", "--", "-", "-5", "-.5", "-.", "x", "", "-x y", "--x"};
  // Each name must be in parsers() and known to the oracle. The words include prefixes, ambiguous
  // ones such as --a, and forms with an attached value such as --o=2 and -c5, so that the pairs
  // cover a value given in the same word and in the next one.
  const std::map<std::string, std::vector<std::string>> own = {
      {"top", {"where", "status", "--cwd", "--c=v", "--json", "--j=1"}},
      {"sync", {"check", "--host", "--h=v", "--level", "--level=low", "--dry", "--read-stdin", "--child", "--r"}},
      {"pages", {"list", "refresh", "T", "1", "--offset", "--o=2"}},
      {"setup", {"--assistant", "claude", "--a", "--al", "--source"}},
      {"copy", {"a", "b"}},
      {"short", {"-c", "-c5", "-jv", "-vj", "--count", "-j", "n"}},
      {"negative", {"-1", "--at", "-1x"}},
      {"required", {"--profile", "--source", "--drain-with", "--p=a", "--s=b"}},
  };
  std::vector<std::pair<std::string, std::vector<std::string>>> calls;
  for (const auto& [name, words] : own) {
    std::vector<std::string> vocabulary = common;
    vocabulary.insert(vocabulary.end(), words.begin(), words.end());
    calls.push_back({name, {}});
    // With n words this makes 1 + n + n*n calls: copy has 11 common and 2 own words, and 13 words
    // give 183 calls. A word added to common therefore adds calls for every parser, each answered
    // twice, by Python and by us.
    for (const std::string& first : vocabulary) {
      calls.push_back({name, {first}});
      for (const std::string& second : vocabulary) calls.push_back({name, {first, second}});
    }
  }
  // Adds the stored rows, some of which are longer than two words. Their want is not used here, so
  // both python3 and our parser answer them anew.
  for (const Case& c : CASES) calls.push_back({c.parser, c.words});
  std::string input;
  for (const auto& [name, words] : calls) {
    // One line for a call: the parser's name, then each word as hex. The name copy with the words
    // "a" and "" becomes "copy 61 -". Hex keeps a space or a non-ASCII letter inside a word from
    // breaking the line apart.
    input += name;
    for (const std::string& word : words) input += " " + hex_or_dash(word);
    input += "\n";
  }
  // TALVONIX_SOURCE_DIR has to be defined by the build. A script that cannot be opened is a
  // failure, while a missing python3 only skips the test.
  std::ifstream file(std::string(TALVONIX_SOURCE_DIR) + "/tests/base/data/options_oracle.py");
  ASSERT_TRUE(file) << "the oracle script is missing";
  std::stringstream oracle;
  oracle << file.rdbuf();
  const std::optional<std::string> answers = support::run_python(oracle.str(), input);
  if (!answers) GTEST_SKIP() << "no python3";
  std::istringstream lines(*answers);
  // Answers do not say which call they belong to, so they are matched by order alone: this loop
  // must walk calls as the one that wrote the input did, and the oracle must print exactly one
  // line for each call, even for a refusal.
  for (const auto& [name, words] : calls) {
    std::string want;
    // Once a line is missing the later calls have no answer either, so the test stops at the
    // first.
    ASSERT_TRUE(std::getline(lines, want)) << "python answered too few lines";
    std::string shown = name;
    for (const std::string& word : words) shown += " [" + word + "]";
    SCOPED_TRACE(shown);
    // Compared in hex, because help and refusal texts hold newlines and an answer must fit one
    // line. On a failure both sides have to be decoded to be read; the trace above gives the call
    // in plain text.
    EXPECT_EQ(outcome(name, words, hex_or_dash), want);
  }
}

}  // namespace
}  // namespace base::options
