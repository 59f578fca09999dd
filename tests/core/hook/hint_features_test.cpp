#include "core/hook/hint_features.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.hpp"

namespace core::hook::hint_features {
namespace {

// A word-match call with empty arguments.
WordHint ask_word_hint() {
  static const config::Config cfg;
  static const base::json::Value event = base::json::Value::object();
  static const std::vector<talks::Record> witnessed;
  return word_hint({cfg, event, std::nullopt, "", witnessed, std::nullopt, std::nullopt, "", 0, nullptr});
}

TEST(HintFeatures, FreeDefaults) {
  const config::Config cfg;
  const platform::Environment env;
  const base::json::Value event = base::json::parse(R"({"prompt": "find x"})");

  EXPECT_FALSE(available());
  EXPECT_TRUE(review_hook(event, "claude", cfg, env, "recall", 0).empty());
  EXPECT_TRUE(review_hook(event, "codex", cfg, env, "start", 0).empty());
  EXPECT_EQ(write_request_line(event, cfg), std::nullopt);
  EXPECT_EQ(run_command({"find", "x"}), std::nullopt);
  EXPECT_EQ(cli_help(), "");
  background(cfg);
  prepare();
  EXPECT_TRUE(start_call("maps_line").is_null());
  try {
    (void)map_call("_cards", {"a", 1});
    ADD_FAILURE() << "no error";
  } catch (const NotInstalled& e) {
    EXPECT_STREQ(e.what(), "Zez map component is not installed");
  }

  // Each call gives a record of its own: the hint adds "ms" to the one it was given.
  WordHint first = ask_word_hint();
  EXPECT_TRUE(first.lines.empty());
  EXPECT_EQ(first.record, base::json::parse(R"({"state": "pro-required"})"));
  first.record.set("ms", 3);
  EXPECT_EQ(ask_word_hint().record, base::json::parse(R"({"state": "pro-required"})"));

  // The map side of the hint: the guards answer without the component, the rest fails.
  const hook::Clock clock = [] { return 0.0; };
  EXPECT_THROW(record_names({}, {}, clock, 1), NotInstalled);
  const hook::Told told;
  const std::vector<std::string> none;
  EXPECT_THROW(lookup_all({{}, none, told, {}, "en", clock, 1, {}, {}, none, {}}), NotInstalled);
  EXPECT_EQ(maps_path(event, cfg), std::nullopt);
  hook::LogRow row;
  const base::json::Value picked = base::json::Value::array();
  EXPECT_EQ(cards({event, cfg, picked, clock, 1, hook::Cards::ignore, row}), base::json::Value::object());
  EXPECT_THROW(cards({event, cfg, picked, clock, 1, hook::Cards::independent, row}), NotInstalled);
  std::set<std::string> named;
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
  const Case cases[] = {
      {nullptr, R"({"source": "startup"})"},
      {&project, R"({"source": "startup", "maps": "pro-required", "facts": "pro-required"})"},
  };
  for (const auto& c : cases) {
    base::json::Value row = base::json::parse(R"({"source": "startup"})");
    const StartContext context =
        start_context({text, cfg, env, "/work/p", c.project, "startup", row, secrets, platform::monotonic_ns, 0});
    EXPECT_TRUE(context.map_lines.empty());
    EXPECT_TRUE(context.free);
    EXPECT_EQ(context.offer, std::nullopt);
    EXPECT_EQ(base::json::dump(row), base::json::dump(base::json::parse(c.row_after)));
  }
}

Provider fake_provider() {
  return Provider{
      [](const base::json::Value&, const config::Config&) -> std::optional<std::string> { return "request"; },
      [](std::string_view name, const Args& args) -> base::json::Value {
        return std::string(name) + "/" + std::to_string(args.size());
      },
      [](std::string_view name, const Args&) -> base::json::Value { return std::string(name); },
      [](const StartContextArgs&) {
        return StartContext{{"map line"}, false, "offer"};
      },
      [](const WordHintArgs&) {
        return WordHint{{"word"}, base::json::parse(R"({"state": "ok"})")};
      },
  };
}

// A module that brings the component installs it; the facade then hands the calls on.
TEST(HintFeatures, InstalledProviderIsReached) {
  install_provider(std::make_shared<const Provider>(fake_provider()));
  const config::Config cfg;
  EXPECT_TRUE(available());
  EXPECT_EQ(write_request_line(nullptr, cfg), "request");
  EXPECT_EQ(map_call("atlas_terms", {1, 2, 3, 4}), base::json::Value("atlas_terms/4"));
  EXPECT_EQ(start_call("facts_line"), base::json::Value("facts_line"));
  EXPECT_EQ(ask_word_hint().lines, std::vector<std::string>{"word"});
  // An operation the component does not offer fails as if it were absent.
  EXPECT_THROW(record_names(
                   {}, {}, [] { return 0.0; }, 1),
               NotInstalled);
  EXPECT_EQ(run_command({"find", "x"}), std::nullopt);  // the component has no commands
  install_provider(nullptr);
  EXPECT_FALSE(available());
}

// Removing the component while one of its calls runs must not destroy it under that call.
TEST(HintFeatures, ProviderRemovedDuringACallLivesUntilTheCallEnds) {
  static bool is_destroyed = false;
  static bool was_alive_after_removal = false;
  is_destroyed = false;
  Provider provider = fake_provider();
  provider.map_call = [](std::string_view, const Args&) -> base::json::Value {
    install_provider(nullptr);
    was_alive_after_removal = !is_destroyed;
    return "done";
  };
  install_provider(std::shared_ptr<const Provider>(new Provider(provider), [](const Provider* p) {
    is_destroyed = true;
    delete p;
  }));
  EXPECT_EQ(map_call("x"), base::json::Value("done"));
  EXPECT_TRUE(was_alive_after_removal);
  EXPECT_TRUE(is_destroyed);
  EXPECT_FALSE(available());
}

}  // namespace
}  // namespace core::hook::hint_features
