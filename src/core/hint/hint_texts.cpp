// core/hint/hint_texts.cpp
#include "core/hint/hint_texts.hpp"

#include <stdexcept>

#include "core/config/command_text.hpp"

namespace core::recall {

namespace {

using Lines = std::vector<std::string>;
using Items = std::vector<std::pair<std::string, TextValue>>;

// The words that stand for every state, in both languages.
const Lines ALL_STATES = {"all", "все", "всё"};

Items english() {
  return {
      {"head", "🧠 Talvonix · Conversation archive (look if needed):"},
      {"found", "\"%s\""},
      {"events", "word-based search categories: "},
      {"records", "records: %d"},
      {"read", "latest records read: %d"},
      {"asked", " · asked: "},
      {"list", "   open a category: python3 -m talvonix recall list \"word\" breakage"},
      {"find", "   search the archive: python3 -m talvonix find \"two three words\""},
      {"list-of", "   open a category: python3 -m talvonix recall list \"%s\"%s"},
      {"find-of", "   search the archive: python3 -m talvonix find \"%s\""},
      {"maps-find",
       "   search the maps: python3 -m talvonix fact find \"word\" · "
       "python3 -m talvonix plan find \"word\""},
      {"maps-find-of",
       "   search the maps: python3 -m talvonix fact find \"%s\" · "
       "python3 -m talvonix plan find \"%s\""},
      {"told", "told: "},
      {"pointed", "\"%s\" -> %s"},
      {"silent", "silent: "},
      {"words", " · words: "},
      {"ms", "%s ms"},
      {"late", "stopped at its limit (%s)"},
      {"then", " - "},
      {"total", "of the last %d: told %d, silent %d"},
      {"reasons", " (%s)"},
      {"timing", " · %d ms as a rule, %d ms at most"},
      {"map", "map: "},
      {"work", "tasks: %d, unfinished: %d"},
      {"cards", "%d cards"},
      {"undone", ", %d with unfinished tasks"},
      {"seek", "python3 -m talvonix fact find \"word\""},
      {"undone-of", "         unfinished: "},
      {"task", "%s \"%s\""},
      {"undone-more", " · %d more"},
      {"deferred", " (deferred)"},
      {"blocked", " (blocked)"},
      {"open-task", " · python3 -m talvonix plan get %s"},
      {"none",
       Lines{
           "No calls of the hint have been seen yet.",
           "Check that the settings of the assistant have the hook line (UserPromptSubmit) "
           "with the",
           "command:   python3 -m talvonix recall --assistant claude   (or codex)",
           "The log of the calls: %s",
       }},
      {"no", "no records"},
      {"all", ALL_STATES},
      {"more",
       "   and %d more (older): add a number to the end of the command, for example %d"},
      {"open", "open a record: python3 -m talvonix context ADDRESS"},
      {"open-of",
       "open a record: python3 -m talvonix context %s   (any address of the list - the same "
       "way)"},
      {"seek-of", "python3 -m talvonix fact find \"%s\""},
      {"state", "not a state: %s. The states: %s (or: all)"},
      {"build", "build it: python3 -m talvonix index"},
  };
}

Items russian() {
  return {
      {"head", "🧠 Talvonix · Архив разговоров (смотреть — по необходимости):"},
      {"found", "«%s»"},
      {"events", "разделы поиска по словам: "},
      {"records", "записей: %d"},
      {"read", "прочитано свежих записей: %d"},
      {"asked", " · спрошено: "},
      {"list", "   открыть раздел: python3 -m talvonix recall list \"слово\" поломка"},
      {"find", "   поиск по архиву: python3 -m talvonix find \"два три слова\""},
      {"list-of", "   открыть раздел: python3 -m talvonix recall list \"%s\"%s"},
      {"find-of", "   поиск по архиву: python3 -m talvonix find \"%s\""},
      {"maps-find",
       "   поиск по картам: python3 -m talvonix fact find \"слово\" · "
       "python3 -m talvonix plan find \"слово\""},
      {"maps-find-of",
       "   поиск по картам: python3 -m talvonix fact find \"%s\" · "
       "python3 -m talvonix plan find \"%s\""},
      {"told", "подсказала: "},
      {"pointed", "«%s» → %s"},
      {"silent", "молчала: "},
      {"words", " · слова: "},
      {"ms", "%s мс"},
      {"late", "остановлена на пределе (%s)"},
      {"then", " — "},
      {"total", "из последних %d: подсказала %d, молчала %d"},
      {"reasons", " (%s)"},
      {"timing", " · обычно %d мс, дольше всего %d мс"},
      {"map", "карта: "},
      {"work", "задач: %d, не закончено: %d"},
      {"cards", "карточек %d"},
      {"undone", ", с незаконченными задачами %d"},
      {"seek", "python3 -m talvonix fact find \"слово\""},
      {"undone-of", "         не закончено: "},
      {"task", "%s «%s»"},
      {"undone-more", " · ещё %d"},
      {"deferred", " (отложено)"},
      {"blocked", " (стоит)"},
      {"open-task", " · python3 -m talvonix plan get %s"},
      {"none",
       Lines{
           "Вызовов подсказки ещё не было.",
           "Проверьте, что в настройке ассистента есть строка хука (UserPromptSubmit) с командой:",
           "   python3 -m talvonix recall --assistant claude   (или codex)",
           "Журнал вызовов: %s",
       }},
      {"no", "записей нет"},
      {"all", ALL_STATES},
      {"more", "   и ещё %d (старше): добавьте число в конец команды, например %d"},
      {"open", "открыть запись: python3 -m talvonix context АДРЕС"},
      {"open-of",
       "открыть запись: python3 -m talvonix context %s   (любой адрес из списка — так же)"},
      {"seek-of", "python3 -m talvonix fact find \"%s\""},
      {"state", "нет такого состояния: %s. Состояния: %s (или: все)"},
      {"build", "соберите его: python3 -m talvonix index"},
  };
}

// The stored tables, made on first use.
const std::shared_ptr<const TextTable>& stored(std::string_view language) {
  static const auto EN = std::make_shared<const TextTable>(english());
  static const auto RU = std::make_shared<const TextTable>(russian());
  if (language == "en") return EN;
  if (language == "ru") return RU;
  throw std::out_of_range("no hint texts for the language " + std::string(language));
}

}  // namespace

TextTable::TextTable(std::vector<std::pair<std::string, TextValue>> items)
    : m_items(std::move(items)) {}

const TextValue& TextTable::value(std::string_view key) const {
  for (const auto& [name, value] : m_items) {
    if (name == key) return value;
  }
  throw std::out_of_range("no hint text " + std::string(key));
}

const std::string& TextTable::text(std::string_view key) const {
  const auto* text = std::get_if<std::string>(&value(key));
  if (text == nullptr) throw std::out_of_range("the hint text " + std::string(key) + " is a list");
  return *text;
}

const std::vector<std::string>& TextTable::list(std::string_view key) const {
  const auto* list = std::get_if<std::vector<std::string>>(&value(key));
  if (list == nullptr) throw std::out_of_range("the hint text " + std::string(key) + " is no list");
  return *list;
}

std::shared_ptr<const TextTable> texts(std::string_view language) {
  const auto& table = stored(language);
  if (!config::command()) return table;
  Items items;
  for (const auto& [key, value] : table->items()) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      items.emplace_back(key, config::cmd_text(*text));
      continue;
    }
    Lines lines;
    for (const auto& line : std::get<Lines>(value)) lines.push_back(config::cmd_text(line));
    items.emplace_back(key, std::move(lines));
  }
  return std::make_shared<const TextTable>(std::move(items));
}

}  // namespace core::recall
