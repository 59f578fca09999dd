// core/hint/hint_texts.cpp
#include "core/hint/hint_texts.hpp"

#include <algorithm>
#include <stdexcept>

#include "base/text.hpp"
#include "core/config/command_text.hpp"

namespace core::hint {

namespace {

using Lines = std::vector<std::string>;
using Items = std::vector<std::pair<std::string, TextValue>>;

// The rows whose text is a list: its lines, joined by line feeds.
constexpr std::string_view LISTS[] = {"none", "all", "linked"};

// Each row is a key, the English text and the Russian text. The same arguments fill whichever
// language is chosen, so both texts of a row need the same "%" marks in the same order: "total"
// with 10, 7 and 3 gives "of the last 10: told 7, silent 3". Leading spaces, separators and
// closing blanks are part of a text. In "list-of" the second mark follows the quote directly, so a
// state must bring its own space: "page" and " fix" give list "page" fix. A row meant as a list
// must also have its key in LISTS, or list() throws for it.
constexpr base::Said SAID[] = {
    {"head", "🧠 Talvonix · Conversation archive (look if needed):",
     "🧠 Talvonix · Архив разговоров (смотреть — по необходимости):"},
    {"found", "\"%s\"", "«%s»"},
    {"events", "word-based search categories: ", "разделы поиска по словам: "},
    {"records", "records: %d", "записей: %d"},
    {"read", "latest records read: %d", "прочитано свежих записей: %d"},
    {"asked", " · asked: ", " · спрошено: "},
    {"list", "   open a category: python3 -m talvonix recall list \"word\" breakage",
     "   открыть раздел: python3 -m talvonix recall list \"слово\" поломка"},
    {"find", "   search the archive: python3 -m talvonix find \"two three words\"",
     "   поиск по архиву: python3 -m talvonix find \"два три слова\""},
    {"list-of", "   open a category: python3 -m talvonix recall list \"%s\"%s",
     "   открыть раздел: python3 -m talvonix recall list \"%s\"%s"},
    {"find-of", "   search the archive: python3 -m talvonix find \"%s\"",
     "   поиск по архиву: python3 -m talvonix find \"%s\""},
    {"maps-find",
     "   search the maps: python3 -m talvonix fact find \"word\" · "
     "python3 -m talvonix plan find \"word\"",
     "   поиск по картам: python3 -m talvonix fact find \"слово\" · "
     "python3 -m talvonix plan find \"слово\""},
    {"maps-find-of",
     "   search the maps: python3 -m talvonix fact find \"%s\" · "
     "python3 -m talvonix plan find \"%s\"",
     "   поиск по картам: python3 -m talvonix fact find \"%s\" · "
     "python3 -m talvonix plan find \"%s\""},
    {"told", "told: ", "подсказала: "},
    {"pointed", "\"%s\" -> %s", "«%s» → %s"},
    {"silent", "silent: ", "молчала: "},
    {"words", " · words: ", " · слова: "},
    {"ms", "%s ms", "%s мс"},
    {"late", "stopped at its limit (%s)", "остановлена на пределе (%s)"},
    {"then", " - ", " — "},
    {"total", "of the last %d: told %d, silent %d", "из последних %d: подсказала %d, молчала %d"},
    {"reasons", " (%s)", " (%s)"},
    {"timing", " · %d ms as a rule, %d ms at most", " · обычно %d мс, дольше всего %d мс"},
    {"map", "map: ", "карта: "},
    {"work", "tasks: %d, unfinished: %d", "задач: %d, не закончено: %d"},
    {"cards", "%d cards", "карточек %d"},
    {"undone", ", %d with unfinished tasks", ", с незаконченными задачами %d"},
    {"seek", "python3 -m talvonix fact find \"word\"", "python3 -m talvonix fact find \"слово\""},
    {"undone-of", "         unfinished: ", "         не закончено: "},
    {"task", "%s \"%s\"", "%s «%s»"},
    {"undone-more", " · %d more", " · ещё %d"},
    {"deferred", " (deferred)", " (отложено)"},
    {"blocked", " (blocked)", " (стоит)"},
    {"open-task", " · python3 -m talvonix plan get %s", " · python3 -m talvonix plan get %s"},
    // A list, one line of it per line below.
    {"none",
     "No calls of the hint have been seen yet.\n"
     "Check that the settings of the assistant have the hook line (UserPromptSubmit) with the\n"
     "command:   python3 -m talvonix recall --assistant claude   (or codex)\n"
     "The log of the calls: %s",
     "Вызовов подсказки ещё не было.\n"
     "Проверьте, что в настройке ассистента есть строка хука (UserPromptSubmit) с командой:\n"
     "   python3 -m talvonix recall --assistant claude   (или codex)\n"
     "Журнал вызовов: %s"},
    // A list: `recall why` where the hooks answer through a linked maps profile.
    {"linked",
     "The hooks of this computer answer through the linked maps profile, and those calls keep no log:\n"
     "recall why has nothing of them to show (rows above, if any, are from before the link).\n"
     "What the word matches wait for (\"Search incomplete\"): python3 -m talvonix recall words status",
     "Хуки этого компьютера отвечают через подключённый профиль карт, и эти вызовы журнала не ведут:\n"
     "recall why нечего о них показать (строки выше, если есть, — из времени до подключения).\n"
     "Чего ждёт поиск по словам («Поиск неполный»): python3 -m talvonix recall words status"},
    {"no", "no records", "записей нет"},
    // A list: the words that stand for every state, the same in both languages.
    {"all", "all\nвсе\nвсё", "all\nвсе\nвсё"},
    {"more", "   and %d more (older): add a number to the end of the command, for example %d",
     "   и ещё %d (старше): добавьте число в конец команды, например %d"},
    {"open", "open a record: python3 -m talvonix context ADDRESS", "открыть запись: python3 -m talvonix context АДРЕС"},
    {"open-of",
     "open a record: python3 -m talvonix context %s   (any address of the list - the same "
     "way)",
     "открыть запись: python3 -m talvonix context %s   (любой адрес из списка — так же)"},
    {"seek-of", "python3 -m talvonix fact find \"%s\"", "python3 -m talvonix fact find \"%s\""},
    {"state", "not a state: %s. The states: %s (or: all)", "нет такого состояния: %s. Состояния: %s (или: все)"},
    {"build", "build it: python3 -m talvonix index", "соберите его: python3 -m talvonix index"},
    {"unread-secrets", "secrets.txt cannot be read: the secrets listed in it are not masked",
     "secrets.txt не читается: секреты из его списка не скрываются"},
};

// Why a call kept silent, by the reason code of its log row.
constexpr CodeText REASON_TEXTS[] = {
    {"off", "the hint is switched off in the config (\"recall\": false)",
     "подсказка выключена в настройке (\"recall\": false)"},
    {"bad-transcript", "the journal of the chat is of a kind the reader does not know",
     "журнал чата незнакомого вида, прочитать его не удалось"},
    {"no-session", "the assistant did not name the chat, and its journal does not name it either",
     "ассистент не назвал чат, и в журнале чата его имени тоже нет"},
    {"no-terms", "the question has no exact names and the last reply has no names",
     "в вопросе нет точных имён, в прошлом ответе нет имён"},
    {"maps-only", "the names of the last reply are not in the maps (the archive is not asked about them)",
     "имён из прошлого ответа в картах нет (архив о них не спрашивают)"},
    {"new-subject", "the question says the subject changes and gives no exact names itself",
     "вопрос говорит о смене темы и сам точных имён не называет"},
    {"thanks", "the message only thanks and asks nothing: the names of the last reply are not looked up",
     "сообщение только благодарит и ни о чём не спрашивает: имена прошлого ответа не ищутся"},
    {"hint-feedback", "the question asks for feedback on the hints, not for the previous subject",
     "вопрос просит оценить подсказки, а не вернуться к прошлому предмету"},
    {"put-in",
     "the program wrote the question, not the person (a notice of a background task, an answer it "
     "could not read)",
     "вопрос вписала программа, а не человек (уведомление о фоновой задаче, ответ, который не "
     "прочесть)"},
    {"no-index", "there is no index of the chats yet", "индекса чатов ещё нет"},
    {"bad-index",
     "the index of the chats cannot be read: it is damaged or is not an index. It may be deleted "
     "and built anew: python3 -m talvonix index",
     "индекс чатов не читается: он повреждён или это не индекс. Его можно удалить и собрать "
     "заново: python3 -m talvonix index"},
    {"index-busy", "the index of the chats was being written at that moment", "индекс чатов в этот момент обновлялся"},
    {"no-history", "there are no earlier chats", "прошлых чатов нет"},
    {"no-hits", "the earlier chats do not have these words", "этих слов в прошлых чатах нет"},
    {"too-many",
     "the words stand in too many records, and the question does not say what to look for (a "
     "breakage, a fix, the latest...)",
     "слова стоят в слишком многих записях, а вопрос не говорит, что искать (поломку, ремонт, "
     "свежее…)"},
    {"weak-events", "no telling word stands near them (a breakage, a fix, a rollback...)",
     "рядом с ними нет говорящего слова (поломка, ремонт, откат…)"},
    {"no-such", "the name stands in many records, and the latest of them do not tell of what was asked",
     "имя стоит во многих записях, и свежие из них не о том, о чём спросили"},
    {"nothing-new", "this was already told in this chat", "об этом в этом чате уже подсказывала"},
    {"no-reader", "the hint was ready, but nobody was there to take it (the output was closed)",
     "подсказка была готова, но её некому было принять (вывод закрыт)"},
    {"out-of-time", "ran out of time - nothing is said after a look that is not whole",
     "не уложилась в срок — по недосмотренному не подсказывает"},
    {"error", "something went wrong inside the hint", "внутри подсказки случилась ошибка"},
    {"archive-error", "the conversation archive could not be searched", "поиск по архиву разговоров не выполнен"},
};

// The state of the chat index, as the log row names it.
constexpr CodeText INDEX_NOTE_TEXTS[] = {
    {"stale", "the index was built by another version of the program: the indexing rebuilds it",
     "индекс собран другой версией программы: обновление пересоберёт его"},
};

// What became of the start of background indexing.
constexpr CodeText INDEXING_TEXTS[] = {
    {"started", "its building has been started", "его сборка запущена"},
    {"recent", "its building was started less than a minute ago", "его сборку запустили меньше минуты назад"},
    {"failed", "its building could not be started - run: python3 -m talvonix index",
     "запустить его сборку не удалось — запустите: python3 -m talvonix index"},
};

// The state of the chat's journal.
constexpr CodeText JOURNAL_NOTE_TEXTS[] = {
    {"cut", "the journal of the chat is longer than what is read: the last reply was not seen whole",
     "журнал чата длиннее того, что читается: прошлый ответ виден не целиком"},
    {"missing", "the journal of the chat was not found", "журнал чата не найден"},
};

// Where a call that reached its hard limit stopped.
constexpr CodeText STAGE_TEXTS[] = {
    {"event", "the question was still coming: its sender did not close it",
     "вопрос ещё не пришёл целиком: отправитель его не закрыл"},
    {"look", "while looking into the chats", "во время поиска по чатам"},
    {"map", "while reading the map", "пока читала карту"},
    {"say", "while handing the hint over", "пока передавала подсказку"},
    {"state", "while writing down what was shown", "пока записывала, что показано"},
    {"indexing", "while starting the indexing", "пока запускала обновление индекса"},
    {"log", "while writing this log", "пока писала этот журнал"},
};

// What the hint looked for, by origin.
constexpr CodeText ORIGIN_TEXTS[] = {
    {"prompt", "from question", "из вопроса"},
    {"numbers", "numbers from question", "номера из вопроса"},
    {"reply", "from assistant reply", "из ответа ИИ"},
    {"maps", "reply names for the maps", "имена для карт из ответа ИИ"},
    {"before", "from previous question", "из прошлого вопроса"},
};

// The fixed leads of a `recall why` account.
constexpr CodeText ACCOUNT_LEAD_TEXTS[] = {
    {"lookup", " \u00B7 lookup \u2014 ", " \u00B7 поиск \u2014 "},
    {"from-start", "start-thread names do not open a new topic: ", "имена из стартовой нити не открывают новую тему: "},
    {"maps-echo", "reply names only repeat a hint: ", "имена из ответа лишь повторяют подсказку: "},
    {"seen", "already seen in this chat: ", "уже видел в этом чате: "},
    {"echo", "echo of a hint, cards not repeated: ", "эхо подсказки, карточки не повторены: "},
};

// The stored tables, made on first use.
const std::shared_ptr<const TextTable>& stored(std::string_view language) {
  // Strings and vectors have to be built at run time, hence local statics, which the language
  // initializes once even when several threads arrive together. The first call builds both tables,
  // whichever language it asks for. Both get the same LISTS, so a key is a text in both languages
  // or a list in both.
  static const auto EN = std::make_shared<const TextTable>(said_table(SAID, "en", LISTS));
  static const auto RU = std::make_shared<const TextTable>(said_table(SAID, "ru", LISTS));
  if (language == "en") return EN;
  if (language == "ru") return RU;
  // The names are compared exactly, so "EN" or an empty name ends up here. The check has to be
  // made in this function because said_table would take an unknown language as English and hide
  // the mistake.
  throw std::out_of_range("no hint texts for the language " + std::string(language));
}

}  // namespace

// The items are taken by value and moved in, so a caller that moves its vector hands over the
// strings without copying them. Keys are not checked for duplicates here.
TextTable::TextTable(std::vector<std::pair<std::string, TextValue>> items) : m_items(std::move(items)) {}

// Looks through the entries in order, and both text() and list() go through it. The reference
// points into this table, so it is valid only as long as the table lives: a caller of texts() must
// keep the returned shared_ptr while it uses a text, since a table made for a fixed command may
// have no other owner.
const TextValue& TextTable::value(std::string_view key) const {
  for (const auto& [name, value] : m_items) {
    // The first match wins. A later entry with the same key would still show up in items(), but
    // could not be reached by its key.
    if (name == key) return value;
  }
  throw std::out_of_range("no hint text " + std::string(key));
}

// An unknown key fails inside value(), before the kind of the entry is looked at, so the two
// mistakes give different messages under one exception type.
const std::string& TextTable::text(std::string_view key) const {
  // Asking through a pointer gives null for the other alternative, where std::get would throw
  // std::bad_variant_access and lose the key from the message.
  const auto* text = std::get_if<std::string>(&value(key));
  // For example, text("all") on a stored table stops here with "the hint text all is a list".
  if (text == nullptr) throw std::out_of_range("the hint text " + std::string(key) + " is a list");
  return *text;
}

// The counterpart of text(): on a stored table list("all") returns the three items "all", "все"
// and "всё", while list("ms") throws because that entry is a single string.
const std::vector<std::string>& TextTable::list(std::string_view key) const {
  const auto* list = std::get_if<std::vector<std::string>>(&value(key));
  if (list == nullptr) throw std::out_of_range("the hint text " + std::string(key) + " is no list");
  return *list;
}

// Makes one entry per row and keeps the order of the rows, so tables built from the same rows for
// two languages line up entry by entry.
TextTable said_table(std::span<const base::Said> rows, std::string_view language,
                     std::span<const std::string_view> lists) {
  Items items;
  for (const base::Said& row : rows) {
    const std::string_view text = base::said_in(row, language);
    // With the default empty `lists` the search ends at once and each row becomes a text. A key in
    // `lists` that no row has is passed over without an error.
    if (std::find(lists.begin(), lists.end(), row.key) == lists.end()) {
      // The text is copied into a string of its own, so the finished table does not depend on the
      // rows staying alive.
      items.emplace_back(row.key, std::string(text));
      continue;
    }
    Lines lines;
    // The line feeds are separators and do not stay in the items: the row "none" becomes four
    // lines in either language. A "%s" stays in the line it stood in, here the last one, so a user
    // of the list fills that item and not the whole.
    for (const std::string_view line : base::text::split(text, "\n")) lines.emplace_back(line);
    items.emplace_back(row.key, std::move(lines));
  }
  return TextTable(std::move(items));
}

// The pointer leads into the rows the table was made over, not to a copy. For a code that may have
// no row, ask this or contains() first, since text() throws.
const CodeText* CodeTable::find(std::string_view code) const noexcept { return base::said_find(m_items, code); }

// Unlike said_table, this has no fallback to English: a language other than "en" and "ru" is an
// error even when the code is known.
std::string_view CodeTable::text(std::string_view code, std::string_view language) const {
  // The code is looked up before the language is checked, so when both are wrong the exception is
  // about the code. The last argument is the start of that message.
  const CodeText& item = base::said_row(m_items, code, "no text for the code ");
  if (language == "en") return item.en;
  if (language == "ru") return item.ru;
  throw std::out_of_range("no text for the language " + std::string(language));
}

// constinit makes the compiler refuse a table that would need run-time initialization, which is
// what allows its use from other static objects. The table holds only a span, so the array behind
// it must have static storage, as REASON_TEXTS has.
constinit const CodeTable REASONS(REASON_TEXTS);
// A table of one row. Any other index state gives nullptr from find() and an exception from
// text().
constinit const CodeTable INDEX_NOTES(INDEX_NOTE_TEXTS);
// These texts speak of "its building" without naming the index, so they need to follow a text that
// does, such as the one for "no-index".
constinit const CodeTable INDEXING(INDEXING_TEXTS);
// Both codes are values that _journal puts into its `journal` field. That field can also hold the
// kind of the journal, such as "codex" or "unknown", which has no row here, so test the code
// before calling text().
constinit const CodeTable JOURNAL_NOTES(JOURNAL_NOTE_TEXTS);
// A new stage needs its row in STAGE_TEXTS before its code is looked up, or text() throws in place
// of explaining where the call stopped.
constinit const CodeTable STAGES(STAGE_TEXTS);
// items() gives the origins in the order of the rows, so moving a row changes the order for
// whoever walks the table.
constinit const CodeTable ORIGINS(ORIGIN_TEXTS);
// The leads carry their own punctuation and closing space, so what follows is appended directly:
// "seen" and a name give "already seen in this chat: page.html".
constinit const CodeTable ACCOUNT_LEADS(ACCOUNT_LEAD_TEXTS);

// In a raw string the quotes, indents and line breaks are printed as they stand, and the text
// starts right after the opening parenthesis so that no blank line comes first. A closing
// parenthesis directly followed by a double quote would end the literal early.
constinit const std::string_view USAGE =
    R"(The hint of Talvonix: says when earlier chats have records about what is being discussed.

  python3 -m talvonix recall --assistant claude
  python3 -m talvonix recall --assistant codex
      The hook of the assistant (UserPromptSubmit). The event is one JSON object on stdin, and
      stdin must then be closed; what is printed goes to the assistant together with the question.
      Never fails: silence and exit code 0. To try it by hand:
        echo '{"session_id": "try", "prompt": "what about page.html?"}' | python3 -m talvonix recall --assistant claude

  python3 -m talvonix recall list "word" [state] [N]
      The records behind a number of the hint: the earlier records that have the word (of several
      words - the records where they stand together), the freshest first, N of them (30 unless
      said). With a state - only the records that tell of it near the word: deploy, breakage, fix,
      rollback, decision, cancellation, check, removal, setup, plan, place.
      These are word-based search categories, not current code statuses. A record may belong
      to several categories: fixing cancellation handling is both fix and cancellation.

  python3 -m talvonix recall why [--last N]
      The last N calls (10 unless said) in plain words: what the hint told, or why it kept silent.

Switch: "recall": false in the config turns the hint off.)";

// The language is fixed because USAGE exists in English only. The result is made anew at each call
// and nothing is kept here.
std::string usage() { return config::help_text(USAGE, "en"); }

// The language is checked by stored() first, so a wrong one throws whether or not a command is
// fixed.
std::shared_ptr<const TextTable> texts(std::string_view language) {
  const auto& table = stored(language);
  // Returning the stored pointer shares the table, so calls in this state copy no texts. Once a
  // command is fixed, each call builds a whole new table; a caller that needs several texts does
  // better to ask once and keep the result.
  if (!config::command()) return table;
  Items items;
  for (const auto& [key, value] : table->items()) {
    if (const auto* text = std::get_if<std::string>(&value)) {
      items.emplace_back(key, config::cmd_text(*text));
      continue;
    }
    // TextValue has just two alternatives and the string was handled above, so std::get cannot
    // fail here.
    Lines lines;
    // Each line is converted separately, which keeps the number and order of the items the same as
    // in the stored list.
    for (const auto& line : std::get<Lines>(value)) lines.push_back(config::cmd_text(line));
    items.emplace_back(key, std::move(lines));
  }
  // The stored table is left as it was, so pointers handed out earlier still show the texts they
  // showed before.
  return std::make_shared<const TextTable>(std::move(items));
}

}  // namespace core::hint
