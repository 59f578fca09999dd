// Synthetic chat archives for the index benchmarks.
//
// Writes a HOME-like folder with Claude Code journals under .claude/projects/<folder>/ and Codex
// rollouts under .codex/sessions/YYYY/MM/DD/, shaped line for line like what the assistants
// write: many short prompts and answers in English or Russian, tool calls with their commands
// and outputs (now and then an output of 10 to 500 KB), file edits, reasoning, token counts,
// and compaction summaries in long Claude Code chats. The same arguments give the same bytes,
// whatever the number of threads. Words come from a fixed vocabulary drawn with Zipf weights,
// so there are words in every record, words in few, and words in none but a handful.
//
//   corpus_gen ROOT TOTAL_BYTES JOURNALS SEED [--verify] [--count QUERY]...
//       ROOT gets .claude and .codex; TOTAL_BYTES is met to within one turn per journal.
//       --verify reads every journal back with the program's own readers and checks that it
//       gives exactly the records written (kind, role, text, line, position, compaction mark).
//       --count QUERY (repeatable) also counts the records whose lower-cased text contains
//       every blank-separated word of QUERY, as the index search matches them.
//   corpus_gen --append JOURNAL BYTES SEED
//       Appends whole turns, BYTES to 1.5 x BYTES of them, to a journal written by this
//       generator, and checks that reading on from the old end gives the records appended.
#include "corpus_text.hpp"

#include "base/text.hpp"
#include "core/talks/archive.hpp"
#include "core/talks/archive_reader.hpp"
#include "core/talks/claude.hpp"
#include "core/talks/codex.hpp"
#include "core/talks/readers.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using corpus::Alias;
using corpus::capitalise;
using corpus::Lang;
using corpus::Rng;
using corpus::splitmix;
using corpus::Writer;
using corpus::zipf_weights;

// ---- The vocabulary ----

// The most frequent words first; the Zipf rank follows this order.
constexpr std::string_view ENGLISH_HEAD =
    "the to and error a of is in it that for this we i you be with on not as can file are so if but or now let me "
    "at from have test will all by an which one function there check do code need should what use make it's "
    "then just value run here new line also more when build output path data change type would only add set "
    "like first see because config index search fix issue command my look case return string name used time "
    "other into no how some each our has any update was about list two where read write same way server call "
    "without cache query result still work after get they user version before instead directory module option "
    "source default wrong looks good since already field method class object empty true false null number "
    "missing next step parser format header request response timeout lock database table column row journal "
    "record refresh rebuild schema commit branch merge review pass fails failing passes warning compile link "
    "library binary script shell process thread memory size bytes limit start stop open close current previous "
    "last again correct exactly simple small large fast slow better problem reason expected actual though maybe "
    "probably sure done works think want know found looking trying seems means keep might could every both while "
    "until between inside outside local remote network client service token session chat message text word words "
    "match pattern regex escape quote unicode encoding decode language locale window linux python cmake ninja "
    "compiler sanitizer benchmark seconds latency throughput tests folder files lines changes errors values "
    "argument arguments variable variables loop branch callback handler event events queue worker workers retry "
    "deadline signal pipe socket stream buffer offset length count total average median peak resident growth "
    "appended journal's vanished rename atomic transaction rollback savepoint pragma vacuum trigram tokenizer "
    "lowercase uppercase folding normalise normalize whitespace newline separator delimiter boundary prefix "
    "suffix substring containment ranking balance newest oldest window context summary compaction retelling "
    "assistant assistants prompt prompts answer answers reply hint hints state states card cards mention "
    "mentions registry identifier identifiers collision ambiguous shortest longest unreadable permission "
    "permissions denied readable writable executable owner group mode archive archived sessions projects "
    "rollout rollouts fixture fixtures sandbox temporary cleanup leftover stale fresh warm cold startup shutdown "
    "please thanks okay right well really actually basically";

constexpr std::string_view RUSSIAN_HEAD =
    "и в не на что я с это как а по но он к мы у из за то так же для от вы все да нет если бы или там уже есть "
    "надо можно нужно сейчас файл тест ошибка проверить функция команда сборка индекс поиск строка путь значение "
    "вывод запуск код давай посмотрим теперь потом ещё только тоже почему потому когда где здесь сделать сделай "
    "исправь исправить работает падает проходит нашёл вижу кажется думаю наверное правильно неправильно быстро "
    "медленно память время секунды база таблица запись журнал обновление перестроить кэш версия ветка коммит "
    "слияние изменение изменения правка настройка настройки параметр аргумент результат ответ запрос сервер "
    "клиент сеть поток процесс блокировка ожидание пользователь сессия чат сообщение текст слово слова "
    "совпадение шаблон кавычки кодировка язык русский английский окно модуль библиотека заголовок тесты ошибки "
    "раз очень просто сразу снова должен должна должно будет было был была были один два три первый последний "
    "следующий новый старый большой маленький хорошо плохо понятно ясно спасибо пожалуйста вопрос задача план шаг "
    "шаги готово сделано осталось дальше вместо после перед между внутри без через при про над под папка папки "
    "строки файлы команды значения данные записи поля колонка столбец схема сводка пересказ контекст окружение "
    "переменная переменные цикл обработчик событие очередь повтор сигнал канал сокет буфер смещение длина счётчик "
    "итог среднее пик рост дописан исчез переименование транзакция откат режим архив сессии проекты песочница "
    "временный очистка свежий тёплый холодный запуска остановка подсказка подсказки состояние карточка упоминание "
    "реестр идентификатор коллизия неоднозначный кратчайший длинный нечитаемый права доступ отказано владелец "
    "группа разрешения собрать собирается упало упал вылетает зависает тормозит ускорить замедлить";

// The syllables of the long tail: invented words, like the names and identifiers of real chats.
constexpr std::string_view LATIN_SYLLABLES[] = {
    "ka", "ver", "lo", "mi", "tor", "ra", "quin", "zel", "bar", "nu", "pha", "dri", "ost", "el", "um", "vis",
    "tra", "gon", "sel", "fi", "mor", "dax", "pel", "ru", "so", "ven", "kri", "ta", "lu", "bex", "nor", "ith",
    "cal", "dor", "ful", "gri", "hal", "jin", "kes", "lam", "mun", "nox", "ork", "pim", "qua", "ros", "sif",
    "tev", "ul", "vex", "wil", "yar", "zom", "ab", "ec", "id", "ob", "ux", "fen", "gal"};
constexpr std::string_view CYRILLIC_SYLLABLES[] = {
    "ка", "вер", "ло", "ми", "тор", "ра", "зел", "бар", "ну", "дри", "ост", "ель", "ум", "вис", "тра", "гон",
    "сел", "фи", "мор", "пел", "ру", "со", "вен", "кри", "та", "лу", "нор", "кал", "дор", "гри", "хал", "кес",
    "лам", "мун", "пим", "рос", "тев", "уль", "вяз", "жин", "шур", "щек", "цап", "чел", "юр", "яс", "ёж", "эн"};

constexpr std::size_t ENGLISH_TAIL = 400000;
constexpr std::size_t RUSSIAN_TAIL = 200000;

struct Vocabulary {
  std::vector<std::string> words;
  Alias ranks;
};

// The head words in order, then invented words of three or four syllables (fixed, whatever
// the seed, so the benchmark can name its query words in advance).
Vocabulary make_vocabulary(std::string_view head, const std::string_view* syllables, std::size_t syllable_count,
                           std::size_t tail, std::uint64_t salt) {
  std::vector<std::string> words;
  std::unordered_set<std::string> taken;
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find(' ', start);
    if (end == std::string_view::npos) end = head.size();
    std::string word(head.substr(start, end - start));
    if (!word.empty() && taken.insert(word).second) words.push_back(std::move(word));
    start = end + 1;
  }
  std::uint64_t state = salt;
  const std::size_t wanted = words.size() + tail;
  taken.reserve(wanted * 2);
  while (words.size() < wanted) {
    std::uint64_t bits = splitmix(state);
    const int parts = (bits & 3) == 0 ? 3 : 4;
    bits >>= 2;
    std::string word;
    for (int p = 0; p < parts; ++p) {
      word += syllables[bits % syllable_count];
      bits /= syllable_count;
    }
    if (taken.insert(word).second) words.push_back(std::move(word));
  }
  Alias ranks(zipf_weights(words.size()));
  return {std::move(words), std::move(ranks)};
}

const Vocabulary& english() {
  static const Vocabulary v = make_vocabulary(ENGLISH_HEAD, LATIN_SYLLABLES, std::size(LATIN_SYLLABLES), ENGLISH_TAIL, 11);
  return v;
}
const Vocabulary& russian() {
  static const Vocabulary v =
      make_vocabulary(RUSSIAN_HEAD, CYRILLIC_SYLLABLES, std::size(CYRILLIC_SYLLABLES), RUSSIAN_TAIL, 23);
  return v;
}

// ---- Text ----

const char* const DIRS[] = {"core", "base", "platform", "maps", "account", "vuziru", "main", "tests/core", "tests/e2e"};
const char* const AREAS[] = {"core", "base", "platform", "tests", "bench", "build", "maps", "account"};
const char* const EXTENSIONS[] = {".cpp", ".hpp", ".py", ".ts", ".md", ".json", ".sh"};

// The fixed vocabulary: a few templates of code and output, words from one Zipf ranking.
class FixedWriter final : public corpus::Writer {
 public:
  using Writer::Writer;

 private:
  const std::string& word(Lang lang) {
    const Vocabulary& v = lang == Lang::russian ? russian() : english();
    return v.words[v.ranks.draw(m_rng)];
  }
  // A word of the first few hundred English ones: the technical words a Russian text borrows.
  const std::string& common_english() {
    const Vocabulary& v = english();
    std::size_t i;
    do i = v.ranks.draw(m_rng); while (i >= 400);
    return v.words[i];
  }

  void identifier(std::string& out) {
    out += english().words[m_rng.below(300)];
    out += '_';
    out += word(Lang::english);
  }
  void write_file_path(std::string& out) override {
    out += "src/";
    out += m_rng.pick(DIRS);
    out += '/';
    identifier(out);
    out += m_rng.pick(EXTENSIONS);
  }

  // Sentences of `words` words. A Russian text borrows English technical words now and then;
  // every text carries a path, a number or a `name` here and there.
  void write_prose(std::string& out, Lang lang, std::size_t words, bool is_markdown) override {
    std::size_t in_sentence = 0, sentence_length = 0;
    for (std::size_t i = 0; i < words; ++i) {
      if (in_sentence == 0) {
        if (i != 0) {
          if (is_markdown && m_rng.one_in(6)) {
            out += m_rng.one_in(2) ? "\n\n" : "\n- ";
          } else {
            out += ' ';
          }
        }
        sentence_length = 3 + m_rng.below(15);
      } else {
        out += m_rng.one_in(9) ? ", " : " ";
      }
      const std::size_t at = out.size();
      const std::uint64_t roll = m_rng.below(60);
      if (roll == 0) {
        out += '`';
        file_path(out);
        out += '`';
      } else if (roll == 1) {
        out += std::to_string(m_rng.log_between(1, 100000));
      } else if (roll == 2) {
        out += is_markdown ? "**" : "`";
        identifier(out);
        out += is_markdown ? "**" : "`";
      } else if (lang == Lang::russian && roll < 10) {
        out += common_english();
      } else {
        out += word(lang);
      }
      if (in_sentence == 0) capitalise(out, at);
      if (++in_sentence == sentence_length || i + 1 == words) {
        const std::uint64_t end = m_rng.below(12);
        out += end == 0 ? "?" : end == 1 ? "!" : end == 2 ? ":" : ".";
        in_sentence = 0;
      }
    }
    if (is_markdown && words > 60 && m_rng.one_in(3)) {
      out += "\n\n```cpp\n";
      code(out, 3 + m_rng.below(15));
      out += "```";
    }
  }
  void write_code_line(std::string& out) override {
    switch (m_rng.below(14)) {
      case 0: out += "    auto "; identifier(out); out += " = "; identifier(out); out += "(value, "; out += std::to_string(m_rng.below(100)); out += ");"; break;
      case 1: out += "    if ("; identifier(out); out += ".empty()) return {};"; break;
      case 2: out += "  const std::string "; identifier(out); out += " = path + \"/"; identifier(out); out += "\";"; break;
      case 3: out += "def "; identifier(out); out += "(path, limit=None):"; break;
      case 4: out += "        return "; identifier(out); out += "["; out += std::to_string(m_rng.below(10)); out += "]"; break;
      case 5: out += "    // "; prose(out, Lang::english, 4 + m_rng.below(8)); break;
      case 6: out += "#include \"core/"; identifier(out); out += ".hpp\""; break;
      case 7: out += "}"; break;
      case 8: out += ""; break;
      case 9: out += "    for (const auto& "; out += word(Lang::english); out += " : "; identifier(out); out += ") {"; break;
      case 10: out += "    throw std::runtime_error(\""; prose(out, Lang::english, 3 + m_rng.below(4)); out += "\");"; break;
      case 11: out += "  "; identifier(out); out += ": '"; out += word(Lang::english); out += "',"; break;
      case 12: out += "\tif err != nil {\n\t\treturn fmt.Errorf(\"%w: "; out += word(Lang::english); out += "\", err)\n\t}"; break;
      default: out += "    "; identifier(out); out += "->"; identifier(out); out += "(\"\\t\", "; out += std::to_string(m_rng.below(1000)); out += ");"; break;
    }
    out += '\n';
  }
 public:
  std::string tool_output(std::size_t bytes) override {
    std::string out;
    out.reserve(bytes + 256);
    const std::uint64_t kind = m_rng.below(8);
    std::size_t n = 0;
    while (out.size() < bytes) {
      ++n;
      switch (kind) {
        case 0:  // a listing
          out += "-rw-r--r-- 1 dev dev " + std::to_string(m_rng.log_between(10, 500000)) + " Oct " +
                 std::to_string(1 + m_rng.below(28)) + " 1" + std::to_string(m_rng.below(10)) + ":3" +
                 std::to_string(m_rng.below(10)) + " ";
          identifier(out);
          out += m_rng.pick(EXTENSIONS);
          out += '\n';
          break;
        case 1:  // a build
          out += "[" + std::to_string(n) + "/" + std::to_string(n + 40 + m_rng.below(400)) +
                 "] Building CXX object src/" + m_rng.pick(DIRS) + "/CMakeFiles/core.dir/";
          identifier(out);
          out += ".cpp.o\n";
          if (m_rng.one_in(15)) {
            file_path(out);
            out += ":" + std::to_string(m_rng.below(900)) + ":" + std::to_string(m_rng.below(80)) + ": warning: ";
            prose(out, Lang::english, 5 + m_rng.below(6));
            out += " [-Wunused-variable]\n";
            code_line(out);
            out += "      |     ^~~~~~~~\n";
          }
          break;
        case 2:  // a test run
          out += "[ RUN      ] ";
          identifier(out);
          out += '.';
          identifier(out);
          if (m_rng.one_in(20)) {
            out += "\n";
            file_path(out);
            out += ":" + std::to_string(m_rng.below(900)) + ": Failure\nExpected equality of these values:\n  ";
            identifier(out);
            out += "\n    Which is: \"";
            prose(out, Lang::english, 3 + m_rng.below(5));
            out += "\"\n[  FAILED  ] (" + std::to_string(m_rng.below(90)) + " ms)\n";
          } else {
            out += "\n[       OK ] (" + std::to_string(m_rng.below(90)) + " ms)\n";
          }
          break;
        case 3:  // matches of a search
          file_path(out);
          out += ":" + std::to_string(1 + m_rng.below(2000)) + ":";
          code_line(out);
          break;
        case 4: {  // a log
          char stamp[40];
          std::snprintf(stamp, sizeof stamp, "2025-10-%02d %02d:%02d:%02d,%03d ", static_cast<int>(1 + m_rng.below(28)),
                        static_cast<int>(m_rng.below(24)), static_cast<int>(m_rng.below(60)),
                        static_cast<int>(m_rng.below(60)), static_cast<int>(m_rng.below(1000)));
          out += stamp;
          out += m_rng.one_in(10) ? "WARNING " : "INFO ";
          identifier(out);
          out += ": ";
          prose(out, Lang::english, 4 + m_rng.below(12));
          out += '\n';
          break;
        }
        case 5:  // JSON a tool printed
          out += "{\"id\": " + std::to_string(n) + ", \"name\": \"";
          identifier(out);
          out += "\", \"status\": \"" + std::string(m_rng.one_in(8) ? "failed" : "ok") + "\", \"message\": \"";
          prose(out, Lang::english, 3 + m_rng.below(10));
          out += "\"}\n";
          break;
        case 6:  // a history
          for (int i = 0; i < 7; ++i) out += "0123456789abcdef"[m_rng.below(16)];
          out += ' ';
          out += m_rng.pick(AREAS);
          out += ": ";
          {
            const std::size_t at = out.size();
            prose(out, Lang::english, 4 + m_rng.below(6));
            capitalise(out, at);
            out.pop_back();  // a subject has no full stop
          }
          out += '\n';
          break;
        default:  // a file shown with line numbers, as the Read tool shows it
          out += std::string(n < 10 ? 5 : n < 100 ? 4 : n < 1000 ? 3 : 2, ' ') + std::to_string(n) + "\xE2\x86\x92";
          code_line(out);
          break;
      }
    }
    return out;
  }

  std::string command() override {
    std::string out;
    switch (m_rng.below(14)) {
      case 0: out = "git status"; break;
      case 1: out = "git log --oneline -" + std::to_string(5 + m_rng.below(30)); break;
      case 2: out = "git diff --stat"; break;
      case 3: out = std::string("ls -la src/") + m_rng.pick(DIRS); break;
      case 4: out = "cmake --build build -j8 2>&1 | tail -" + std::to_string(20 + m_rng.below(80)); break;
      case 5: out = "ctest --test-dir build --output-on-failure -R "; identifier(out); break;
      case 6: out = "grep -rn \"" + word(Lang::english) + "\" src/ | head -" + std::to_string(20 + m_rng.below(80)); break;
      case 7: out = "rg -n \"" + word(Lang::english) + "\" src tests"; break;
      case 8: out = "cat "; file_path(out); break;
      case 9: out = "python3 scripts/"; identifier(out); out += ".py --check"; break;
      case 10: out = "sed -n '" + std::to_string(m_rng.below(300)) + "," + std::to_string(300 + m_rng.below(300)) + "p' "; file_path(out); break;
      case 11: out = "find . -name '*.cpp' | xargs wc -l | sort -n | tail"; break;
      case 12: out = std::string("git commit -am \"") + m_rng.pick(AREAS) + ": "; prose(out, Lang::english, 4 + m_rng.below(5)); out += "\""; break;
      default: out = "cd build && ninja -j4 && ./"; identifier(out); out += " --benchmark_filter=" + word(Lang::english); break;
    }
    return out;
  }
};

// ---- JSON pieces ----

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      }
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// "2025-10-12T21:35:53.825Z" from milliseconds since 1970 (civil-from-days, proleptic Gregorian).
std::string iso_time(std::int64_t ms, char date_time = 'T', char time_sep = ':', bool with_ms = true) {
  const std::int64_t seconds = ms / 1000;
  std::int64_t days = seconds / 86400;
  const std::int64_t in_day = seconds % 86400;
  days += 719468;
  const std::int64_t era = days / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[128];  // room for any int64 fields, so the compiler sees no truncation
  if (with_ms) {
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld%c%02lld%c%02lld%c%02lld.%03lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), date_time,
                  static_cast<long long>(in_day / 3600), time_sep, static_cast<long long>(in_day / 60 % 60), time_sep,
                  static_cast<long long>(in_day % 60), static_cast<long long>(ms % 1000));
  } else {
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld%c%02lld%c%02lld%c%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), date_time,
                  static_cast<long long>(in_day / 3600), time_sep, static_cast<long long>(in_day / 60 % 60), time_sep,
                  static_cast<long long>(in_day % 60));
  }
  return text;
}

// ---- What a journal must read back as ----

enum Kind { USER_SPEECH, ASSISTANT_SPEECH, SUMMARY, COMMAND, RESULT, EDIT, KINDS };
constexpr const char* KIND_NAMES[KINDS] = {"user speech", "assistant speech", "summaries", "commands", "results", "edits"};

Kind kind_of(const core::talks::Record& r) {
  if (r.kind == "speech") {
    if (r.origin == "summary") return SUMMARY;
    return r.role == "assistant" ? ASSISTANT_SPEECH : USER_SPEECH;
  }
  if (r.kind == "command") return COMMAND;
  if (r.kind == "result") return RESULT;
  return EDIT;
}

std::uint64_t record_hash(std::string_view kind, std::string_view role, std::string_view origin, std::string_view text,
                          std::int64_t idx, int sub) {
  std::string key;
  key.reserve(text.size() + 64);
  key.append(kind).append(1, '\0').append(role).append(1, '\0').append(origin).append(1, '\0');
  key += std::to_string(idx) + "/" + std::to_string(sub) + '\0';
  key.append(text);
  std::uint64_t h = std::hash<std::string>{}(key);
  return splitmix(h);
}

struct Tally {
  std::uint64_t records[KINDS] = {};
  std::uint64_t hash = 0;  // the sum of the records' hashes: the same whatever their order
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;
  std::uint64_t big_outputs = 0;
  std::uint64_t big_output_bytes = 0;
  void add(Kind kind, std::string_view role, std::string_view origin, std::string_view text, std::int64_t idx, int sub) {
    ++records[kind];
    static constexpr std::string_view STORED[KINDS] = {"speech", "speech", "speech", "command", "result", "edit"};
    hash += record_hash(STORED[kind], role, origin, text, idx, sub);
  }
  void merge(const Tally& other) {
    for (int k = 0; k < KINDS; ++k) records[k] += other.records[k];
    hash += other.hash;
    lines += other.lines;
    bytes += other.bytes;
    big_outputs += other.big_outputs;
    big_output_bytes += other.big_output_bytes;
  }
  std::uint64_t total_records() const {
    std::uint64_t n = 0;
    for (const auto r : records) n += r;
    return n;
  }
};

std::string stripped(std::string_view text) { return std::string(base::text::strip(text)); }

// ---- One journal ----

enum class Format { claude, codex };

struct JournalPlan {
  Format format;
  fs::path path;
  std::string session;
  std::string project;  // the working folder's last part
  std::size_t bytes;
  std::int64_t start_ms;
  bool is_russian;
  bool is_subagent;
};

// Writes lines into a buffer, flushed to the file now and then, and counts what it wrote.
class JournalFile {
 public:
  JournalFile(const fs::path& path, bool append) : m_file(std::fopen(path.c_str(), append ? "ab" : "wb")) {
    if (!m_file) throw std::runtime_error("cannot write " + path.string());
    m_buffer.reserve(FLUSH_BYTES + (1u << 20));
  }
  ~JournalFile() {
    if (m_file) std::fclose(m_file);
  }
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;

  // The number of the next line (from the given start, for an appended journal).
  std::int64_t next_line() const { return m_line; }
  void set_first_line(std::int64_t line) { m_line = line; }
  std::size_t written() const { return m_written + m_buffer.size(); }
  std::string& buffer() { return m_buffer; }
  void end_line() {
    m_buffer += '\n';
    ++m_line;
    if (m_buffer.size() >= FLUSH_BYTES) flush();
  }
  // Where the journal stands, so that lines written after it can be taken back.
  struct Mark {
    std::size_t written;
    std::size_t flushes;
    std::int64_t line;
  };
  Mark mark() const { return {written(), m_flushes, m_line}; }
  // Takes back what was written since `mark`; false when part of it has reached the file.
  bool undo(const Mark& mark) {
    if (mark.flushes != m_flushes) return false;
    m_buffer.resize(mark.written - m_written);
    m_line = mark.line;
    return true;
  }
  void finish() {
    flush();
    if (std::fclose(m_file) != 0) throw std::runtime_error("cannot close a journal");
    m_file = nullptr;
  }

 private:
  static constexpr std::size_t FLUSH_BYTES = 4u << 20;
  void flush() {
    if (!m_buffer.empty() && std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) != m_buffer.size()) {
      throw std::runtime_error("cannot write a journal");
    }
    m_written += m_buffer.size();
    m_buffer.clear();
    ++m_flushes;
  }

  std::FILE* m_file;
  std::string m_buffer;
  std::size_t m_written = 0;
  std::size_t m_flushes = 0;
  std::int64_t m_line = 0;
};

class Journal {
 public:
  Journal(const JournalPlan& plan, JournalFile& file, Rng& rng, Tally& tally)
      : m_plan(plan), m_file(file), m_writer(std::make_unique<FixedWriter>(rng)), m_g(*m_writer), m_tally(tally), m_ms(plan.start_ms),
        m_lang(plan.is_russian ? Lang::russian : Lang::english), m_cwd("/home/dev/projects/" + plan.project) {}
  virtual ~Journal() = default;
  virtual void begin() = 0;
  virtual void turn() = 0;

  // Whole turns until the journal holds about `bytes`: the first turn always; a later turn that
  // overshoots by more than was missing is taken back (when it is still in the buffer), so the
  // archive's total comes out near the sum of its journals' sizes.
  void fill(std::size_t bytes) {
    bool is_first = true;
    do {
      const JournalFile::Mark mark = m_file.mark();
      const Tally tally = m_tally;
      turn();
      const std::size_t after = m_file.written();
      if (!is_first && after > bytes && after - bytes > bytes - mark.written && m_file.undo(mark)) {
        m_tally = tally;
        return;
      }
      is_first = false;
    } while (m_file.written() < bytes);
  }

  // Whole turns until at least `bytes` were added: for a while, a turn that brings the total
  // past one and a half times `bytes` is taken back and another one drawn, so a small append
  // stays small.
  void fill_near(std::size_t bytes) {
    const std::size_t start = m_file.written();
    for (int tries = 0; m_file.written() - start < bytes; ++tries) {
      const JournalFile::Mark mark = m_file.mark();
      const Tally tally = m_tally;
      turn();
      if (tries < 1000 && m_file.written() - start > bytes + bytes / 2 && m_file.undo(mark)) m_tally = tally;
    }
  }

 protected:
  std::string now() {
    m_ms += m_g.rng().log_between(50, 40000);
    return iso_time(m_ms);
  }
  std::size_t room() const { return m_plan.bytes > m_file.written() ? m_plan.bytes - m_file.written() : 0; }
  std::size_t speech_words(bool is_user) {
    if (is_user) return static_cast<std::size_t>(m_g.rng().log_between(2, 150));
    return static_cast<std::size_t>(m_g.rng().log_between(4, 400));
  }
  std::string output(std::size_t& size) {
    bool is_big = false;
    size = m_g.output_size(room(), is_big);
    std::string text = m_g.tool_output(size);
    if (is_big) {
      ++m_tally.big_outputs;
      m_tally.big_output_bytes += text.size();
    }
    return text;
  }

  const JournalPlan& m_plan;
  JournalFile& m_file;
  std::unique_ptr<Writer> m_writer;
  Writer& m_g;
  Tally& m_tally;
  std::int64_t m_ms;
  Lang m_lang;
  std::string m_cwd;
};

constexpr std::string_view SUMMARY_OPENING =
    "This session is being continued from a previous conversation that ran out of context. The conversation is "
    "summarized below:\nAnalysis:\n";

class ClaudeJournal final : public Journal {
 public:
  using Journal::Journal;

  void begin() override {}

  void turn() override {
    Rng& rng = m_g.rng();
    if (rng.one_in(3)) snapshot();
    if (m_file.written() - m_since_compaction > 400000 && rng.one_in(4)) compaction();
    // The prompt: a line of text mostly, sometimes a pasted error.
    std::string prompt = m_g.prose(m_lang, speech_words(true));
    if (rng.one_in(10)) {
      prompt += "\n\n";
      prompt += m_g.tool_output(static_cast<std::size_t>(rng.log_between(200, 4000)));
    }
    user_speech(prompt);
    if (rng.one_in(3)) thinking();
    if (rng.one_in(2)) assistant_text(m_g.prose(m_lang, static_cast<std::size_t>(rng.log_between(4, 40))));
    const std::size_t calls = static_cast<std::size_t>(rng.log_between(1, 12)) - 1;
    for (std::size_t i = 0; i < calls; ++i) {
      tool_call();
      if (rng.one_in(4)) assistant_text(m_g.prose(m_lang, static_cast<std::size_t>(rng.log_between(4, 60))));
    }
    assistant_text(m_g.prose(m_lang, speech_words(false), true));
  }

 private:
  // The members every message line begins with.
  void open_line(std::string& out) {
    out += "{\"parentUuid\":";
    out += m_parent.empty() ? "null" : json_string(m_parent);
    out += m_plan.is_subagent ? ",\"isSidechain\":true" : ",\"isSidechain\":false";
    out += ",\"userType\":\"external\",\"cwd\":";
    append_json_string(out, m_cwd);
    out += ",\"sessionId\":\"" + m_plan.session + "\",\"version\":\"2.0.14\",\"gitBranch\":\"main\"";
  }
  void close_line(std::string& out, const std::string& ts) {
    m_parent = m_g.uuid();
    out += ",\"uuid\":\"" + m_parent + "\",\"timestamp\":\"" + ts + "\"}";
    m_file.end_line();
  }
  void assistant_open(std::string& out) {
    open_line(out);
    if (m_message_id.empty() || m_g.rng().one_in(2)) m_message_id = "msg_01" + m_g.base64ish(22);
    out += ",\"message\":{\"model\":\"claude-sonnet-4-5-20250929\",\"id\":\"" + m_message_id +
           "\",\"type\":\"message\",\"role\":\"assistant\",\"content\":[";
  }
  void assistant_close(std::string& out, const std::string& ts) {
    Rng& rng = m_g.rng();
    out += "],\"stop_reason\":null,\"stop_sequence\":null,\"usage\":{\"input_tokens\":" + std::to_string(rng.below(10)) +
           ",\"cache_creation_input_tokens\":" + std::to_string(rng.below(9000)) +
           ",\"cache_read_input_tokens\":" + std::to_string(rng.below(150000)) +
           ",\"cache_creation\":{\"ephemeral_5m_input_tokens\":" + std::to_string(rng.below(9000)) +
           ",\"ephemeral_1h_input_tokens\":0},\"output_tokens\":" + std::to_string(rng.below(2000)) +
           ",\"service_tier\":\"standard\"}},\"requestId\":\"req_011" + m_g.base64ish(21) + "\",\"type\":\"assistant\"";
    close_line(out, ts);
  }

  void snapshot() {
    std::string& out = m_file.buffer();
    const std::string id = m_g.uuid();
    out += "{\"type\":\"file-history-snapshot\",\"messageId\":\"" + id + "\",\"snapshot\":{\"messageId\":\"" + id +
           "\",\"trackedFileBackups\":{";
    for (std::size_t i = 0, n = m_g.rng().below(4); i < n; ++i) {
      if (i) out += ',';
      out += json_string(m_g.file_path()) + ":{\"backupFileName\":\"" + m_g.hex(16) + "@v" +
             std::to_string(1 + m_g.rng().below(5)) + "\",\"version\":1,\"backupTime\":\"" + iso_time(m_ms) + "\"}";
    }
    out += "},\"timestamp\":\"" + iso_time(m_ms) + "\"},\"isSnapshotUpdate\":false}";
    m_file.end_line();
  }

  void user_speech(const std::string& text) {
    std::string& out = m_file.buffer();
    const std::string ts = now();
    const std::int64_t idx = m_file.next_line();
    open_line(out);
    out += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":";
    if (m_g.rng().one_in(8)) {
      out += "[{\"type\":\"text\",\"text\":" + json_string(text) + "}]";
    } else {
      append_json_string(out, text);
    }
    out += "},\"thinkingMetadata\":{\"level\":\"none\",\"disabled\":true,\"triggers\":[]}";
    close_line(out, ts);
    m_tally.add(USER_SPEECH, "user", "", stripped(text), idx, 0);
  }

  void compaction() {
    m_since_compaction = m_file.written();
    std::string& out = m_file.buffer();
    const std::string ts = now();
    out += "{\"parentUuid\":null,\"logicalParentUuid\":\"" + m_parent + "\"";
    out += m_plan.is_subagent ? ",\"isSidechain\":true" : ",\"isSidechain\":false";
    out += ",\"userType\":\"external\",\"cwd\":" + json_string(m_cwd) + ",\"sessionId\":\"" + m_plan.session +
           "\",\"version\":\"2.0.14\",\"gitBranch\":\"main\",\"type\":\"system\",\"subtype\":\"compact_boundary\","
           "\"content\":\"Conversation compacted\",\"isMeta\":false,\"timestamp\":\"" + ts + "\"";
    m_parent = m_g.uuid();
    out += ",\"uuid\":\"" + m_parent + "\",\"level\":\"info\",\"compactMetadata\":{\"trigger\":\"auto\",\"preTokens\":" +
           std::to_string(150000 + m_g.rng().below(20000)) + "}}";
    m_file.end_line();
    std::string summary(SUMMARY_OPENING);
    m_g.prose(summary, m_lang, static_cast<std::size_t>(m_g.rng().log_between(200, 1500)), true);
    const std::int64_t idx = m_file.next_line();
    open_line(out);
    out += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":" + json_string(summary) +
           "},\"isVisibleInTranscriptOnly\":true,\"isCompactSummary\":true";
    close_line(out, now());
    m_tally.add(SUMMARY, "user", "summary", stripped(summary), idx, 0);
  }

  void thinking() {
    std::string& out = m_file.buffer();
    const std::string ts = now();
    assistant_open(out);
    out += "{\"type\":\"thinking\",\"thinking\":" +
           json_string(m_g.prose(Lang::english, static_cast<std::size_t>(m_g.rng().log_between(10, 250)))) +
           ",\"signature\":\"" + m_g.base64ish(static_cast<std::size_t>(m_g.rng().log_between(300, 2000))) + "\"}";
    assistant_close(out, ts);
  }

  void assistant_text(const std::string& text) {
    std::string& out = m_file.buffer();
    const std::string ts = now();
    const std::int64_t idx = m_file.next_line();
    assistant_open(out);
    out += "{\"type\":\"text\",\"text\":" + json_string(text) + "}";
    assistant_close(out, ts);
    m_tally.add(ASSISTANT_SPEECH, "assistant", "", stripped(text), idx, 0);
  }

  void tool_call() {
    Rng& rng = m_g.rng();
    const std::string id = "toolu_01" + m_g.base64ish(22);
    std::string& out = m_file.buffer();
    const std::uint64_t tool = rng.below(20);
    std::string input, result, extra;
    std::optional<std::string> edit;  // the edit record the result releases
    bool is_error = false;
    std::size_t size = 0;
    const std::int64_t use_idx = m_file.next_line();
    if (tool < 9) {  // Bash
      const std::string command = m_g.command();
      input = "{\"command\":" + json_string(command) + ",\"description\":" +
              json_string(m_g.prose(Lang::english, 2 + rng.below(5))) + "}";
      m_tally.add(COMMAND, "assistant", "", stripped(command), use_idx, 0);
      const std::string text = output(size);
      is_error = rng.one_in(10);
      result = is_error ? "Exit code " + std::to_string(1 + rng.below(2)) + "\n" + text : text;
      extra = ",\"toolUseResult\":{\"stdout\":" + json_string(is_error ? "" : text) + ",\"stderr\":" +
              json_string(is_error ? text : "") + ",\"interrupted\":false,\"isImage\":false}";
      if (is_error) extra = ",\"toolUseResult\":" + json_string("Error: " + result);
      tool_use(out, id, "Bash", input);
    } else if (tool < 13) {  // Read
      const std::string file = "/home/dev/projects/" + m_plan.project + "/" + m_g.file_path();
      input = "{\"file_path\":" + json_string(file) + "}";
      tool_use(out, id, "Read", input);
      bool is_big = false;
      size = m_g.output_size(room(), is_big);
      std::string text;
      for (std::size_t n = 1; text.size() < size; ++n) {
        text += std::string(n < 10 ? 5 : n < 100 ? 4 : n < 1000 ? 3 : 2, ' ') + std::to_string(n) + "\xE2\x86\x92";
        m_g.code_line(text);
      }
      if (is_big) ++m_tally.big_outputs, m_tally.big_output_bytes += text.size();
      result = text;
      extra = ",\"toolUseResult\":{\"type\":\"text\",\"file\":{\"filePath\":" + json_string(file) +
              ",\"content\":" + json_string(text) + ",\"numLines\":" + std::to_string(std::count(text.begin(), text.end(), '\n')) +
              ",\"startLine\":1,\"totalLines\":" + std::to_string(std::count(text.begin(), text.end(), '\n')) + "}}";
    } else if (tool < 18) {  // Edit or Write
      const bool is_write = rng.one_in(4);
      const std::string file = "/home/dev/projects/" + m_plan.project + "/" + m_g.file_path();
      const std::string old_text = m_g.code(1 + rng.below(12));
      const std::string new_text = m_g.code(1 + rng.below(20));
      if (is_write) {
        input = "{\"file_path\":" + json_string(file) + ",\"content\":" + json_string(new_text) + "}";
      } else {
        input = "{\"file_path\":" + json_string(file) + ",\"old_string\":" + json_string(old_text) +
                ",\"new_string\":" + json_string(new_text) + "}";
      }
      tool_use(out, id, is_write ? "Write" : "Edit", input);
      edit = stripped(file + "\n" + new_text);
      is_error = !is_write && rng.one_in(40);
      if (is_error) {
        result = "<tool_use_error>String to replace not found in file.\nString: " + old_text + "</tool_use_error>";
        extra = ",\"toolUseResult\":" + json_string("Error: String to replace not found in file.\nString: " + old_text);
      } else if (is_write) {
        result = "File created successfully at: " + file;
        extra = ",\"toolUseResult\":{\"type\":\"create\",\"filePath\":" + json_string(file) + ",\"content\":" +
                json_string(new_text) + ",\"structuredPatch\":[]}";
      } else {
        std::string snippet;
        const std::size_t first = 1 + rng.below(300);
        for (std::size_t n = first; n < first + 8; ++n) {
          snippet += std::string(n < 10 ? 5 : n < 100 ? 4 : n < 1000 ? 3 : 2, ' ') + std::to_string(n) + "\xE2\x86\x92";
          m_g.code_line(snippet);
        }
        result = "The file " + file + " has been updated. Here's the result of running `cat -n` on a snippet of the "
                 "edited file:\n" + snippet;
        extra = ",\"toolUseResult\":{\"filePath\":" + json_string(file) + ",\"oldString\":" + json_string(old_text) +
                ",\"newString\":" + json_string(new_text) + ",\"originalFile\":" +
                json_string(m_g.code(static_cast<std::size_t>(rng.log_between(20, 400)))) +
                ",\"structuredPatch\":[],\"userModified\":false,\"replaceAll\":false}";
      }
    } else {  // a tool whose call gives no record
      input = "{\"todos\":[{\"content\":" + json_string(m_g.prose(Lang::english, 4 + rng.below(6))) +
              ",\"status\":\"in_progress\",\"activeForm\":" + json_string(m_g.prose(Lang::english, 4)) + "}]}";
      tool_use(out, id, "TodoWrite", input);
      result = "Todos have been modified successfully. Ensure that you continue to use the todo list to track your "
               "progress. Please proceed with the current tasks if applicable";
      extra = ",\"toolUseResult\":{\"oldTodos\":[],\"newTodos\":[]}";
    }
    // The result line.
    const std::string ts = now();
    const std::int64_t idx = m_file.next_line();
    open_line(out);
    out += ",\"type\":\"user\",\"message\":{\"role\":\"user\",\"content\":[{\"tool_use_id\":\"" + id +
           "\",\"type\":\"tool_result\",\"content\":" + json_string(result);
    if (is_error) out += ",\"is_error\":true";
    out += "}]}";
    out += extra;
    close_line(out, ts);
    if (edit && is_error) {
      m_tally.add(RESULT, "user", "", "ПРАВКА НЕ ПРОШЛА: " + *edit + "\n" + stripped(result), idx, 0);
      return;
    }
    if (edit) m_tally.add(EDIT, "assistant", "", *edit, use_idx, 0);
    const std::string text = stripped(result);
    if (!text.empty()) m_tally.add(RESULT, "user", "", text, idx, 0);
  }

  void tool_use(std::string& out, const std::string& id, std::string_view name, const std::string& input) {
    const std::string ts = now();
    assistant_open(out);
    out += "{\"type\":\"tool_use\",\"id\":\"" + id + "\",\"name\":\"" + std::string(name) + "\",\"input\":" + input + "}";
    assistant_close(out, ts);
  }

  std::string m_parent;
  std::string m_message_id;
  std::size_t m_since_compaction = 0;
};

class CodexJournal final : public Journal {
 public:
  CodexJournal(const JournalPlan& plan, JournalFile& file, Rng& rng, Tally& tally) : Journal(plan, file, rng, tally) {
    // The project's instructions, the same in every turn of the chat.
    Rng project(std::hash<std::string>{}(plan.project));
    m_instructions = "## Setup & Tooling\n\n" + FixedWriter(project).prose(Lang::english, 200 + project.below(800), true);
  }

  void begin() override {
    std::string& out = m_file.buffer();
    const std::string ts = iso_time(m_ms);
    out += "{\"timestamp\":\"" + ts + "\",\"type\":\"session_meta\",\"payload\":{\"id\":\"" + m_plan.session +
           "\",\"timestamp\":\"" + ts + "\",\"cwd\":" + json_string(m_cwd) +
           ",\"originator\":\"codex_cli_rs\",\"cli_version\":\"0.89.0\",\"source\":\"cli\",\"model_provider\":\"openai\","
           "\"base_instructions\":{\"text\":" + json_string(base_instructions()) + "},\"git\":{\"commit_hash\":\"" +
           m_g.hex(40) + "\",\"branch\":\"main\"}}}";
    m_file.end_line();
    message_item(ts, "developer", "input_text",
                 "<permissions instructions>Filesystem sandboxing defines which files can be read or written. "
                 "`sandbox_mode` is `workspace-write`. Approvals are your mechanism to get user consent to run shell "
                 "commands without the sandbox.</permissions instructions>");
    message_item(ts, "user", "input_text",
                 "# AGENTS.md instructions for " + m_cwd + "\n\n<INSTRUCTIONS>\n" + m_instructions + "\n</INSTRUCTIONS>");
    message_item(ts, "user", "input_text",
                 "<environment_context>\n  <cwd>" + m_cwd + "</cwd>\n  <shell>bash</shell>\n</environment_context>");
  }

  void turn() override {
    Rng& rng = m_g.rng();
    std::string ts = now();
    std::string prompt = m_g.prose(m_lang, speech_words(true));
    if (rng.one_in(10)) {
      prompt += "\n\n";
      prompt += m_g.tool_output(static_cast<std::size_t>(rng.log_between(200, 4000)));
    }
    // The prompt as an item and then as an event: one record, at the item's line.
    const std::int64_t idx = m_file.next_line();
    message_item(ts, "user", "input_text", prompt);
    event(ts, "{\"type\":\"user_message\",\"message\":" + json_string(prompt) + ",\"images\":[],\"local_images\":[]}");
    speech(USER_SPEECH, ts, prompt, idx);
    line(ts, "turn_context", "{\"cwd\":" + json_string(m_cwd) +
                                 ",\"approval_policy\":\"on-request\",\"sandbox_policy\":{\"type\":\"workspace-write\"},"
                                 "\"model\":\"gpt-5.2-codex\",\"effort\":\"high\",\"summary\":\"auto\","
                                 "\"user_instructions\":" + json_string(m_instructions) + "}");
    token_count(ts);
    const std::size_t calls = static_cast<std::size_t>(rng.log_between(1, 12)) - 1;
    for (std::size_t i = 0; i < calls; ++i) {
      ts = now();
      if (rng.one_in(2)) reasoning(ts);
      if (rng.one_in(5)) {
        patch(ts);
      } else {
        exec(ts);
      }
    }
    ts = now();
    if (rng.one_in(2)) reasoning(ts);
    // The answer as an event and then as an item: one record, at the event's line.
    const std::string answer = m_g.prose(m_lang, speech_words(false), true);
    const std::int64_t answer_idx = m_file.next_line();
    event(ts, "{\"type\":\"agent_message\",\"message\":" + json_string(answer) + "}");
    message_item(ts, "assistant", "output_text", answer);
    speech(ASSISTANT_SPEECH, ts, answer, answer_idx);
    token_count(ts);
    if (m_file.written() - m_since_compaction > 600000 && rng.one_in(5)) {
      m_since_compaction = m_file.written();
      line(now(), "compacted",
           "{\"message\":" + json_string(m_g.prose(m_lang, static_cast<std::size_t>(rng.log_between(200, 1200)), true)) + "}");
    }
  }

 private:
  static const std::string& base_instructions() {
    static const std::string text = [] {
      Rng rng(7);
      return "You are Codex, based on GPT-5. You are running as a coding agent in the Codex CLI on a user's "
             "computer.\n\n## General\n\n" + FixedWriter(rng).prose(Lang::english, 1100, true);
    }();
    return text;
  }

  void line(const std::string& ts, std::string_view type, const std::string& payload) {
    std::string& out = m_file.buffer();
    out += "{\"timestamp\":\"" + ts + "\",\"type\":\"";
    out += type;
    out += "\",\"payload\":";
    out += payload;
    out += '}';
    m_file.end_line();
  }
  void event(const std::string& ts, const std::string& payload) { line(ts, "event_msg", payload); }
  void message_item(const std::string& ts, std::string_view role, std::string_view block, const std::string& text) {
    line(ts, "response_item", "{\"type\":\"message\",\"role\":\"" + std::string(role) + "\",\"content\":[{\"type\":\"" +
                                  std::string(block) + "\",\"text\":" + json_string(text) + "}]}");
  }
  // A speech counts once per chat for its second and text, as the reader keys it.
  void speech(Kind kind, const std::string& ts, const std::string& text, std::int64_t idx) {
    const std::string body = stripped(text);
    if (!m_seen.insert(ts.substr(0, 19) + '\0' + body).second) return;
    m_tally.add(kind, kind == USER_SPEECH ? "user" : "assistant", "", body, idx, 0);
  }
  void token_count(const std::string& ts) {
    Rng& rng = m_g.rng();
    m_tokens += rng.below(20000);
    const std::string used = std::to_string(m_tokens);
    event(ts, "{\"type\":\"token_count\",\"info\":{\"total_token_usage\":{\"input_tokens\":" + used +
                  ",\"cached_input_tokens\":" + std::to_string(m_tokens * 9 / 10) + ",\"output_tokens\":" +
                  std::to_string(m_tokens / 50) + ",\"reasoning_output_tokens\":" + std::to_string(m_tokens / 90) +
                  ",\"total_tokens\":" + used + "},\"last_token_usage\":{\"input_tokens\":" +
                  std::to_string(rng.below(20000)) + ",\"cached_input_tokens\":0,\"output_tokens\":" +
                  std::to_string(rng.below(900)) + ",\"reasoning_output_tokens\":0,\"total_tokens\":" +
                  std::to_string(rng.below(20000)) + "},\"model_context_window\":258400},\"rate_limits\":{\"primary\":"
                  "{\"used_percent\":" + std::to_string(rng.below(100)) + ".0,\"window_minutes\":300,\"resets_at\":" +
                  std::to_string(1769354480 + rng.below(100000)) + "},\"secondary\":{\"used_percent\":" +
                  std::to_string(rng.below(100)) + ".0,\"window_minutes\":10080,\"resets_at\":1769769918},"
                  "\"credits\":{\"has_credits\":false,\"unlimited\":false,\"balance\":null},\"plan_type\":null}}");
  }
  void reasoning(const std::string& ts) {
    Rng& rng = m_g.rng();
    const std::string title = "**" + m_g.prose(Lang::english, 2 + rng.below(5)) + "**";
    event(ts, "{\"type\":\"agent_reasoning\",\"text\":" + json_string(title) + "}");
    line(ts, "response_item", "{\"type\":\"reasoning\",\"summary\":[{\"type\":\"summary_text\",\"text\":" +
                                  json_string(title) + "}],\"content\":null,\"encrypted_content\":\"gAAAAAB" +
                                  m_g.base64ish(static_cast<std::size_t>(rng.log_between(400, 4000))) + "\"}");
  }
  void exec(const std::string& ts) {
    Rng& rng = m_g.rng();
    const std::string call_id = "call_" + m_g.base64ish(24);
    const std::string command = m_g.command();
    std::string arguments = "{\"cmd\":" + json_string(command);
    if (rng.one_in(2)) arguments += ",\"workdir\":" + json_string(m_cwd);
    arguments += ",\"yield_time_ms\":10000}";
    const std::int64_t idx = m_file.next_line();
    line(ts, "response_item", "{\"type\":\"function_call\",\"name\":\"exec_command\",\"arguments\":" +
                                  json_string(arguments) + ",\"call_id\":\"" + call_id + "\"}");
    m_tally.add(COMMAND, "", "", stripped(command), idx, 0);
    token_count(ts);
    std::size_t size = 0;
    const std::string text = output(size);
    const std::string result = "Chunk ID: " + m_g.hex(6) + "\nWall time: 0.0" + std::to_string(rng.below(1000)) +
                               " seconds\nProcess exited with code " + std::to_string(rng.one_in(8) ? 1 : 0) +
                               "\nOriginal token count: " + std::to_string(text.size() / 4) + "\nOutput:\n" + text;
    const std::string out_ts = now();
    const std::int64_t out_idx = m_file.next_line();
    line(out_ts, "response_item", "{\"type\":\"function_call_output\",\"call_id\":\"" + call_id +
                                      "\",\"output\":" + json_string(result) + "}");
    m_tally.add(RESULT, "", "", stripped(result), out_idx, 0);
  }
  // apply_patch is a custom tool call: neither it nor its output is a record.
  void patch(const std::string& ts) {
    const std::string call_id = "call_" + m_g.base64ish(24);
    const std::string file = m_cwd + "/" + m_g.file_path();
    std::string body = "*** Begin Patch\n*** Update File: " + file + "\n@@\n";
    for (std::size_t i = 0, n = 1 + m_g.rng().below(6); i < n; ++i) body += "-" + m_g.code(1);
    for (std::size_t i = 0, n = 1 + m_g.rng().below(10); i < n; ++i) body += "+" + m_g.code(1);
    body += "*** End Patch";
    line(ts, "response_item", "{\"type\":\"custom_tool_call\",\"status\":\"completed\",\"call_id\":\"" + call_id +
                                  "\",\"name\":\"apply_patch\",\"input\":" + json_string(body) + "}");
    token_count(ts);
    line(now(), "response_item",
         "{\"type\":\"custom_tool_call_output\",\"call_id\":\"" + call_id + "\",\"output\":" +
             json_string("{\"output\":\"Success. Updated the following files:\\nM " + file +
                         "\\n\",\"metadata\":{\"exit_code\":0,\"duration_seconds\":0.0}}") + "}");
  }

  std::string m_instructions;
  std::set<std::string> m_seen;
  std::uint64_t m_tokens = 0;
  std::size_t m_since_compaction = 0;
};

// ---- The archive as a whole ----

const char* const PROJECTS[] = {
    "talvonix", "webshop", "infra", "dotfiles", "ml-pipeline", "billing-api", "mobile-app", "docs-site", "etl-jobs",
    "game-engine", "crm", "notebook", "scraper", "auth-service", "kernel-module", "compiler", "chat-bot", "cli-tools",
    "data-viz", "monorepo", "search-ui", "payments", "inventory", "telemetry", "blog", "terraform", "k8s-configs",
    "bookkeeping", "thesis", "photo-sorter"};

std::vector<JournalPlan> plan_archive(const fs::path& root, std::uint64_t total_bytes, std::size_t journals,
                                      std::uint64_t seed) {
  Rng rng(seed * 0x100000001b3ULL + 1);
  FixedWriter w(rng);
  // Journal sizes spread log-normally (most chats are short, a few very long), scaled to the total.
  std::vector<double> weights(journals);
  double sum = 0;
  for (auto& weight : weights) {
    const double u1 = std::max(rng.unit(), 1e-12), u2 = rng.unit();
    const double normal = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    weight = std::exp(1.4 * normal);
    sum += weight;
  }
  std::vector<double> project_weights;
  for (std::size_t i = 0; i < std::size(PROJECTS); ++i) project_weights.push_back(1.0 / (1.0 + static_cast<double>(i)));
  const Alias project_pick(project_weights);
  constexpr std::int64_t FIRST_MS = 1740787200000LL;  // 2025-03-01
  constexpr std::int64_t SPAN_MS = 365LL * 86400000LL;
  // Every journal gets at least about one turn, which it would write anyway.
  const double floor = std::min(static_cast<double>(total_bytes) / static_cast<double>(journals) / 2, 16000.0);
  const double spread = static_cast<double>(total_bytes) - floor * static_cast<double>(journals);
  std::vector<JournalPlan> plans;
  for (std::size_t i = 0; i < journals; ++i) {
    JournalPlan p;
    p.format = (i != 0 && rng.below(10) < 4) ? Format::codex : Format::claude;
    p.bytes = static_cast<std::size_t>(floor + spread * weights[i] / sum);
    p.start_ms = FIRST_MS + static_cast<std::int64_t>(rng.below(SPAN_MS));
    p.project = PROJECTS[project_pick.draw(rng)];
    p.is_russian = rng.below(100) < 35;
    p.is_subagent = p.format == Format::claude && rng.one_in(20);
    if (p.format == Format::claude) {
      p.session = w.uuid();
      const fs::path folder = root / ".claude" / "projects" / ("-home-dev-projects-" + p.project);
      p.path = folder / ((p.is_subagent ? "agent-" + w.hex(8) : p.session) + ".jsonl");
    } else {
      p.session = w.uuid7(p.start_ms);
      const std::string day = iso_time(p.start_ms).substr(0, 10);
      const fs::path folder = root / ".codex" / "sessions" / day.substr(0, 4) / day.substr(5, 2) / day.substr(8, 2);
      p.path = folder / ("rollout-" + iso_time(p.start_ms, 'T', '-', false) + "-" + p.session + ".jsonl");
    }
    plans.push_back(std::move(p));
  }
  return plans;
}

std::unique_ptr<Journal> journal_for(const JournalPlan& plan, JournalFile& file, Rng& rng, Tally& tally) {
  if (plan.format == Format::codex) return std::make_unique<CodexJournal>(plan, file, rng, tally);
  return std::make_unique<ClaudeJournal>(plan, file, rng, tally);
}

// Runs job(i) for i in 0..n-1 on a few threads.
void parallel(std::size_t n, const std::function<void(std::size_t)>& job) {
  const std::size_t threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::string failure;
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      for (std::size_t i; (i = next++) < n;) {
        try {
          job(i);
        } catch (const std::exception& e) {
          std::lock_guard lock(failure_mutex);
          if (failure.empty()) failure = e.what();
        }
      }
    });
  }
  for (auto& thread : pool) thread.join();
  if (!failure.empty()) throw std::runtime_error(failure);
}

struct Query {
  std::string shown;
  std::vector<std::string> words;  // lower-cased
};

// Reads every journal back with the program's readers; true when each gave exactly its tally.
bool verify(const std::vector<JournalPlan>& plans, const std::vector<Tally>& expected, const std::vector<Query>& queries) {
  std::vector<Tally> got(plans.size());
  std::vector<std::string> formats(plans.size());
  std::vector<std::vector<std::uint64_t>> hits(plans.size(), std::vector<std::uint64_t>(queries.size()));
  parallel(plans.size(), [&](std::size_t i) {
    const std::string path = plans[i].path.string();
    formats[i] = core::talks::detect_format(path);
    const auto reader = core::talks::read_archive_file(path, true);
    while (const auto r = reader->next()) {
      got[i].add(kind_of(*r), r->role, r->origin, r->text, r->idx, r->sub);
      if (queries.empty()) continue;
      const std::string low = base::text::lower(r->text);
      for (std::size_t q = 0; q < queries.size(); ++q) {
        bool is_hit = true;
        for (const auto& word : queries[q].words) is_hit = is_hit && low.find(word) != std::string::npos;
        hits[i][q] += is_hit ? 1 : 0;
      }
    }
  });
  std::size_t bad = 0;
  Tally all;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    all.merge(got[i]);
    const char* want_format = plans[i].format == Format::codex ? "codex" : "claude";
    bool is_same = formats[i] == want_format && got[i].hash == expected[i].hash;
    for (int k = 0; k < KINDS; ++k) is_same = is_same && got[i].records[k] == expected[i].records[k];
    if (is_same) continue;
    if (++bad <= 5) {
      std::printf("verify: %s (read as %s):", plans[i].path.c_str(), formats[i].c_str());
      for (int k = 0; k < KINDS; ++k) {
        std::printf(" %s %llu/%llu", KIND_NAMES[k], static_cast<unsigned long long>(got[i].records[k]),
                    static_cast<unsigned long long>(expected[i].records[k]));
      }
      std::printf("%s\n", got[i].hash == expected[i].hash ? "" : " (texts differ)");
    }
  }
  if (bad == 0) {
    std::printf("verify: all %zu journals read back as written (%llu records)\n", plans.size(),
                static_cast<unsigned long long>(all.total_records()));
  } else {
    std::printf("verify: %zu of %zu journals differ\n", bad, plans.size());
  }
  for (std::size_t q = 0; q < queries.size(); ++q) {
    std::uint64_t n = 0;
    for (const auto& per_file : hits) n += per_file[q];
    std::printf("records containing %s: %llu\n", queries[q].shown.c_str(), static_cast<unsigned long long>(n));
  }
  return bad == 0;
}

std::uint64_t parse_count(std::string_view text, const char* what) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument(std::string("not a whole number for ") + what + ": " + std::string(text));
  }
  return value;
}

int append(const fs::path& path, std::uint64_t bytes, std::uint64_t seed) {
  const std::string name = path.filename().string();
  JournalPlan plan;
  plan.format = name.starts_with("rollout-") ? Format::codex : Format::claude;
  plan.path = path;
  const std::string stem = path.stem().string();
  plan.session = plan.format == Format::codex ? stem.substr(stem.size() - 36) : stem;
  plan.project = "talvonix";
  plan.bytes = 0;  // no room for big outputs: the appended turns are ordinary ones
  plan.start_ms = 1772323200000LL + static_cast<std::int64_t>(seed % 86400) * 1000;  // 2026-03-01
  plan.is_russian = false;
  plan.is_subagent = false;
  const auto old_size = static_cast<std::int64_t>(fs::file_size(path));
  const std::int64_t old_lines = core::talks::count_line_ends(path.string(), old_size);
  Rng rng(seed);
  Tally tally;
  JournalFile file(path, true);
  file.set_first_line(old_lines);
  auto journal = journal_for(plan, file, rng, tally);
  journal->fill_near(bytes);
  const std::size_t added = file.written();
  const std::int64_t lines = file.next_line() - old_lines;
  file.finish();
  // Read back only what was added, the way the index resumes a grown journal.
  core::talks::Slice slice(path.string(), old_size, old_lines, plan.session);
  core::talks::ReadOptions options;
  options.with_results = true;
  options.journal = &slice;
  const auto reader = plan.format == Format::codex ? core::talks::read_codex_file(path.string(), options)
                                                   : core::talks::read_claude_file(path.string(), options);
  Tally got;
  while (const auto r = reader->next()) got.add(kind_of(*r), r->role, r->origin, r->text, r->idx, r->sub);
  bool is_same = got.hash == tally.hash;
  for (int k = 0; k < KINDS; ++k) is_same = is_same && got.records[k] == tally.records[k];
  std::printf("appended %zu bytes (%lld lines, %llu records) to %s; %s\n", added, static_cast<long long>(lines),
              static_cast<unsigned long long>(tally.total_records()), path.c_str(),
              is_same ? "they read back as written" : "they read back DIFFERENTLY");
  return is_same ? 0 : 1;
}

int usage() {
  std::fprintf(stderr,
               "usage: corpus_gen ROOT TOTAL_BYTES JOURNALS SEED [--verify] [--count QUERY]...\n"
               "       corpus_gen --append JOURNAL BYTES SEED\n");
  return 2;
}

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--append") {
    if (args.size() != 4) return usage();
    return append(fs::path(args[1]), parse_count(args[2], "BYTES"), parse_count(args[3], "SEED"));
  }
  bool is_verifying = false;
  std::vector<Query> queries;
  std::vector<std::string_view> positional;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--verify") {
      is_verifying = true;
    } else if (args[i] == "--count" && i + 1 < args.size()) {
      Query q{std::string(args[++i]), {}};
      for (const auto word : base::text::split_whitespace(q.shown)) q.words.push_back(base::text::lower(word));
      queries.push_back(std::move(q));
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 4) return usage();
  const fs::path root(positional[0]);
  const std::uint64_t total_bytes = parse_count(positional[1], "TOTAL_BYTES");
  const std::size_t journals = parse_count(positional[2], "JOURNALS");
  const std::uint64_t seed = parse_count(positional[3], "SEED");
  if (journals == 0) throw std::invalid_argument("JOURNALS must be at least 1");

  const auto start = Clock::now();
  english(), russian();  // built once, before the threads need them
  const std::vector<JournalPlan> plans = plan_archive(root, total_bytes, journals, seed);
  std::set<fs::path> folders;
  for (const auto& p : plans) folders.insert(p.path.parent_path());
  for (const auto& folder : folders) fs::create_directories(folder);
  std::vector<Tally> tallies(plans.size());
  parallel(plans.size(), [&](std::size_t i) {
    Rng rng(seed ^ (0x9e3779b97f4a7c15ULL * (i + 1)));
    JournalFile file(plans[i].path, false);
    auto journal = journal_for(plans[i], file, rng, tallies[i]);
    journal->begin();
    journal->fill(plans[i].bytes);
    tallies[i].lines = static_cast<std::uint64_t>(file.next_line());
    tallies[i].bytes = file.written();
    file.finish();
  });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  Tally formats[2];
  std::uint64_t journal_count[2] = {}, largest = 0;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const int f = plans[i].format == Format::codex ? 1 : 0;
    formats[f].merge(tallies[i]);
    ++journal_count[f];
    largest = std::max(largest, tallies[i].bytes);
  }
  Tally all;
  all.merge(formats[0]);
  all.merge(formats[1]);
  std::printf("wrote %.1f MB in %zu journals under %s in %.1f s (%.0f MB/s); largest journal %.1f MB\n",
              static_cast<double>(all.bytes) / 1e6, plans.size(), root.c_str(), seconds,
              static_cast<double>(all.bytes) / 1e6 / seconds, static_cast<double>(largest) / 1e6);
  for (int f = 0; f < 2; ++f) {
    const Tally& t = formats[f];
    std::printf("  %-6s %6llu journals %8.1f MB %9llu lines; tool outputs of 10-500 KB: %llu (%.1f MB)\n",
                f ? "codex" : "claude", static_cast<unsigned long long>(journal_count[f]),
                static_cast<double>(t.bytes) / 1e6, static_cast<unsigned long long>(t.lines),
                static_cast<unsigned long long>(t.big_outputs), static_cast<double>(t.big_output_bytes) / 1e6);
    std::printf("        records:");
    for (int k = 0; k < KINDS; ++k) {
      std::printf(" %s %llu%s", KIND_NAMES[k], static_cast<unsigned long long>(t.records[k]), k + 1 < KINDS ? "," : "\n");
    }
  }
  if (!is_verifying && queries.empty()) return 0;
  return verify(plans, tallies, queries) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corpus_gen: %s\n", e.what());
    return 1;
  }
}
