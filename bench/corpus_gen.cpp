// The first archive generator: texts from one fixed vocabulary.
//
// Writes a HOME-like folder with Claude Code journals and Codex rollouts as corpus_archive.hpp
// describes them (many short prompts and answers in English or Russian, tool calls with their
// commands and outputs, now and then an output of 10 to 500 KB, edits, reasoning, token
// counts, compaction summaries). Words come from a fixed vocabulary drawn with Zipf weights, so
// there are words in every record, words in few, and words in none but a handful; they are
// poured into a few templates of code and output, so the same letter triples come back again
// and again. The same arguments give the same bytes, whatever the number of threads.
//
//   corpus_gen ROOT TOTAL_BYTES JOURNALS SEED [--verify] [--count QUERY]...
//   corpus_gen --append JOURNAL BYTES SEED
//   corpus_gen --words
//       (see run_generator). Query words: "nutorquinpha", an invented word of the long tail,
//       is in a handful of records; "error", near the top of the ranking, in about 100,000
//       records per GB; "index cache refresh" are mid-ranked technical words.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "corpus_archive.hpp"

namespace {

using corpus::Alias;
using corpus::capitalise;
using corpus::Lang;
using corpus::Rng;
using corpus::splitmix;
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

// Adjacent literals join into one string, so each row but the last must end in a blank, or its
// last word would fuse with the first word of the next row. Moving a word changes its rank, and so
// how often it turns up in every Russian text.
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
    "ka",  "ver", "lo",  "mi",  "tor", "ra",  "quin", "zel", "bar", "nu",  "pha", "dri", "ost", "el",  "um",
    "vis", "tra", "gon", "sel", "fi",  "mor", "dax",  "pel", "ru",  "so",  "ven", "kri", "ta",  "lu",  "bex",
    "nor", "ith", "cal", "dor", "ful", "gri", "hal",  "jin", "kes", "lam", "mun", "nox", "ork", "pim", "qua",
    "ros", "sif", "tev", "ul",  "vex", "wil", "yar",  "zom", "ab",  "ec",  "id",  "ob",  "ux",  "fen", "gal"};
// All are UTF-8 text of two bytes a letter. The 48 entries allow 48^4, about 5.3 million, words of
// four syllables, far more than the tail asks for.
constexpr std::string_view CYRILLIC_SYLLABLES[] = {
    "ка",  "вер", "ло",  "ми",  "тор", "ра",  "зел", "бар", "ну",  "дри", "ост", "ель", "ум",  "вис", "тра", "гон",
    "сел", "фи",  "мор", "пел", "ру",  "со",  "вен", "кри", "та",  "лу",  "нор", "кал", "дор", "гри", "хал", "кес",
    "лам", "мун", "пим", "рос", "тев", "уль", "вяз", "жин", "шур", "щек", "цап", "чел", "юр",  "яс",  "ёж",  "эн"};

// Counts distinct words added after the head, not draws. With this many ranks the Zipf weights sum
// to about 12.1, so "the" (rank 0, weight 1/2.7) is about 3% of draws, "error" (rank 3, weight
// 1/5.7) about 1.4%, and the last word one draw in nearly five million. A shorter tail would make
// each rare word more frequent.
constexpr std::size_t ENGLISH_TAIL = 400000;
constexpr std::size_t RUSSIAN_TAIL = 200000;

// A rank drawn from `ranks` is an index into `words`, so both must keep the same length and order.
// Nothing changes after construction and each draw takes the caller's Rng, so writers on several
// threads can share one Vocabulary.
struct Vocabulary {
  std::vector<std::string> words;
  Alias ranks;
};

// The head words in order, then invented words of three or four syllables (fixed, whatever
// the seed, so the benchmark can name its query words in advance).
Vocabulary make_vocabulary(std::string_view head, const std::string_view* syllables, std::size_t syllable_count,
                           std::size_t tail, std::uint64_t salt) {
  std::vector<std::string> words;
  // Holds its own copy of every word accepted so far, from head and tail alike, so a tail word can
  // never repeat a head word.
  std::unordered_set<std::string> taken;
  std::size_t start = 0;
  while (start < head.size()) {
    std::size_t end = head.find(' ', start);
    // The last word has no blank after it. Taking the end of the text instead puts `start` one
    // past the end below, which stops the loop.
    if (end == std::string_view::npos) end = head.size();
    std::string word(head.substr(start, end - start));
    // Two blanks in a row give an empty word, which is dropped. A word listed twice, such as
    // "branch", keeps only its first and better rank. `insert` copies the word, so it can still be
    // moved into the list.
    if (!word.empty() && taken.insert(word).second) words.push_back(std::move(word));
    start = end + 1;
  }
  std::uint64_t state = salt;
  // Taken after the head's duplicates are gone, so exactly `tail` invented words follow however
  // many head words were kept.
  const std::size_t wanted = words.size() + tail;
  taken.reserve(wanted * 2);
  // Runs until enough distinct words exist, so the syllables must allow well over `tail`
  // combinations. The 60 Latin ones give 60^3 + 60^4, about 13 million, for 400,000 words.
  while (words.size() < wanted) {
    std::uint64_t bits = splitmix(state);
    // The two lowest bits choose the length: one of their four values gives three syllables, the
    // other three give four. They are then shifted out so that the length does not influence the
    // first syllable.
    const int parts = (bits & 3) == 0 ? 3 : 4;
    bits >>= 2;
    std::string word;
    for (int p = 0; p < parts; ++p) {
      // Reads `bits` as a number in base `syllable_count`, lowest digit first. With the 60 Latin
      // syllables and bits = 131, 131 % 60 = 11 gives "dri", 131 / 60 = 2 gives "lo", and the
      // remaining 0 gives "ka": "driloka".
      word += syllables[bits % syllable_count];
      bits /= syllable_count;
    }
    // A repeated word is skipped and the next number tried. `state` has already moved on, so the
    // loop does not get stuck on it.
    if (taken.insert(word).second) words.push_back(std::move(word));
  }
  // Must come before the return, which moves `words` away and would leave a size of 0 here.
  Alias ranks(zipf_weights(words.size()));
  return {std::move(words), std::move(ranks)};
}

// The table is built on the first call and kept until the program ends, so references to its words
// stay valid. Initialising a local static is thread-safe: threads arriving during the build wait
// for it. The salt 11, the syllables and their order together fix the tail; changing one of them
// can remove the rare query word, which is spelled nu-tor-quin-pha.
const Vocabulary& english() {
  static const Vocabulary v =
      make_vocabulary(ENGLISH_HEAD, LATIN_SYLLABLES, std::size(LATIN_SYLLABLES), ENGLISH_TAIL, 11);
  return v;
}
// Built separately from the English table, with its own salt, so changing one language's lists
// leaves the other's words as they were.
const Vocabulary& russian() {
  static const Vocabulary v =
      make_vocabulary(RUSSIAN_HEAD, CYRILLIC_SYLLABLES, std::size(CYRILLIC_SYLLABLES), RUSSIAN_TAIL, 23);
  return v;
}

// ---- Text ----

const char* const DIRS[] = {"core", "base", "platform", "maps", "account", "vuziru", "main", "tests/core", "tests/e2e"};
// Prefixes of commit subjects, in the history output and in the `git commit` command. File paths
// use DIRS instead.
const char* const AREAS[] = {"core", "base", "platform", "tests", "bench", "build", "maps", "account"};
const char* const EXTENSIONS[] = {".cpp", ".hpp", ".py", ".ts", ".md", ".json", ".sh"};

// The fixed vocabulary: a few templates of code and output, words from one Zipf ranking.
class FixedWriter final : public corpus::Writer {
 public:
  using Writer::Writer;

 private:
  // Takes one number from the journal's Rng. Adding, dropping or reordering a draw anywhere in
  // this class changes everything drawn after it, so the same seed then gives different journals.
  const std::string& word(Lang lang) {
    const Vocabulary& v = lang == Lang::russian ? russian() : english();
    return v.words[v.ranks.draw(m_rng)];
  }
  // A word of the first few hundred English ones: the technical words a Russian text borrows.
  const std::string& common_english() {
    const Vocabulary& v = english();
    std::size_t i;
    // Ranks of 400 and above are thrown away and drawn again, which keeps the relative Zipf
    // weights of those below. About 43% of draws pass, so a call takes a little over two on
    // average.
    do i = v.ranks.draw(m_rng);
    while (i >= 400);
    return v.words[i];
  }

  // The first half is drawn evenly from the 300 top ranks, the second by Zipf weight from the
  // whole ranking. So an identifier can carry an invented word, as in "cache_nutorquinpha", and
  // rare words reach code, paths and tool outputs as well as prose.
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
    // `in_sentence` counts the words already in the current sentence; 0 means that the next word
    // opens one.
    std::size_t in_sentence = 0, sentence_length = 0;
    for (std::size_t i = 0; i < words; ++i) {
      if (in_sentence == 0) {
        // The first sentence gets no separator, so a text never starts with a blank. In Markdown
        // one sentence break in six becomes a new paragraph or a list item, half each; plain text
        // stays on one line, which the code and output templates rely on.
        if (i != 0) {
          if (is_markdown && m_rng.one_in(6)) {
            out += m_rng.one_in(2) ? "\n\n" : "\n- ";
          } else {
            out += ' ';
          }
        }
        // 3 to 17 words. The last sentence may be shorter, since the text stops at `words`.
        sentence_length = 3 + m_rng.below(15);
      } else {
        out += m_rng.one_in(9) ? ", " : " ";
      }
      // Taken after the separator, so it marks the first byte of the word itself, where a capital
      // may go.
      const std::size_t at = out.size();
      // One roll decides what stands in this word's place: 0 a path, 1 a number, 2 a marked name,
      // 3 to 9 a borrowed English word if the text is Russian, otherwise a word of the text's
      // language. Each counts as one word, however long it is.
      const std::uint64_t roll = m_rng.below(60);
      if (roll == 0) {
        out += '`';
        file_path(out);
        out += '`';
      } else if (roll == 1) {
        // Spread by magnitude: a number from 10 to 100 is as likely as one from 10,000 to 100,000.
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
      // When the sentence opens with a path, a number or a marked name, this byte is a backtick, a
      // digit or an asterisk, and nothing changes.
      if (in_sentence == 0) capitalise(out, at);
      // The second test closes a sentence cut off by the word count, so every text of at least one
      // word ends with a mark. Nine marks in twelve are full stops. Resetting the count makes the
      // next word open a new sentence.
      if (++in_sentence == sentence_length || i + 1 == words) {
        const std::uint64_t end = m_rng.below(12);
        out += end == 0 ? "?" : end == 1 ? "!" : end == 2 ? ":" : ".";
        in_sentence = 0;
      }
    }
    // Only for texts of more than 60 words, and then one in three. Each code line brings its own
    // line end, so the closing fence starts on a fresh line.
    if (is_markdown && words > 60 && m_rng.one_in(3)) {
      out += "\n\n```cpp\n";
      code(out, 3 + m_rng.below(15));
      out += "```";
    }
  }
  // Picks one of 14 templates with equal chance. A call is one template, not always one line: the
  // Go error check spans three, and one template is blank. Callers that ask for N lines therefore
  // get N templates.
  void write_code_line(std::string& out) override {
    // clang-format off
    switch (m_rng.below(14)) {
      case 0: out += "    auto "; identifier(out); out += " = "; identifier(out); out += "(value, "; out += std::to_string(m_rng.below(100)); out += ");"; break;
      case 1: out += "    if ("; identifier(out); out += ".empty()) return {};"; break;
      case 2: out += "  const std::string "; identifier(out); out += " = path + \"/"; identifier(out); out += "\";"; break;
      case 3: out += "def "; identifier(out); out += "(path, limit=None):"; break;
      case 4: out += "        return "; identifier(out); out += "["; out += std::to_string(m_rng.below(10)); out += "]"; break;
      // Plain prose, never Markdown: that keeps the comment on one line, and it prevents endless
      // recursion, since Markdown prose may itself call for code lines.
      case 5: out += "    // "; prose(out, Lang::english, 4 + m_rng.below(8)); break;
      case 6: out += "#include \"core/"; identifier(out); out += ".hpp\""; break;
      case 7: out += "}"; break;
      case 8: out += ""; break;
      case 9: out += "    for (const auto& "; out += word(Lang::english); out += " : "; identifier(out); out += ") {"; break;
      case 10: out += "    throw std::runtime_error(\""; prose(out, Lang::english, 3 + m_rng.below(4)); out += "\");"; break;
      case 11: out += "  "; identifier(out); out += ": '"; out += word(Lang::english); out += "',"; break;
      case 12: out += "\tif err != nil {\n\t\treturn fmt.Errorf(\"%w: "; out += word(Lang::english); out += "\", err)\n\t}"; break;
      // Writes a backslash followed by "t" into the source text, not a tab. Together with the real
      // tabs of the Go template, this gives journal lines both kinds of character to escape.
      default: out += "    "; identifier(out); out += "->"; identifier(out); out += "(\"\\t\", "; out += std::to_string(m_rng.below(1000)); out += ");"; break;
    }
    // clang-format on
    out += '\n';
  }

 public:
  // The kind is drawn once, then whole items are added until the size is reached. The result is
  // therefore at least `bytes` long and overshoots by less than one item; 0 gives an empty string.
  std::string tool_output(std::size_t bytes) override {
    std::string out;
    // The extra room is for the item that crosses the limit, so that the string seldom has to grow
    // at the end.
    out.reserve(bytes + 256);
    const std::uint64_t kind = m_rng.below(8);
    // Number of the current item from 1, shown as the build step, the JSON id and the line number
    // of a file.
    std::size_t n = 0;
    while (out.size() < bytes) {
      ++n;
      switch (kind) {
        case 0:  // a listing
          // The "1" and "3" before the drawn digits are fixed, so hours run from 10 to 19 and
          // minutes from 30 to 39. Days stop at 28.
          out += "-rw-r--r-- 1 dev dev " + std::to_string(m_rng.log_between(10, 500000)) + " Oct " +
                 std::to_string(1 + m_rng.below(28)) + " 1" + std::to_string(m_rng.below(10)) + ":3" +
                 std::to_string(m_rng.below(10)) + " ";
          identifier(out);
          out += m_rng.pick(EXTENSIONS);
          out += '\n';
          break;
        case 1:  // a build
          // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "[" + std::string.
          out += '[';
          out += std::to_string(n);
          out += '/';
          // Drawn anew for each line but always 40 to 439 above `n`, so the step shown never
          // passes the total.
          out += std::to_string(n + 40 + m_rng.below(400));
          out += "] Building CXX object src/";
          out += m_rng.pick(DIRS);
          out += "/CMakeFiles/core.dir/";
          identifier(out);
          out += ".cpp.o\n";
          // One step in fifteen is followed by a warning with its place, message, source line and
          // marker. `code_line` ends its own line, so the marker starts on the next one.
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
          // One test in twenty fails and shows a place and a value; the others get the OK line.
          // Both branches begin by ending the RUN line.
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
          out += ':';
          out += std::to_string(1 + m_rng.below(2000));
          out += ':';
          // Supplies the line end of the match, so none is added here.
          code_line(out);
          break;
        case 4: {  // a log
          char stamp[40];
          // The stamp takes 24 characters and a terminating null, well within the 40 bytes. The
          // casts are needed because `below` returns 64 bits and %d reads an int.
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
          // One object per line. Identifiers and plain English prose contain no double quote or
          // backslash, so they can go between the quotes unescaped.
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
            // Marks the start of the subject, after the area and colon, so that the capital goes
            // to its first word and the area stays in lower case.
            const std::size_t at = out.size();
            prose(out, Lang::english, 4 + m_rng.below(6));
            capitalise(out, at);
            // The prose here has at least four words, so it ends with one of four marks, each a
            // single byte; removing one byte takes off exactly that mark.
            out.pop_back();  // a subject has no full stop
          }
          out += '\n';
          break;
        default:  // a file shown with line numbers, as the Read tool shows it
          // Pads the number to six columns: 7 gets five blanks, 42 four, 999 three, 1000 two. From
          // 10,000 on the column grows to seven. The escaped bytes are one arrow in UTF-8.
          out += std::string(n < 10 ? 5 : n < 100 ? 4 : n < 1000 ? 3 : 2, ' ') + std::to_string(n) + "\xE2\x86\x92";
          code_line(out);
          break;
      }
    }
    return out;
  }

  // Only makes the text of a command; nothing is run. The 14 forms are equally likely, and those
  // with a drawn word, identifier or path make commands searchable by the same vocabulary as the
  // prose.
  std::string command() override {
    std::string out;
    // clang-format off
    switch (m_rng.below(14)) {
      case 0: out = "git status"; break;
      case 1: out = "git log --oneline -" + std::to_string(5 + m_rng.below(30)); break;
      case 2: out = "git diff --stat"; break;
      // The std::string is needed because a literal and a `const char*` cannot be added; the same
      // holds for the commit command below.
      case 3: out = std::string("ls -la src/") + m_rng.pick(DIRS); break;
      case 4: out = "cmake --build build -j8 2>&1 | tail -" + std::to_string(20 + m_rng.below(80)); break;
      case 5: out = "ctest --test-dir build --output-on-failure -R "; identifier(out); break;
      case 6: out = "grep -rn \"" + word(Lang::english) + "\" src/ | head -" + std::to_string(20 + m_rng.below(80)); break;
      case 7: out = "rg -n \"" + word(Lang::english) + "\" src tests"; break;
      case 8: out = "cat "; file_path(out); break;
      case 9: out = "python3 scripts/"; identifier(out); out += ".py --check"; break;
      // The first number is 0 to 299 and the second 300 to 599, so the range never runs backwards.
      case 10: out = "sed -n '" + std::to_string(m_rng.below(300)) + "," + std::to_string(300 + m_rng.below(300)) + "p' "; file_path(out); break;
      case 11: out = "find . -name '*.cpp' | xargs wc -l | sort -n | tail"; break;
      case 12: out = std::string("git commit -am \"") + m_rng.pick(AREAS) + ": "; prose(out, Lang::english, 4 + m_rng.below(5)); out += "\""; break;
      default: out = "cd build && ninja -j4 && ./"; identifier(out); out += " --benchmark_filter=" + word(Lang::english); break;
    }
    // clang-format on
    return out;
  }
};

}  // namespace

// clang-format off
int main(int argc, char** argv) {
  // The values follow the order of Generator's fields. A size unit of 1 makes the size argument
  // plain bytes. The lambda captures nothing, so it converts to the function pointer `prepare`; it
  // builds both vocabularies up front, so no writer thread has to wait for them. The query words
  // must stay in step with the word lists, syllables and salts above.
  const corpus::Generator generator{"corpus_gen", 1, "TOTAL_BYTES", corpus::writer_of<FixedWriter>,
                                    [] { english(), russian(); }, {"nutorquinpha", "error", "index cache refresh"}};
  return corpus::run_generator(argc, argv, generator);
}
// clang-format on
