// maps/mapfile/cards.cpp
#include "maps/mapfile/cards.hpp"

#include <set>

#include "base/percent_format.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "maps/mapfile/fact_review.hpp"

namespace maps::mapfile::cards {

namespace {

using base::json::Value;

// What archive_command strips from both ends of a token.
constexpr std::string_view EDGES = "()[]{}\u00ab\u00bb\"'\u201e\u201c\u201d,:;!?";

// _FILE: 2 to 80 characters, a word character at both ends, word characters or . - / : @ +
// between.
bool is_file_like(std::string_view token) {
  // Length is counted in code points, not bytes, so a Cyrillic name is not charged twice for each
  // letter against the limit of 80.
  const std::u32string chars = base::text::decode_code_points(token, base::text::Errors::replace);
  if (chars.size() < 2 || chars.size() > 80) return false;
  if (!base::text::is_word(chars.front()) || !base::text::is_word(chars.back())) return false;
  // The size test above makes front() and back() valid; a token of two characters skips this loop.
  for (std::size_t i = 1; i + 1 < chars.size(); ++i) {
    const char32_t c = chars[i];
    if (!base::text::is_word(c) && std::u32string_view(U".-/:@+").find(c) == std::u32string_view::npos) return false;
  }
  return true;
}

bool has_inner_dot(std::string_view token) {
  // A dot at either end does not count: ".env" has none inside, "a.b" has one. The size test also
  // keeps size() - 2 from wrapping round on a shorter token.
  return token.size() > 2 && token.substr(1, token.size() - 2).find('.') != std::string_view::npos;
}

}  // namespace

// Works in two passes: the Fact Map gives the cards, then the Plan Map fills in their work counts.
Found of(const std::filesystem::path& path, const std::vector<std::string>& words) {
  const mapdata::MapText file = mapdata::read_text(path, MAP_MAX);
  if (file.state == mapdata::FileState::big) return {"big"};
  if (file.state != mapdata::FileState::ok) return {"bad"};
  const std::optional<Value> fact = mapdata::cut(file.text, "fact");
  if (!fact) return {"bad"};

  Found result{"ok"};
  Value& found = result.found;
  // Built once for the whole map, because a record's state depends on its neighbours too. It keeps
  // pointers into `fact`, which must outlive it.
  const fact_review::Context context = fact_review::context(*fact);
  std::set<std::string> taken;
  mapdata::Walk walk(*fact);
  while (const Value* record = walk.next()) {
    const Value* id = record->find("id");
    // The number is taken before the name is looked at, so a first record without a name still
    // blocks a later one with the same number.
    if (!id || !is_number(*id) || !taken.insert(id->as_string()).second) continue;
    const std::string* name = record->string_at("name");
    if (!name) continue;
    for (const std::string& word : words) {
      if (!stands_in(word, *name)) continue;
      Value card = Value::object();
      card.set("id", *id);
      card.set("name", *name);
      // A record without a stamp gets no "review" member at all, so "unreviewed" never shows up on
      // a card.
      if (record->find(fact_review::FIELD)) card.set("review", std::string(fact_review::state(*record, context)));
      Value* list = found.find(word);
      if (!list) list = &found.set(word, Value::array());
      list->push_back(std::move(card));
    }
  }
  // Words without a card have no key in `found`, so empty means no match; the status stays "ok"
  // and the Plan Map is not parsed.
  if (found.as_object().empty()) return result;

  const std::optional<Value> plan = mapdata::cut(file.text, "plan");
  const std::optional<std::map<std::string, Work>> totals = plan ? std::optional(_work(*plan)) : std::nullopt;
  for (std::size_t i = 0; i < found.as_object().size(); ++i) {
    for (Value& card : found.as_object().value_at(i).as_array()) {
      if (!totals) {
        card.set("work", nullptr);
        card.set("open", nullptr);
        card.set("undone", nullptr);
        continue;
      }
      const auto work = totals->find(card.find("id")->as_string());
      // A card that no plan record touches gets 0, 0 and an empty list, unlike the nulls for an
      // unreadable plan. `none` is a named object because `have` refers to it.
      const Work none;
      const Work& have = work == totals->end() ? none : work->second;
      card.set("work", have.total);
      card.set("open", have.open);
      card.set("undone", have.undone);
    }
  }
  return result;
}

std::map<std::string, Work> _work(const base::json::Value& plan) {
  std::map<std::string, Work> totals;
  mapdata::Walk walk(plan);
  while (const Value* record = walk.next()) {
    const base::json::Array* touches = record->array_at("touches");
    if (!touches) continue;
    const Value* status = record->find("status");
    // A plan record without a status counts as open, and is listed below with the status "plan".
    const bool is_open = !status || !mapdata::is_closed(*status);
    // The set drops repeats: touches ["3", "3", "7"] adds one to the total of 3 and one to that of
    // 7.
    std::set<std::string> numbers;
    for (const Value& item : *touches) {
      if (item.is_string()) numbers.insert(item.as_string());
    }
    for (const std::string& number : numbers) {
      Work& work = totals[number];
      ++work.total;
      if (!is_open) continue;
      ++work.open;
      Value item = Value::object();
      const Value* id = record->find("id");
      const Value* name = record->find("name");
      item.set("id", id ? *id : Value());
      item.set("name", name ? *name : Value());
      item.set("status", status ? *status : Value("plan"));
      work.undone.push_back(std::move(item));
    }
  }
  return totals;
}

std::optional<std::string> archive_command(const base::json::Value& name) {
  if (!name.is_string()) return std::nullopt;
  for (std::string_view token : base::text::split_whitespace(name.as_string())) {
    token = base::text::strip(token, EDGES);
    // For "(src/maps/cards.cpp)," the edges go first, then the folders, leaving "cards.cpp". A
    // token that ends in "/" becomes empty and is passed over.
    if (const std::size_t slash = token.rfind('/'); slash != std::string_view::npos) token = token.substr(slash + 1);
    if (token.empty() || !has_inner_dot(token) || !is_file_like(token)) continue;
    // The token is put in after cmd_text has handled the command phrase. is_file_like admits no
    // double quote, so the token cannot close the quoted argument early.
    return base::percent_format(core::config::cmd_text("python3 -m talvonix recall list \"%s\""), {std::string(token)});
  }
  return std::nullopt;
}

}  // namespace maps::mapfile::cards
