#include "core/search/texts.hpp"

#include <limits>
#include <stdexcept>

#include "base/percent_format.hpp"
#include "base/repr.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/config/config.hpp"
#include "core/search/query.hpp"
#include "core/stamps/time_stamps.hpp"
#include "core/talks/settings.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::search {

// Every blank and line break inside the quotes belongs to the text. The English texts use a
// plain hyphen and plain double quotes where the Russian ones use an em dash and « ».
constexpr std::array<base::Said, TEXT_COUNT> TEXTS = {{
    // The search.
    {"not-updated", "the index was not updated ({error}): searching what is in it already",
     "индекс не обновлён ({error}): ищу по тому, что в нём уже есть"},
    // The output of findings.
    {"nothing", "nothing found", "ничего не найдено"},
    {"missing-outside", "   \"{w}\" - none within the chosen filters, {n} times without them",
     "   «{w}» — в выбранных фильтрах нет, а без них встречается {n} раз"},
    {"missing", "   \"{w}\" - not in the archives even once", "   «{w}» — не встречается в архивах ни разу"},
    {"present", "   \"{w}\" - {n} times, but not together with the other words",
     "   «{w}» — встречается {n} раз, но не вместе с остальными"},
    {"unread-files",
     "   ⚠ {files} file(s) of the archive the reader did not recognise ({lines} lines) - the memory is incomplete, "
     "\"it never happened\" cannot be claimed; check the version of talvonix / the format of the journals",
     "   ⚠ {files} файл(ов) архива не распознано читалкой ({lines} строк) — память неполная, «не было» утверждать "
     "нельзя; проверь версию talks / формат журналов"},
    {"unread-unknown",
     "   ⚠ the completeness of the archive was not checked (no index, or an index of an earlier version) - "
     "\"it never happened\" cannot be claimed",
     "   ⚠ полнота архива не проверялась (без кэша или кэш прежней версии) — «не было» утверждать нельзя"},
    {"not-in-chats",
     "   this spelling is not in the chats. Words are searched as written: try the start of the word without its "
     "ending, or another word",
     "   такого написания в переписке нет. Слова ищутся как написаны: попробуй начало слова без окончания "
     "(«плитк» найдёт и «плитка», и «плитку») или другое слово"},
    {"widen", "   widen the search: drop a date, --src or --no-out, use find instead of cmd, add --include-current",
     "   расширь фильтры: даты, --src, --no-out, cmd → find, --include-current"},
    {"drop-word", "   try dropping one word: each is there by itself",
     "   попробуй убрать одно слово — порознь они есть"},
    {"outcome-unknown", "   → outcome unknown (no answer in the archive)",
     "   → исход неизвестен (ответа в архиве нет)"},
    {"shown", "\nshown {shown} of {total}  ·  {kinds}  ·  {months}",
     "\nпоказано {shown} из {total}  ·  {kinds}  ·  {months}"},
    {"tip-word", "add a word or a -minus-word", "добавь слово или -минус-слово"},
    {"tip-no-out", "--no-out drops the output of commands", "--no-out уберёт вывод команд"},
    {"tip-dates", "--since / --until narrow by date", "--since / --until сузят по дате"},
    {"narrow", "narrow the query: {tips}", "сузь запрос: {tips}"},
    {"total", "\ntotal: {n}", "\nвсего: {n}"},
    // The commands.
    {"wants-number", "{name} needs a number", "{name} ждёт число"},
    {"wants-value", "{name} needs a value", "{name} ждёт значение"},
    {"wants-date", "{name} needs a date YYYY-MM-DD", "{name} ждёт дату ГГГГ-ММ-ДД"},
    // Dates end where ISO 8601's four-digit years end, at 1 and 9999.
    {"date-edge", "{name}: the date {date} is beyond the edge of the ISO calendar",
     "{name}: дата {date} за краем календаря ISO"},
    {"not-built", "talvonix: the index was not built ({error}): {text}{again}",
     "talvonix: индекс не собран ({error}): {text}{again}"},
    {"build-again", ". To rebuild the index: remove the file {path} and run python3 -m talvonix index",
     ". Собрать заново: удалите файл {path} и запустите python3 -m talvonix index"},
    {"busy-unchanged", "another run is writing the index now: this run changed nothing",
     "индекс сейчас пишет другой запуск: этот запуск ничего не менял"},
    {"stale", "the index of the earlier version was not rebuilt: the archive folder is unavailable: {roots}",
     "индекс прежней версии не пересобран: недоступна папка архива {roots}"},
    {"held",
     "the index of the earlier version was not rebuilt: another run is reading it and the system does not let it "
     "be replaced; the old index is whole, try again later",
     "индекс прежней версии не пересобран: его сейчас читает другой запуск, и система не даёт его заменить; "
     "старый индекс цел, повторите позже"},
    {"updated", "index updated: {reparsed} files reread, {removed} vanished files removed",
     "кэш обновлён: перечитано файлов {reparsed}, убрано исчезнувших {removed}"},
    {"busy-search",
     "another run is writing the index now: searching what is in it already - the answer may be incomplete, try "
     "again later",
     "индекс сейчас пишет другой запуск: ищу по тому, что в нём уже есть, — ответ может быть неполным, повторите "
     "позже"},
    {"no-out", "(the search went WITHOUT the output of commands - drop --no-out to search it too)",
     "(поиск шёл БЕЗ РЕЗУЛЬТАТОВ команд — убери --no-out, чтобы искать и в них)"},
    {"no-id", "no such id; a search gives ids: python3 -m talvonix find \"two three words\"", "не нашёл такой id"},
    // A short id whose first digits two chats' journals share, each holding that line.
    {"ambiguous-id", "this id fits records of more than one chat; give more of its digits: a search prints them",
     "этот id подходит к записям нескольких чатов; дайте больше его цифр: их печатает поиск"},
    {"no-index", "there is no index and no place to build it ({error}): searching the journals themselves",
     "индекса нет и собрать его негде ({error}): ищу по самим журналам"},
    {"index-trouble", "the index {what} ({error}: {text}): searching the journals themselves{again}",
     "индекс {what} ({error}: {text}): ищу по самим журналам{again}"},
    {"damaged", "is damaged", "повреждён"},
    {"not-open", "cannot be opened right now", "сейчас не открыть"},
    {"no-archive", "talvonix: the {name} chat archive named in the config is not a folder: {path}",
     "talvonix: архив чатов {name}, названный в настройке, — не папка: {path}"},
}};

namespace {

// The label word of each shown kind that has one.
constexpr base::Said KIND_LABELS[] = {
    {"speech", "speech", "речь"},  {"command", "command", "команда"},      {"edit", "edit", "правка"},
    {"result", "output", "вывод"}, {"retelling", "retelling", "пересказ"},
};

// The words of an origin label: its two leads, the role words of "user" and "assistant", and
// the words that stand for a role where the kind replaces it or none applies.
constexpr base::Said ORIGIN_WORDS[] = {
    {"client", "client: ", "клиент: "},
    {"role", " · role: ", " · роль: "},
    {"user", "user", "пользователь"},
    {"assistant", "assistant", "ассистент"},
    {"retelling", "retelling after a compaction", "пересказ после сжатия"},
    {"tool", "tool", "инструмент"},
    {"not-recorded", "not recorded", "не указана"},
};

// The warnings about journals that could not be read, filled by position.
constexpr base::Said WARNINGS[] = {
    {"unread-search", "talvonix: a journal could not be read (%s): the search went on without it",
     "talvonix: журнал не прочитан (%s): поиск шёл без него"},
    {"unread-refresh",
     "talvonix: the journal %s could not be read: its earlier rows stay in the index until the next try",
     "talvonix: журнал %s не прочитан: его прежние записи остаются в индексе до следующей попытки"},
};

// Python's str.format with named values: one pass, so a value that itself holds braces is
// taken as it stands.
std::string fill(std::string_view text, std::initializer_list<TextArg> values) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('{', i);
    if (open == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    out += text.substr(i, open - i);
    const size_t close = text.find('}', open);
    if (close == std::string_view::npos) throw std::invalid_argument("unclosed brace in a search text");
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const TextArg* found = nullptr;
    for (const auto& value : values) {
      if (value.name == name) found = &value;  // the last of one name, as keyword arguments can't repeat
    }
    if (found == nullptr) throw std::invalid_argument("no value for {" + std::string(name) + "}");
    out += found->value.text();
    i = close + 1;
  }
  return out;
}

std::string_view origin_word(std::string_view key, std::string_view language) {
  return base::said_text(ORIGIN_WORDS, language, key, "no origin word ");
}

std::string_view role_word(std::string_view role, std::string_view language) {
  if (role == "user" || role == "assistant") return origin_word(role, language);
  return {};
}

}  // namespace

std::string_view _lang() {
  try {
    const std::string language = talks::settings()->language;
    return language == "ru" ? "ru" : "en";
  } catch (const config::ConfigError&) {
    return "en";
  } catch (const platform::OsError&) {
    return "en";
  }
}

TextValue::TextValue(const Counts& counts) {
  m_text.push_back('{');  // not m_text = "{": GCC 12 warns falsely (-Wrestrict) about that
  bool is_first = true;
  for (const auto& [key, count] : counts) {
    if (!is_first) m_text += ", ";
    is_first = false;
    base::append_py_repr(m_text, key);
    m_text += ": ";
    m_text += std::to_string(count);
  }
  m_text += "}";
}

std::string T(std::string_view key, std::initializer_list<TextArg> values) {
  const std::string_view stored = base::said_text(TEXTS, _lang(), key, "no search text ");
  return config::cmd(values.size() == 0 ? std::string(stored) : fill(stored, values));
}

std::string warning(std::string_view key, const std::vector<std::string>& parts) {
  return base::fill_parts(base::said_text(WARNINGS, _lang(), key, "no search warning "), parts);
}

std::optional<std::string_view> kind_label(std::string_view kind, std::string_view language) {
  const base::Said* label = base::said_find(KIND_LABELS, kind);
  if (label == nullptr) return std::nullopt;
  return base::said_in(*label, language);
}

std::string origin_label(std::string_view source, std::string_view kind, std::string_view role,
                         std::optional<std::string_view> language) {
  const std::string_view chosen = language && !language->empty() ? *language : _lang();
  const std::string_view client = source == "claude" ? "Claude Code" : source == "codex" ? "Codex" : "?";
  std::string_view speaker = role_word(role, chosen);
  if (kind == "retelling") {
    speaker = origin_word("retelling", chosen);
  } else if (kind != "speech") {
    const bool is_tool = kind == "command" || kind == "result" || kind == "edit";
    speaker = is_tool ? origin_word("tool", chosen) : std::string_view();
  }
  if (speaker.empty()) speaker = origin_word("not-recorded", chosen);
  std::string out(origin_word("client", chosen));
  out += client;
  out += origin_word("role", chosen);
  out += speaker;
  return out;
}

namespace {

std::string joined_lines(std::string_view text) {
  std::string joined;
  bool is_first = true;
  for (const std::string_view line : base::text::splitlines(text)) {
    if (!is_first) joined += " ⏎ ";
    is_first = false;
    joined += line;
  }
  return joined;
}

std::string cut(std::string_view joined, std::size_t width) {
  std::string out(base::text::first_code_points(joined, width));
  out += " …";
  return out;
}

// A head of width + MORE code points joins to more than `width` of them, since each line end
// but a last one (CR LF at most: two) becomes three.
constexpr std::size_t MORE = 3;

}  // namespace

std::string shorten(std::string_view text, std::optional<std::size_t> width) {
  // A finding's text may be 300 KB for the 200 characters shown, so only a head of it is
  // joined when that decides the line: the lines of a head join to the start of what the
  // whole text's lines join to (a cut inside CR LF ends the line at the CR all the same).
  if (width && *width <= std::numeric_limits<std::size_t>::max() - MORE) {
    const std::string_view head = base::text::first_code_points(text, *width + MORE);
    if (head.size() < text.size()) return cut(joined_lines(head), *width);
  }
  std::string joined = joined_lines(text);
  if (!width || base::text::length(joined) <= *width) return joined;
  return cut(joined, *width);
}

std::optional<std::size_t> shorten_reads(std::optional<std::size_t> width) {
  // The head shorten joins: a text no longer is joined whole, to more than `width` code
  // points all the same, so the line is cut there as well.
  if (!width || *width > std::numeric_limits<std::size_t>::max() - MORE) return std::nullopt;
  return *width + MORE;
}

base::json::Value Summary::as_json() const {
  auto object_of = [](const Counts& counts) {
    base::json::Object object;
    for (const auto& [key, count] : counts) object.set(key, base::json::Value(count));
    return base::json::Value(std::move(object));
  };
  base::json::Object out;
  out.set("by_kind", object_of(by_kind));
  out.set("by_source", object_of(by_source));
  out.set("by_month", object_of(by_month));
  return base::json::Value(std::move(out));
}

Summary summarize(const std::vector<talks::Record>& hits) {
  Summary out;
  // The parts of one journal line share its stamp and lie side by side, newest first: their
  // month is read once.
  const std::string* last_ts = nullptr;
  std::int64_t* month = nullptr;
  for (const talks::Record& rec : hits) {
    ++out.by_kind[kind_of(rec)];
    ++out.by_source[rec.source];
    if (last_ts == nullptr || *last_ts != rec.ts) {
      const std::string day = local_date(rec.ts);
      month = &out.by_month[day.empty() ? std::string("?") : std::string(base::text::first_code_points(day, 7))];
      last_ts = &rec.ts;
    }
    ++*month;
  }
  return out;
}

std::string cache_from_env() {
  const auto value = platform::get_env("TALKS_CACHE");
  if (value && !value->empty()) return platform::absolute_path(*value).string();
  return talks::default_cache();
}

std::optional<std::vector<std::string>> roots_from_env() {
  const auto value = platform::get_env("TALKS_ROOTS");
  if (!value || value->empty()) return std::nullopt;
  std::vector<std::string> roots;
  for (const std::string_view part : base::text::split(*value, ";")) {
    // Absolute here, once: the index keeps journals by the paths the walk met, and the direct
    // scan, context and today must name the same journals by the same paths, or the ids a
    // find prints would not open.
    if (!part.empty()) roots.push_back(platform::absolute_path(std::string(part)).string());
  }
  return roots;
}

}  // namespace core::search
