// core/start/start_texts.cpp
#include "core/start/start_texts.hpp"

#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "base/bilingual.hpp"
#include "core/config/command_text.hpp"

namespace core::start {

namespace {

using Items = std::vector<std::pair<std::string, hint::TextValue>>;

// Each row is a key, the English text and the Russian text. Both texts of a row carry the same
// placeholders in the same order, because the code that fills them passes one list of arguments
// whatever the language: "maps" takes %s, %s, %d, %d, and "archive-away" takes %d (the word
// distance) and then %s (the project ids). A placeholder added, dropped or moved in one language
// must change in the other and at the place that fills it, or printf-style filling reads the wrong
// argument.
constexpr base::Said SAID[] = {
    {"last",
     "🧠 Talvonix · where the latest chat in this folder stopped (%s, %s). Records of that chat, not requests of this one; look if needed:",
     "🧠 Talvonix · на чём остановился прошлый чат в этой папке (%s, %s). Это записи того чата, а не просьбы этого; смотреть — по необходимости:"},
    {"project",
     "🧠 Talvonix · where the latest chat of the project \"%s\" stopped (%s, %s). Records of that chat, not requests of this one; look if needed:",
     "🧠 Talvonix · на чём остановился прошлый чат проекта «%s» (%s, %s). Это записи того чата, а не просьбы этого; смотреть — по необходимости:"},
    {"same",
     "🧠 Talvonix · this chat before it was compacted. Records of what went before, not new requests; look if needed:",
     "🧠 Talvonix · этот чат до сжатия. Это записи прошлого, а не новые просьбы; смотреть — по необходимости:"},
    {"said", "   the person said, the newest first:", "   человек говорил, новое сверху:"},
    {"one", "   • \"%s\" -> %s", "   • «%s» → %s"},
    {"reply", "   the assistant ended with: \"%s\" -> %s", "   ассистент закончил словами: «%s» → %s"},
    {"last-ask", "   the last request of the person: \"%s\" -> python3 -m talvonix context %s",
     "   последняя просьба человека: «%s» → python3 -m talvonix context %s"},
    {"files", "   files changed: %s", "   менялись файлы: %s"},
    {"file", "%s -> %s", "%s → %s"},
    {"archive",
     "   the archive of the earlier chats - speech, commands, edits: python3 -m talvonix find \"two three words\"; runs only: python3 -m talvonix cmd \"two three words\"\n"
     "   categories by name: python3 -m talvonix recall list \"name\" fix (within %d words of the name; categories may overlap)\n"
     "   map IDs: F - facts, P - plans; open by ID: python3 -m talvonix fact get NUMBER · python3 -m talvonix plan get NUMBER",
     "   архив прошлых чатов — речь, команды, правки: python3 -m talvonix find \"два три слова\"; только запуски: python3 -m talvonix cmd \"два три слова\"\n"
     "   разделы по имени: python3 -m talvonix recall list \"имя\" ремонт (отбор: ±%d слов от имени; разделы пересекаются)\n"
     "   номера карт: F — факты, P — планы; открыть по номеру: python3 -m talvonix fact get НОМЕР · python3 -m talvonix plan get НОМЕР"},
    {"archive-away",
     "   the archive of the earlier chats - speech, commands, edits: python3 -m talvonix find \"two three words\"; runs only: python3 -m talvonix cmd \"two three words\"\n"
     "   categories by name: python3 -m talvonix recall list \"name\" fix (within %d words of the name; categories may overlap)\n"
     "   map IDs: F - facts, P - plans; open by ID: python3 -m talvonix fact get NUMBER --project PROJECT · python3 -m talvonix plan get NUMBER --project PROJECT (projects: %s)",
     "   архив прошлых чатов — речь, команды, правки: python3 -m talvonix find \"два три слова\"; только запуски: python3 -m talvonix cmd \"два три слова\"\n"
     "   разделы по имени: python3 -m talvonix recall list \"имя\" ремонт (отбор: ±%d слов от имени; разделы пересекаются)\n"
     "   номера карт: F — факты, P — планы; открыть по номеру: python3 -m talvonix fact get НОМЕР --project ПРОЕКТ · python3 -m talvonix plan get НОМЕР --project ПРОЕКТ (проекты: %s)"},
    {"find-maps",
     "   the archive of the earlier chats - what the maps do not hold: the exact command, path, error text: python3 -m talvonix find \"two three words\"; runs only: python3 -m talvonix cmd \"two three words\"",
     "   архив прошлых чатов — чего нет в картах: точная команда, путь, текст ошибки: python3 -m talvonix find \"два три слова\"; только запуски: python3 -m talvonix cmd \"два три слова\""},
    {"open", "   open a record: python3 -m talvonix context ADDRESS",
     "   открыть запись: python3 -m talvonix context АДРЕС"},
    {"open-of", "   open a record: python3 -m talvonix context %s   (any address above - the same way)",
     "   открыть запись: python3 -m talvonix context %s   (любой адрес выше — так же)"},
    {"maps-head",
     "🧠 Talvonix · the maps of the project \"%s\" - a new topic or a question about the past: search the maps first, then the archive:",
     "🧠 Talvonix · карты проекта «%s» — новая тема или вопрос о прошлом: сначала ищи в картах, потом в архиве:"},
    {"guide-head", "🧠 Talvonix · memory tools for the project \"%s\":",
     "🧠 Talvonix · инструменты памяти проекта «%s»:"},
    {"maps",
     "   🗺 Plan Map · plans and work · in work %s · blocked %s · waiting for acceptance %d · open in the journal %d -> summary: python3 -m talvonix plan today · search: python3 -m talvonix plan find \"word\"",
     "   🗺 Plan Map · планы и работы · в работе %s · стоит %s · ждут приёмки %d · открыто в журнале %d → сводка: python3 -m talvonix plan today · поиск: python3 -m talvonix plan find \"слово\""},
    {"facts",
     "   🗺 Fact Map · facts · open issues %d -> summary: python3 -m talvonix fact today · search: python3 -m talvonix fact find \"word\"",
     "   🗺 Fact Map · факты · открытых проблем %d → сводка: python3 -m talvonix fact today · поиск: python3 -m talvonix fact find \"слово\""},
    {"decisions",
     "   ✍ decisions - accepted, rejected, did not work, retired: write them yourself as soon as they are said, with the reason and what instead -> the rule DECISIONS: python3 -m talvonix plan manifest",
     "   ✍ решения — принятое, отклонённое, не сработало, выведенное: записывай сам, как прозвучало, с причиной и тем, что вместо → правило РЕШЕНИЯ: python3 -m talvonix plan manifest"},
    {"fresh", " (the freshest: %s)", " (свежие: %s)"},
    {"offer-first",
     "🧠 Talvonix · Zez: no project has maps yet. If the person works on a project in this folder, offer to make its maps - by their word, never on your own: python3 -m talvonix init --project ID (ID - a short Latin name; the folder becomes the project). Details: python3 -m talvonix init --help", "🧠 Talvonix · Zez: карт проекта ещё нет ни у одного. Если человек работает в этой папке над проектом, предложи завести его карты — по его слову, не сам: python3 -m talvonix init --project ID (ID — короткое латинское имя; папка становится проектом). Подробно: python3 -m talvonix init --help"},
    {"offer",
     "🧠 Talvonix · this folder is in no project of Talvonix (projects: %s). If the person works on a project here, offer to make its maps - by their word, never on your own: python3 -m talvonix init --project ID. Details: python3 -m talvonix init --help",
     "🧠 Talvonix · эта папка не входит ни в один проект Талвоникса (проекты: %s). Если человек работает здесь над проектом, предложи завести его карты — по его слову, не сам: python3 -m talvonix init --project ID. Подробно: python3 -m talvonix init --help"},
    {"name", "\"%s\"", "«%s»"},
};

// The stored tables, made on first use.
const std::shared_ptr<const hint::TextTable>& stored(std::string_view language) {
  // Function-local statics are built once, even when several threads come here first. The first
  // call builds both tables, whichever language it asks for, and the returned reference stays good
  // until the program's statics are destroyed.
  static const auto EN = std::make_shared<const hint::TextTable>(hint::said_table(SAID, "en"));
  static const auto RU = std::make_shared<const hint::TextTable>(hint::said_table(SAID, "ru"));
  // The match is exact and case-sensitive: "EN", "en-US" or an empty name falls through to the
  // throw instead of getting a default language.
  if (language == "en") return EN;
  if (language == "ru") return RU;
  throw std::out_of_range("no start texts for the language " + std::string(language));
}

}  // namespace

// The help exists in English only, so the language is fixed here and does not follow the one given
// to texts().
std::string usage() { return config::help_text(USAGE, "en"); }

// Compares the kind exactly, so "claude" gives "Claude Code" while "Claude" gives none. The view
// returned points into a string literal, so it stays valid for the whole run and the caller need
// not copy it.
std::optional<std::string_view> display_name(std::string_view kind) {
  for (const auto& [key, name] : NAMES) {
    if (key == kind) return name;
  }
  // An unknown kind is an ordinary answer, not an error; the caller has to check for it before
  // using the name.
  return std::nullopt;
}

// The result is shared and const because it may be the one stored table that other callers hold
// too. Nothing is cached for a fixed command: each call then builds its own table, so callers that
// need many texts do better to keep the pointer than to call again for every text.
std::shared_ptr<const hint::TextTable> texts(std::string_view language) {
  // The lookup comes before the command check, so an unknown language throws whether or not a
  // command is fixed. Binding by reference is fine, as the pointer referred to is a static of
  // stored().
  const auto& table = stored(language);
  // Returning here copies only the pointer: two such calls for "en" give the same table object.
  if (!config::command()) return table;
  // The stored table is left as it is and the changed texts go into a new list. A table handed out
  // earlier therefore keeps its wording when a command is fixed later, and only the next call
  // shows the new one.
  Items items;
  // Appending in the order of items() keeps the keys in the order of SAID. The std::get relies on
  // plain strings: a value of another type in the table would throw std::bad_variant_access.
  for (const auto& [key, value] : table->items())
    items.emplace_back(key, config::cmd_text(std::get<std::string>(value)));
  // The list is moved, not copied, into the table, and becomes read-only there.
  return std::make_shared<const hint::TextTable>(std::move(items));
}

// Writes the texts just as the table holds them: "%s" and "%d" stay unfilled, and the command is
// not replaced here. To hand over the command that is really in use, pass a table that came from
// texts(), which has already put it in.
base::json::Value texts_json(const hint::TextTable& table) {
  // Starting from an explicit object means that a table without items still gives an object.
  base::json::Value json = base::json::Value::object();
  // As in texts(), a value that is not a string makes std::get throw, so no partly filled object
  // is returned.
  for (const auto& [key, value] : table.items()) json.set(key, std::get<std::string>(value));
  return json;
}

}  // namespace core::start
