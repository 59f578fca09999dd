/*
 * Exercises the hint facade in its two states: without a provider, and with one set through
 * install_provider. Without one, a call gives a fixed default, marks the row it was handed, or
 * throws NotInstalled; with one, it reaches the provider's function and returns that answer. A
 * function the provider leaves unset behaves as if no provider were there. The installed provider
 * is state shared by the tests, so each test that installs one also removes it, and FreeDefaults
 * needs to find none.
 */
#include "core/hook/hint_features.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/clock.hpp"

namespace core::hook::hint_features {
namespace {

// A word-match call with empty arguments.
WordHint ask_word_hint() {
  // Static and const: the same empty arguments serve each call, so a difference between two
  // answers cannot come from the input.
  static const config::Config cfg;
  static const base::json::Value event = base::json::Value::object();
  static const std::vector<talks::Record> witnessed;
  return word_hint({.cfg = cfg,
                    .event = event,
                    .assistant = std::nullopt,
                    .reply = "",
                    .witnessed = witnessed,
                    .path = std::nullopt,
                    .kind = std::nullopt,
                    .session = "",
                    .deadline = 0,
                    .say = nullptr});
}

// Goes through the facade with no provider set. Calls that a free installation makes in its normal
// course must give an empty answer, while those that need map data must throw instead of looking
// like an empty result.
TEST(HintFeatures, FreeDefaults) {
  const config::Config cfg;
  const platform::Environment env;
  const base::json::Value event = base::json::parse(R"({"prompt": "find x"})");

  // The precondition of all that follows: a provider left behind by another test would show up
  // here first.
  EXPECT_FALSE(available());
  EXPECT_TRUE(review_hook(event, "claude", cfg, env, "recall", 0).empty());
  EXPECT_TRUE(review_hook(event, "codex", cfg, env, "start", 0).empty());
  EXPECT_EQ(write_request_line(event, cfg), std::nullopt);
  EXPECT_EQ(run_command({"find", "x"}), std::nullopt);
  EXPECT_EQ(cli_help(), "");
  // These two return nothing to compare; the test asks only that they come back without throwing,
  // since an escaped exception would fail it.
  background(cfg);
  prepare();
  // Written out instead of EXPECT_THROW because the message is compared as well as the type.
  try {
    (void)_cards_line("en", base::json::Value::array(), "a");
    ADD_FAILURE() << "no error";
  } catch (const NotInstalled& e) {
    EXPECT_STREQ(e.what(), "Zez map component is not installed");
  }
  // The map questions fail, the start thread's operations give none.
  EXPECT_THROW(card_open(), NotInstalled);
  EXPECT_THROW(map_tools({}), NotInstalled);
  EXPECT_THROW(atlas_terms("q", {"n"}, {}, {}), NotInstalled);
  EXPECT_THROW(_card_line("en", base::json::Value::object()), NotInstalled);
  {
    // A real project is passed, so the empty answers below come from the absent component and not
    // from an absent project.
    const config::Project project{"p", "P", "/work/p", "/work/p/maps"};
    const base::json::Value text = base::json::Value::object();
    base::json::Value row = base::json::parse(R"({"source": "startup"})");
    EXPECT_EQ(maps_line(&project, text, "", row), std::nullopt);
    EXPECT_EQ(facts_line(&project, text, "", row), std::nullopt);
    EXPECT_EQ(_offer(text, cfg, env, "/work/p", nullptr, "startup", row), std::nullopt);
    // The single-line operations must leave the row alone; start_context further down is the one
    // that adds the "pro-required" marks.
    EXPECT_EQ(base::json::dump(row), R"({"source": "startup"})");
  }

  // Each call gives a record of its own: the hint adds "ms" to the one it was given.
  WordHint first = ask_word_hint();
  EXPECT_TRUE(first.lines.empty());
  EXPECT_EQ(first.record, base::json::parse(R"({"state": "pro-required"})"));
  // Changes the first record only. If the default were one shared object, the second call would
  // return it with "ms" still inside.
  first.record.set("ms", 3);
  EXPECT_EQ(ask_word_hint().record, base::json::parse(R"({"state": "pro-required"})"));

  // The map side of the hint: the guards answer without the component, the rest fails.
  const hook::Clock clock = [] { return 0.0; };
  EXPECT_THROW(record_names({}, {}, clock, 1), NotInstalled);
  const hook::Told told;
  const std::vector<std::string> none;
  // Even with no projects and no terms the lookup throws, so empty input is not a shortcut past
  // the missing component.
  EXPECT_THROW(lookup_all({.projects = {},
                           .terms = none,
                           .told = told,
                           .shown = {},
                           .language = "en",
                           .clock = clock,
                           .deadline = 1,
                           .sources = {},
                           .seen = {},
                           .numbers = none,
                           .echoed = {}}),
               NotInstalled);
  EXPECT_EQ(maps_path(event, cfg), std::nullopt);
  hook::LogRow row;
  const base::json::Value picked = base::json::Value::array();
  // Varies only the rule between the two calls below, so the rule alone accounts for their
  // different outcomes.
  const auto cards_of = [&](hook::Cards rule) {
    return cards(
        {.event = event, .cfg = cfg, .picked = picked, .clock = clock, .deadline = 1, .cards_rule = rule, .row = row});
  };
  // With ignore there is nothing to fetch and an empty object is the whole answer; independent has
  // to ask the component and therefore throws.
  EXPECT_EQ(cards_of(hook::Cards::ignore), base::json::Value::object());
  EXPECT_THROW(cards_of(hook::Cards::independent), NotInstalled);
  std::set<std::string> named;
  // The word "w" has no entry in the found cards, so there is nothing to render and the result is
  // empty. One card under "w", as in the throwing call below, is enough to need the component.
  CardLines empty = card_lines("en", {"w"}, base::json::Value::object(), named, {});
  EXPECT_TRUE(empty.lines.empty() && empty.ids.empty() && empty.count == 0);
  EXPECT_THROW(card_lines("en", {"w"}, base::json::parse(R"({"w": [{"id": "F1"}]})"), named, {}), NotInstalled);

  // The row is marked only for a configured project, "maps" before "facts", nothing else.
  const config::Project project{"p", "P", "/work/p", "/work/p/maps"};
  const base::json::Value text = base::json::Value::object();
  const std::vector<std::string> secrets;
  struct Case {
    const config::Project* project;
    std::string_view row_after;
  };
  // Without a project the row stays as given. With one, "maps" and then "facts" are appended after
  // "source", both as "pro-required".
  const Case cases[] = {
      {nullptr, R"({"source": "startup"})"},
      {&project, R"({"source": "startup", "maps": "pro-required", "facts": "pro-required"})"},
  };
  for (const auto& c : cases) {
    // A fresh row for each case, since start_context writes into it and marks from one case would
    // spoil the next.
    base::json::Value row = base::json::parse(R"({"source": "startup"})");
    const StartContext context = start_context({.text = text,
                                                .cfg = cfg,
                                                .env = env,
                                                .folder = "/work/p",
                                                .project = c.project,
                                                .source = "startup",
                                                .row = row,
                                                .secrets = secrets,
                                                .clock = platform::monotonic_ns,
                                                .deadline_ns = 0});
    EXPECT_TRUE(context.map_lines.empty());
    // The flag tells this default apart from a component's answer; the fake provider below returns
    // false in the same place.
    EXPECT_TRUE(context.free);
    EXPECT_EQ(context.offer, std::nullopt);
    // Parsing and dumping the expected text evens out its spacing, while the order of the keys
    // still counts.
    EXPECT_EQ(base::json::dump(row), base::json::dump(base::json::parse(c.row_after)));
  }
}

// Builds a provider whose answers differ from the defaults, so a test can see which side replied.
// The three functions in the braces are set by position and must keep the order of Provider's
// members; the rest stay unset unless assigned afterwards, which the tests below use for both
// purposes.
Provider fake_provider() {
  Provider provider{
      [](const base::json::Value&, const config::Config&) -> std::optional<std::string> { return "request"; },
      [](const StartContextArgs&) {
        return StartContext{{"map line"}, false, "offer"};
      },
      [](const WordHintArgs&) {
        return WordHint{{"word"}, base::json::parse(R"({"state": "ok"})")};
      },
  };
  // Folds the sizes of the three lists into the answer: "q" with two names, one taken and one tool
  // gives "q/4".
  provider.atlas_terms = [](std::string_view text, const std::vector<std::string>& names,
                            const std::vector<std::string>& taken, const std::set<std::string>& tools) {
    return std::vector<std::string>{std::string(text) + "/" +
                                    std::to_string(names.size() + taken.size() + tools.size())};
  };
  provider.facts_line = [](const config::Project*, const base::json::Value&, const std::string&,
                           base::json::Value& row) -> std::optional<std::string> {
    // Writes to the caller's row, so a test can prove that the facade passes the row itself and
    // not a copy.
    row.set("facts", "asked");
    return "facts_line";
  };
  return provider;
}

// A module that brings the component installs it; the facade then hands the calls on.
TEST(HintFeatures, InstalledProviderIsReached) {
  install_provider(std::make_shared<const Provider>(fake_provider()));
  const config::Config cfg;
  EXPECT_TRUE(available());
  EXPECT_EQ(write_request_line(nullptr, cfg), "request");
  EXPECT_EQ(atlas_terms("q", {"a", "b"}, {"c"}, {"d"}), std::vector<std::string>{"q/4"});
  base::json::Value row = base::json::Value::object();
  EXPECT_EQ(facts_line(nullptr, base::json::Value::object(), "", row), "facts_line");
  EXPECT_EQ(base::json::dump(row), R"({"facts": "asked"})");
  EXPECT_EQ(ask_word_hint().lines, std::vector<std::string>{"word"});
  // An operation the component does not offer fails as if it were absent.
  EXPECT_THROW(record_names(
                   {}, {}, [] { return 0.0; }, 1),
               NotInstalled);
  // available() is true at this point, yet card_open was never set in the fake provider; a caller
  // must not take an installed component as a promise that each operation exists.
  EXPECT_THROW(card_open(), NotInstalled);
  EXPECT_EQ(maps_line(nullptr, base::json::Value::object(), "", row), std::nullopt);
  EXPECT_EQ(run_command({"find", "x"}), std::nullopt);  // the component has no commands
  install_provider(nullptr);
  EXPECT_FALSE(available());
}

// The map questions reach the component with their arguments as the caller gave them, and
// its answers come back unchanged.
TEST(HintFeatures, MapQuestionsReachTheComponentUnchanged) {
  // Replaces or adds functions that echo their arguments, so a dropped, reordered or altered
  // argument changes the answer.
  Provider provider = fake_provider();
  provider.card_open = [] { return std::string("open %s"); };
  provider.map_tools = [](const std::vector<base::json::Value>& sources) {
    return std::set<std::string>{
        base::json::dump(base::json::Value(base::json::Array(sources.begin(), sources.end())))};
  };
  provider.atlas_terms = [](std::string_view text, const std::vector<std::string>& names,
                            const std::vector<std::string>& taken, const std::set<std::string>& tools) {
    // The order is text, names, taken, tools. The tools come from a std::set and so are sorted:
    // {"z", "a"} ends the result as "a", "z".
    std::vector<std::string> asked = {std::string(text)};
    for (const auto* list : {&names, &taken}) asked.insert(asked.end(), list->begin(), list->end());
    asked.insert(asked.end(), tools.begin(), tools.end());
    return asked;
  };
  // An absent room is reported as "none", which keeps it distinct from a room of 0.
  provider._card_line = [](std::string_view language, const base::json::Value& card, std::optional<std::int64_t> room) {
    return std::vector<std::string>{std::string(language), base::json::dump(card),
                                    room ? std::to_string(*room) : "none"};
  };
  provider._cards_line = [](std::string_view language, const base::json::Value& found,
                            const std::optional<std::string>& word) {
    return std::string(language) + " " + base::json::dump(found) + " " + word.value_or("none");
  };
  install_provider(std::make_shared<const Provider>(provider));
  EXPECT_EQ(card_open(), "open %s");
  EXPECT_EQ(map_tools({base::json::parse(R"({"command": ["x"]})")}), std::set<std::string>{R"([{"command": ["x"]}])"});
  EXPECT_EQ(atlas_terms("q", {"n"}, {"t"}, {"z", "a"}), (std::vector<std::string>{"q", "n", "t", "a", "z"}));
  // Called without a room, so the facade's default has to arrive as an absent value and not as
  // some number.
  EXPECT_EQ(_card_line("ru", base::json::parse(R"({"id": "F1"})")),
            (std::vector<std::string>{"ru", R"({"id": "F1"})", "none"}));
  EXPECT_EQ(_card_line("en", nullptr, 0), (std::vector<std::string>{"en", "null", "0"}));
  EXPECT_EQ(_cards_line("en", base::json::Value::array(), std::nullopt), "en [] none");
  install_provider(nullptr);
}

// Removing the component while one of its calls runs must not destroy it under that call.
TEST(HintFeatures, ProviderRemovedDuringACallLivesUntilTheCallEnds) {
  // Static, so the lambdas can reach the flags without captures, in particular while their
  // provider is being removed.
  static bool is_destroyed = false;
  static bool was_alive_after_removal = false;
  // The static initialisers run once per process. In a repeated run the flag would still be true
  // from the last deletion and the check during the call would fail.
  is_destroyed = false;
  Provider provider = fake_provider();
  // Drops the installed reference from inside the running function, then looks whether the deleter
  // has already run. It has not only if the facade holds a shared_ptr of its own for the length of
  // the call.
  provider.card_open = [] {
    install_provider(nullptr);
    was_alive_after_removal = !is_destroyed;
    return std::string("done");
  };
  // The custom deleter records the moment of destruction, which a plain make_shared would not
  // reveal.
  install_provider(std::shared_ptr<const Provider>(new Provider(provider), [](const Provider* p) {
    is_destroyed = true;
    delete p;
  }));
  EXPECT_EQ(card_open(), "done");
  EXPECT_TRUE(was_alive_after_removal);
  // The call held the last reference, so the provider must be gone once card_open has returned;
  // otherwise something still keeps it.
  EXPECT_TRUE(is_destroyed);
  EXPECT_FALSE(available());
}

}  // namespace
}  // namespace core::hook::hint_features
