// core/recall/account.cpp
#include "core/recall/account.hpp"

#include <algorithm>
#include <optional>

#include "base/percent_format.hpp"
#include "base/text.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/hint/hint_texts.hpp"
#include "core/hint/lines.hpp"
#include "core/hint/names.hpp"
#include "core/hint/states.hpp"

namespace core::recall {

namespace {

using base::json::Value;

// Three levels of separator: PARTS between the main parts of a line, GROUPS between groups inside
// a part, ITEMS between the entries of a group.
constexpr std::string_view PARTS = " \u00B7 ";
constexpr std::string_view GROUPS = "; ";
constexpr std::string_view ITEMS = ", ";

// The map kinds of the lookup log, their group names and their valid record ids.
struct MapKind {
  // The member of a row's "sources" that holds this kind's entry.
  std::string_view key;
  std::string_view group;
  // A plain function pointer is enough because the lambdas below capture nothing.
  bool (*is_valid)(std::string_view);
};
// The order here is the order in which the groups and ids appear in a line.
const MapKind MAP_KINDS[] = {
    {"fact", "Fact Map", [](std::string_view id) { return hint::names::is_number(id); }},
    {"plan", "Plan Map", [](std::string_view id) { return hint::names::is_task(id); }},
};

// The row's value under `key` when it is a text, else none.
std::optional<std::string> text_of(const Value& row, std::string_view key) {
  const std::string* text = row.string_at(key);
  if (text == nullptr) return std::nullopt;
  return *text;
}

// The text members of `list` (when it is a list), the empty ones too unless told otherwise.
enum class Empty { kept, dropped };
std::vector<std::string> texts_in(const Value* list, Empty empty) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const Value& member : list->as_array()) {
    // A member of another type is passed over, so one bad entry does not cost the rest of the
    // list.
    if (!member.is_string()) continue;
    if (empty == Empty::dropped && member.as_string().empty()) continue;
    out.push_back(member.as_string());
  }
  return out;
}

// A whole number above 0 of any size; booleans and fractions are not whole numbers.
bool is_positive(const Value& value) {
  if (!value.is_int()) return false;
  // The sign and zero are read from the decimal text, so a number too large for a machine integer
  // is judged correctly.
  const std::string digits = value.int_text();
  return digits != "0" && digits.front() != '-';
}

// The duration as Python prints the number: a whole number in decimal, a fraction in the
// shortest form that reads back ("12.5", "12.0"); "?" for any other value.
std::string duration_of(const Value* ms) {
  if (ms == nullptr) return "?";
  if (ms->is_int()) return ms->int_text();
  if (ms->is_float()) return base::json::format_float(ms->as_float());
  return "?";
}

// The members of one kind's `shown` that point at a record: a valid id, or "source:id" whose
// source is a project id and whose id is valid, or whose source is a native map of the kind.
std::vector<std::string> pointers_of(const Value& entry, const MapKind& kind) {
  std::vector<std::string> kept;
  const auto* shown = entry.array_at("shown");
  if (shown == nullptr) return kept;
  const auto* native = entry.array_at("native");
  for (const Value& member : *shown) {
    if (!member.is_string()) continue;
    const std::string& pointer = member.as_string();
    bool keep = kind.is_valid(pointer);
    const std::size_t colon = pointer.find(':');
    // The split is at the first colon, so `rest` may contain more of them. The form with a source
    // is tried only when the whole text is not a valid id.
    if (!keep && colon != std::string::npos) {
      const std::string_view head = std::string_view(pointer).substr(0, colon);
      const std::string_view rest = std::string_view(pointer).substr(colon + 1);
      const bool is_native = native != nullptr && std::any_of(native->begin(), native->end(), [&](const Value& v) {
                               return v.is_string() && v.as_string() == head;
                             });
      // For a source listed in "native" the name alone decides, and the id after the colon is not
      // checked; for a project id both halves must hold.
      keep = (config::is_id(head) && kind.is_valid(rest)) || is_native;
    }
    if (keep) kept.push_back(pointer);
  }
  return kept;
}

}  // namespace

// Words one finding in one of two forms. A finding with "ids" is a pointer: its words joined by
// blanks and its first id. Any other gets the line from hint::_line, followed by the cards it
// touched.
std::string _was_told(std::string_view language, const Value& found, const std::vector<std::string>& kinds) {
  const auto table = hint::texts(language);
  if (const Value* ids = found.find("ids")) {
    // The "?" stays when "ids" is not a list, is empty or starts with something other than a text;
    // the finding is still told as a pointer.
    std::string address = "?";
    if (ids->is_array() && !ids->as_array().empty() && ids->as_array().front().is_string()) {
      address = ids->as_array().front().as_string();
    }
    return base::percent_format(table->text("pointed"),
                                {base::text::join(texts_in(found.find("words"), Empty::kept), " "), address});
  }
  std::string told = hint::_line(language, found, kinds);
  std::vector<std::string> cards;
  if (const auto* listed = found.array_at("cards")) {
    for (const Value& card : *listed) {
      // as_string follows without a further test, so it depends on is_number accepting texts only.
      if (hint::names::is_number(card)) cards.push_back(card.as_string());
    }
  }
  const Value* counted = found.find("cards_counted");
  if (counted != nullptr && is_positive(*counted)) {
    // The count is added as the last item behind the single ids, and with no ids it stands alone.
    // Without either, the map part is left out below.
    cards.push_back(base::percent_format(table->text("cards"), {base::PercentArg::integer(*counted)}));
  }
  if (!cards.empty()) told += std::string(PARTS) + table->text("map") + base::text::join(cards, ITEMS);
  return told;
}

// Builds one line from a logged row: time, assistant, what was said or why nothing was, the
// duration, then the notes. `said` is put together first, in one of two branches, while `notes`
// fills up along the way and is appended at the end. The row is read leniently: a missing time,
// assistant, duration or reason shows as "?", and optional members of the wrong type are left out.
std::string _told_row(std::string_view language, const Value& row) {
  const auto table = hint::texts(language);
  const auto in_language = [&](const hint::CodeText& item) { return std::string(base::said_in(item, language)); };
  const auto lead = [&](std::string_view key) { return std::string(hint::ACCOUNT_LEADS.text(key, language)); };

  const std::optional<std::string> code = text_of(row, "reason");
  const std::optional<std::string> stage_code = text_of(row, "stage");
  // Null for a missing or unknown stage, so each use below tests it first.
  const hint::CodeText* stage = stage_code ? hint::STAGES.find(*stage_code) : nullptr;
  std::vector<std::string> asked;
  if (const auto* list = row.array_at("asked")) {
    for (const Value& state : *list) {
      // States without a label are dropped here, which is what lets the lookup in LABELS further
      // down go without a test for the state.
      if (state.is_string() && hint::states::LABELS.contains(state.as_string())) {
        asked.push_back(state.as_string());
      }
    }
  }
  std::vector<std::string> notes;
  const Value* sources = row.object_at("sources");
  const Value* terms = row.object_at("terms");

  std::string said;
  const std::string* result = row.string_at("result");
  // A missing result, or any text other than "spoke", is told as silence.
  if (result != nullptr && *result == "spoke") {
    // The kinds follow from the states asked for and are handed through _was_told to hint::_line.
    const std::vector<std::string> kinds = hint::states::wanted(asked).kinds;
    std::vector<std::string> findings;
    if (const auto* shown = row.array_at("shown")) {
      for (const Value& found : *shown) {
        if (found.is_object()) findings.push_back(_was_told(language, found, kinds));
      }
    }
    const std::string findings_part = base::text::join(findings, GROUPS);
    std::vector<std::string> groups;
    if (sources != nullptr) {
      for (const MapKind& kind : MAP_KINDS) {
        const Value* entry = sources->object_at(kind.key);
        if (entry == nullptr) continue;
        const std::vector<std::string> pointers = pointers_of(*entry, kind);
        // An entry whose pointers were all refused leaves no group, so its name does not appear
        // with nothing behind it.
        if (pointers.empty()) continue;
        groups.push_back(std::string(kind.group) + ": " + base::text::join(pointers, ITEMS));
      }
    }
    said = table->text("told");
    // Map groups come before findings. The separator between them is added only when both exist,
    // so the text never starts or ends with a stray "; ".
    if (groups.empty()) {
      said += findings_part;
    } else {
      said += base::text::join(groups, GROUPS);
      if (!findings_part.empty()) said += std::string(GROUPS) + findings_part;
    }
    // In a row that spoke, the stage becomes a note at the end of the line; in a silent one it
    // appears only in brackets after the reason "out-of-time".
    if (stage != nullptr) {
      notes.push_back(base::percent_format(table->text("late"), {in_language(*stage)}));
    }
    std::vector<std::string> labels;
    if (terms != nullptr) {
      // Walking ORIGINS instead of the members of `terms` gives a fixed order and passes over
      // origins it does not know.
      for (const hint::CodeText& origin : hint::ORIGINS.items()) {
        const std::vector<std::string> words = texts_in(terms->find(origin.key), Empty::dropped);
        if (words.empty()) continue;
        labels.push_back(in_language(origin) + ": " + base::text::join(words, ITEMS));
      }
    }
    if (!labels.empty()) said += lead("lookup") + base::text::join(labels, GROUPS);
  } else {
    std::string reason = "?";
    if (code && !code->empty()) {
      // A code without a text of its own is shown as it stands, so it can still be recognised in
      // the line.
      reason = hint::REASONS.contains(*code) ? std::string(hint::REASONS.text(*code, language)) : *code;
    }
    said = table->text("silent") + config::cmd(reason);
    // Comparing an optional with a text is false when it is unset, so a row without a reason skips
    // these additions.
    if (code == "error") {
      const std::optional<std::string> error = text_of(row, "error");
      // The error text goes in as an argument and not as part of the format, so a percent sign in
      // it is not read as a placeholder.
      if (error && !error->empty()) said += base::percent_format(" (%s)", {*error});
    }
    if (code == "out-of-time" && stage != nullptr) {
      said += base::percent_format(" (%s)", {in_language(*stage)});
    }
    const std::optional<std::string> indexing = text_of(row, "indexing");
    if (code == "no-index" && indexing && hint::INDEXING.contains(*indexing)) {
      said += table->text("then") + config::cmd(hint::INDEXING.text(*indexing, language));
    }
    std::vector<std::string> words;
    if (terms != nullptr) {
      for (const hint::CodeText& origin : hint::ORIGINS.items()) {
        // Here the words of all origins form one list without labels, and empty ones are kept,
        // while the branch above groups them by origin and drops empty ones.
        for (auto& word : texts_in(terms->find(origin.key), Empty::kept)) words.push_back(word);
      }
    }
    if (!words.empty()) said += table->text("words") + base::text::join(words, ITEMS);
  }

  // Placed after both branches, so the states asked for are told whether or not the row spoke.
  if (!asked.empty()) {
    std::vector<std::string> labels;
    for (const std::string& state : asked) {
      labels.push_back(hint::states::LABELS.at(state).at(std::string(language)));
    }
    said += table->text("asked") + base::text::join(labels, ITEMS);
  }

  const std::optional<std::string> ts = text_of(row, "ts");
  std::string when = "?";
  if (ts && !ts->empty()) {
    when = *ts;
    // Puts a blank between day and time, so "T10:15" reads " 10:15". Every capital T in the text
    // is replaced, not just the first.
    std::replace(when.begin(), when.end(), 'T', ' ');
  }
  const std::optional<std::string> assistant = text_of(row, "assistant");
  const std::string who = assistant && !assistant->empty() ? *assistant : "?";
  const std::string head = base::text::join(
      {when, who, said, base::percent_format(table->text("ms"), {duration_of(row.find("ms"))})}, PARTS);

  // With one of these reasons the line already tells of the index, so the note on it is left out.
  const bool is_index_reason = code == "no-index" || code == "bad-index" || code == "index-busy";
  const std::optional<std::string> index = text_of(row, "index");
  if (!is_index_reason && index && hint::INDEX_NOTES.contains(*index)) {
    // This note and the journal's go in at the front, and the journal's comes second, so the final
    // order is journal, index, late stage, then the notes added below.
    notes.insert(notes.begin(), in_language(*hint::INDEX_NOTES.find(*index)));
  }
  const std::optional<std::string> journal = text_of(row, "journal");
  if (journal && hint::JOURNAL_NOTES.contains(*journal)) {
    notes.insert(notes.begin(), in_language(*hint::JOURNAL_NOTES.find(*journal)));
  }
  const std::vector<std::string> from_start = texts_in(row.find("reply_from_start"), Empty::dropped);
  if (!from_start.empty()) {
    notes.push_back(lead("from-start") + base::text::join(from_start, ITEMS));
  }
  const std::vector<std::string> echoed = texts_in(row.find("maps_echo"), Empty::dropped);
  if (!echoed.empty()) notes.push_back(lead("maps-echo") + base::text::join(echoed, ITEMS));
  // Each name serves twice, as the member read from a map's entry and as the key of the lead
  // before the ids. The ids of both maps share one note.
  for (const std::string_view field : {"seen", "echo"}) {
    std::vector<std::string> ids;
    if (sources != nullptr) {
      for (const MapKind& kind : MAP_KINDS) {
        const Value* entry = sources->object_at(kind.key);
        if (entry == nullptr) continue;
        for (auto& id : texts_in(entry->find(field), Empty::dropped)) ids.push_back(id);
      }
    }
    if (!ids.empty()) notes.push_back(lead(field) + base::text::join(ids, ITEMS));
  }

  std::string line = head;
  // Each note brings its own separator, so a row without notes ends right after the duration.
  for (const std::string& note : notes) line += std::string(PARTS) + note;
  return line;
}

}  // namespace core::recall
