// The second archive generator: texts with the word frequencies of real chats.
//
// Writes the same journals as corpus_gen (corpus_archive.hpp makes them), but fills them with
// code, logs and prose whose words follow natural frequencies: English and Russian word forms
// made from a few hundred real stems by their inflections and prefixes (tens of thousands of
// forms, a few of them in nearly every text), a long tail of invented names, identifiers
// glued from those words in the casings of several languages, numbers, versions, hashes,
// addresses and paths. Tool outputs come in a dozen kinds (builds, test runs, logs, diffs,
// tables, stack traces, ...), now and then 10 to 500 KB long. Deterministic from the seed;
// the vocabularies are the same whatever the seed, so the query words are known in advance.
//
//   natural_gen ROOT MB JOURNALS SEED [--verify] [--count QUERY]...
//   natural_gen --append JOURNAL BYTES SEED
//   natural_gen --words
//       (see run_generator; MB is in millions of bytes). Query words: "locenyndtail", one of
//       the last names of the English tail, is in a handful of records per GB; "error" in
//       about 100,000 records per GB; "cache index timeout" are mid-ranked technical words.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "corpus_archive.hpp"

// Inside corpus, so the shared randomness and Writer need no qualification.
namespace corpus {
namespace {

// ---- The word lists ----

// English words that carry grammar, most frequent first.
constexpr std::string_view ENGLISH_GRAMMAR =
    "the of to and a in is it that for this you i on with be as not we are so if can but at or have from "
    "will by an was there which what all do it's just one when then about would should now has no also more "
    "like they here only out up how because some any been were into than its our them their your my me us "
    "these those each other where why still again after before while does did don't let's i'll we'll "
    "there's that's isn't doesn't can't won't very too much many most first two three same such own over "
    "between through without under both every may might could must yes okay thanks please well really "
    "actually probably maybe already instead though since until";

// Content stems. Nouns take a plural, verbs -s, -ed, -ing and -er, adjectives -ly and -ness; many
// take a prefix too. Roughly in the order of their frequency in programming chats.
constexpr std::string_view ENGLISH_NOUNS =
    "error file test line code value function path command output change issue result type name data "
    "build config index time case string version user list query server request response cache message "
    "directory folder field record table column row database key option argument variable module class "
    "method object number size limit buffer stream thread process lock timeout session journal archive "
    "entry token header body schema commit branch merge release package library binary script shell "
    "terminal window screen page link address port host network socket connection client service endpoint "
    "route handler callback event queue worker job task step stage pipeline container image volume cluster "
    "node pod deployment namespace secret certificate password account role permission group owner mode "
    "flag switch parameter default setting environment locale language encoding character byte bit word "
    "text sentence paragraph document note comment docstring readme changelog license policy rule pattern "
    "regex match filter sort order rank score weight count total average median percent ratio rate speed "
    "latency throughput memory disk storage backup snapshot copy mirror replica shard partition segment block "
    "chunk page offset length width height depth level layer tree graph edge vertex map set array vector "
    "tuple slice pointer reference handle descriptor signal pipe channel port interface trait struct enum "
    "union template macro constant literal expression statement loop condition branch exception panic crash "
    "bug fix patch diff hunk review comment approval reviewer author maintainer contributor team project "
    "repository repo fork clone remote origin upstream tag label milestone ticket sprint deadline meeting "
    "customer invoice payment order cart product price discount shipment warehouse report dashboard chart "
    "metric alert incident outage latency spike trace span log logger sink format template layout style "
    "theme color font icon button form input dropdown modal dialog menu sidebar footer tab widget component "
    "prop state hook effect context store reducer action selector middleware plugin extension adapter driver "
    "provider factory builder parser lexer compiler linker loader runtime interpreter debugger profiler "
    "benchmark fixture mock stub spy assertion expectation suite runner coverage sanitizer warning notice "
    "failure success problem reason question answer idea plan approach solution workaround hack detail part "
    "piece side point place way thing stuff bit end start top bottom front back middle half";
// The position in the list matters twice: it sets the verb's rank, and it decides which prefixes
// the verb gets, as english() draws those from one running sequence. Inserting a word here shifts
// both for the lemmas after it. Words that are nouns too, such as "lock" and "commit", may stay in
// both lists; ranked() merges equal forms.
constexpr std::string_view ENGLISH_VERBS =
    "run check add use make need fix build look try read write open close start stop call return get set "
    "update remove delete create move rename copy load save parse print show find search match replace "
    "insert append split join merge push pull fetch send receive handle catch throw raise log trace debug "
    "test verify validate compare count sort filter map reduce collect group index cache store flush sync "
    "lock unlock wait sleep retry skip ignore allow deny block accept reject install configure compile link "
    "deploy release publish tag commit revert reset rebase squash stash review approve refactor rewrite "
    "clean format lint measure profile benchmark optimize reproduce report mention explain describe suggest "
    "expect assume guess decide choose pick keep drop hold break crash hang fail pass succeed work happen "
    "seem mean want know think remember forget understand agree wonder change touch edit patch generate "
    "render display draw paint scroll click select submit upload download import export convert encode "
    "decode encrypt decrypt sign hash compress extract scan walk visit iterate loop spawn fork kill exit "
    "signal notify emit listen subscribe publish register resolve reject schedule queue dispatch route "
    "serve proxy forward redirect limit throttle batch stream buffer allocate free leak grow shrink resize "
    "truncate pad trim strip wrap unwrap escape quote mark flag enable disable toggle mount unmount boot "
    "restart reload refresh rebuild reindex migrate upgrade downgrade pin bump wire plug hook inject mock";
// A list that is shorter than the others simply stops giving lemmas in english(), and the longer
// ones go on taking the ranks by themselves.
constexpr std::string_view ENGLISH_ADJECTIVES =
    "new old same different wrong right correct good bad simple small large big long short fast slow quick "
    "easy hard empty full missing broken stale fresh warm cold current previous next last final main default "
    "local remote global public private internal external temporary permanent dynamic static async strict "
    "loose safe unsafe clean dirty valid invalid null optional required unique duplicate recursive parallel "
    "concurrent sequential atomic stable flaky random deterministic exact rough clear obvious strange weird "
    "odd nice great fine huge tiny narrow wide deep shallow heavy light real fake raw plain nested flat "
    "sorted hidden visible readable writable executable unknown known common rare frequent specific generic "
    "separate similar careful quiet verbose silent noisy ready busy idle dead alive";
// The prefix is chosen by a number modulo the size of this table, so adding, removing or moving an
// entry changes the prefixed forms of the whole vocabulary.
constexpr std::string_view ENGLISH_PREFIXES[] = {"re", "un", "pre", "sub", "over", "auto", "multi", "de", "mis", "non"};

// Each of these words takes a full rank for its one form, while the stems below split a rank among
// all their endings. That is what keeps "и" and "в" far above any noun.
constexpr std::string_view RUSSIAN_GRAMMAR =
    "и в не на что я с это как а по но он к мы у из за то так же для от вы все да нет если бы или там уже есть "
    "надо можно нужно сейчас давай теперь потом ещё только тоже почему потому когда где здесь вот тут опять "
    "очень просто сразу снова было будет может должно кажется наверное ладно хорошо понятно спасибо пожалуйста "
    "чтобы чем даже вообще тогда после перед между без через при про над под";
// Masculine nouns ending in a consonant; feminine ones in -а and in -ия, given without it.
constexpr std::string_view RUSSIAN_NOUNS_M =
    "файл тест код запуск индекс поиск вывод журнал кэш коммит сервер клиент поток процесс запрос ответ "
    "модуль параметр аргумент результат шаг план список ключ столбец заголовок каталог архив сеанс экран "
    "буфер сигнал канал сокет счётчик итог пик рост откат режим реестр доступ владелец отчёт релиз тег "
    "формат шаблон слой узел граф массив вектор цикл блок фрагмент сдвиг размер лимит таймаут ";
// Stems in к, г or х are fine here: russian_form turns the "ы" ending into "и" for them, so
// "ссылк" gives "ссылки" beside "ссылка".
constexpr std::string_view RUSSIAN_NOUNS_F =
    "ошибк строк команд сборк таблиц баз ветк правк настройк задач папк колонк схем "
    "сводк задержк блокировк вкладк точк проверк выдач библиотек систем программ "
    "метк причин проблем страниц ссылк кнопк форм групп политик нагрузк метрик";
// The final "и" belongs to the stem, and the endings of this class start after it: "верси" gives
// "версия", "версии" and "версией".
constexpr std::string_view RUSSIAN_NOUNS_IA =
    "функци верси сесси копи категори операци позици секци транзакци конфигураци миграци";
// Stems that go before "ать", "ает", "ал": "дел" gives "делать" and "делает".
constexpr std::string_view RUSSIAN_VERBS_AT =
    "дел запуск собир получ чит ожид поним вызыв подключ переключ загруж показыв пад завис работ начин "
    "заканчив счит сравнив пропуск разбир";
// Stems that go before "ять", "яет", "ял". Some of them stand in the next list as well, so
// "провер" gives both "проверять" and "проверить", on two ranks.
constexpr std::string_view RUSSIAN_VERBS_JAT = "провер измен исправл отправл добавл удал обновл сохран выполн повтор";
// Stems that go before "ить", "ит", "ил". Those ending in a hushing letter rely on russian_form
// for two endings: "заверш" gives "завершу" and "завершат".
constexpr std::string_view RUSSIAN_VERBS_IT =
    "провер измен удал подключ сохран выполн постро перестро ускор замедл почин раздел объедин определ "
    "заверш повтор разреш";
// Stems that go before "ый", "ая", "ое". "строг" and "коротк" come out as "строгий" and
// "короткий", because russian_form replaces the "ы" at the start of a longer ending too.
constexpr std::string_view RUSSIAN_ADJECTIVES =
    "нов стар правильн неправильн быстр медленн полн нужн важн следующ текущ первичн готов "
    "временн локальн удалённ общ серьёзн строг прост сложн длинн коротк больш маленьк "
    "свеж устаревш рабоч тестов основн запасн отдельн похож точн явн странн обычн редк частн";

// Pieces of the invented names of the long tail: projects, people, hosts, odd identifiers.
constexpr std::string_view ONSETS[] = {"b", "br", "c",  "ch", "d",  "dr", "f", "g",  "gr", "h",
                                       "j", "k",  "kr", "l",  "m",  "n",  "p", "pr", "qu", "r",
                                       "s", "sh", "st", "t",  "th", "tr", "v", "w",  "z",  "x"};
// These tables are read by index from fixed bit sequences, so changing one entry changes nearly
// all the invented names. The tail word promised at the top of the file, "locenyndtail", exists
// only with the present tables: it is lo + ce + nynd + tail.
constexpr std::string_view NUCLEI[] = {"a", "e", "i", "o", "u", "ai", "ea", "io", "ou", "y"};
// The empty string stands three times among twelve entries, so a quarter of the codas drawn leave
// the syllable open.
constexpr std::string_view CODAS[] = {"", "", "", "n", "r", "l", "x", "s", "th", "nd", "m", "k"};
constexpr std::string_view RU_ONSETS[] = {"б", "в", "г", "д", "ж", "з", "к",  "л",  "м",  "н",  "п",  "р", "с",
                                          "т", "ф", "х", "ц", "ч", "ш", "бр", "гр", "кр", "пр", "ст", "тр"};
constexpr std::string_view RU_NUCLEI[] = {"а", "е", "и", "о", "у", "я", "ю", "ы"};
// Three empty entries of ten: three in ten of the codas drawn add nothing.
constexpr std::string_view RU_CODAS[] = {"", "", "", "н", "р", "л", "с", "в", "к", "м"};

// Names are made one after another from a fixed salt, so raising a count keeps the earlier names
// and adds new ones at the end. It must stay well below the number of spellings the syllable
// tables can give, or invented_names would search for very long, or without end.
constexpr std::size_t ENGLISH_NAMES = 100000;
constexpr std::size_t RUSSIAN_NAMES = 50000;
// The names rank as if this many more lemmas came before them: our lists are short, the
// vocabulary of real chats is not, and names should not crowd out the words.
constexpr double NAMES_FROM_RANK = 4000;
// And they weigh a quarter of what their rank gives, so that about one word in ten is a name.
constexpr double NAME_SHARE = 0.25;

// ---- The vocabularies ----

std::vector<std::string_view> split_words(std::string_view text) {
  // The words are views into `text` and do not own their letters. The callers pass the constant
  // lists above, which live as long as the program.
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    // An empty piece is dropped, so two spaces in a row or a space at the end of a list, as after
    // the last masculine noun, give no empty word.
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// "y" does not count as a vowel here, which is what the callers need: they ask about the letter
// before a final "y" to tell "retry" from "deploy".
bool is_vowel(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; }

// English inflection, plainly regular: "index" -> "indexes", "retry" -> "retried", "make" -> "making".
std::string with_suffix(std::string_view stem, std::string_view suffix) {
  // The stem must not be empty, as its last letter is read at once. For a stem of one letter
  // `before` becomes 'a', a vowel, so that the rules for a consonant before "y" do not fire.
  std::string out(stem);
  const char last = out.back();
  const char before = out.size() > 1 ? out[out.size() - 2] : 'a';
  if (suffix == "s") {
    // "class" gives "classes", "match" gives "matches" and "push" gives "pushes", while "graph"
    // ends in "h" after another letter and gets a plain "s".
    if (last == 's' || last == 'x' || (last == 'h' && (before == 'c' || before == 's'))) return out + "es";
    // "query" gives "queries", but "key" has a vowel before the "y" and goes on to "keys".
    if (last == 'y' && !is_vowel(before)) return out.substr(0, out.size() - 1) + "ies";
    return out + "s";
  }
  if (suffix == "ly" || suffix == "ness") {
    // "easy" gives "easily" and "noisy" gives "noisiness"; a stem without a final "y" is left
    // whole.
    if (last == 'y' && !is_vowel(before)) out.back() = 'i';
    return out + std::string(suffix);
  }
  // -ed, -ing, -er, -ers
  if (last == 'e' && suffix != "ing") return out + std::string(suffix.substr(1));
  // With a final "e" only "ing" can get this far. "make" drops the letter and gives "making";
  // "agree" keeps it, because of the "e" before, and gives "agreeing".
  if (last == 'e' && before != 'e') out.pop_back();
  // `last` still holds the letter of the untouched stem. "retry" becomes "retried" and "retrier",
  // but keeps its "y" in "retrying".
  if (last == 'y' && !is_vowel(before) && suffix != "ing") out.back() = 'i';
  return out + std::string(suffix);
}

// The letters are passed as strings, not as chars, because a Cyrillic letter takes two bytes in
// UTF-8 and a single char could not hold it.
bool ends_with_one_of(std::string_view stem, std::initializer_list<std::string_view> letters) {
  for (const auto letter : letters) {
    if (stem.ends_with(letter)) return true;
  }
  return false;
}

// Russian stem and ending, with the spelling rules that matter here: no "ы" after к, г, х and
// the hushing letters ("ошибки"), and "у", "ат" for "ю", "ят" after the hushing ones ("завершу").
std::string russian_form(std::string_view stem, std::string_view ending) {
  std::string out(stem);
  std::string tail(ending);
  const bool is_hushing = ends_with_one_of(stem, {"ж", "ш", "ч", "щ"});
  // The 2 is the length of "ы" in bytes, not in letters. Only the start of the ending changes, so
  // "ый" becomes "ий" and "ых" becomes "их".
  if ((is_hushing || ends_with_one_of(stem, {"к", "г", "х"})) && tail.starts_with("ы")) tail.replace(0, 2, "и");
  // This rule and the next compare the whole ending, so "ют" or "юсь" would pass unchanged; just
  // the bare "ю" and "ят" of the -ить verbs are meant.
  if (is_hushing && tail == "ю") tail = "у";
  if (is_hushing && tail == "ят") tail = "ат";
  return out + tail;
}

// One spelling and its relative weight. The weights are not scaled to a sum of 1, and the same
// text may appear in several forms until ranked() sorts them out.
struct Form {
  std::string text;
  double weight;
};

// A ranked list of word forms and a draw that follows their weights.
struct Vocabulary {
  // `draw` returns an index into this list, so the two must be built together and have the same
  // length and order. Changing `words` alone would give words the weights of others.
  std::vector<std::string> words;  // most frequent first
  Alias draw;
  // The Russian vocabulary leaves this list empty, so stem() may be called on the English one
  // only. Repeats are kept: "commit" as a noun and as a verb stands here twice and is drawn more
  // often.
  std::vector<std::string> stems;  // content stems, most frequent first: the parts of identifiers
  Alias stem_draw;

  // The reference points into the vocabulary itself. It stays good for the whole run, since
  // english() and russian() hold theirs in static constants.
  const std::string& word(Rng& rng) const { return words[draw.draw(rng)]; }
  const std::string& stem(Rng& rng) const { return stems[stem_draw.draw(rng)]; }
};

Vocabulary ranked(std::vector<Form> forms, std::vector<std::string> stems) {
  // Sorting must come before the duplicates are dropped, so that the heaviest copy of a form is
  // the one that stays. The sort is stable, so forms of equal weight keep the order in which they
  // were added.
  std::stable_sort(forms.begin(), forms.end(), [](const Form& a, const Form& b) { return a.weight > b.weight; });
  std::vector<std::string> words;
  std::vector<double> weights;
  std::unordered_set<std::string> taken;
  for (auto& f : forms) {
    // The weight of a dropped copy is not added to the one kept. "lock" comes with 0.62 of its
    // rank as a noun and 0.34 of another as a verb, and counts with the larger product alone. The
    // set takes a copy of the text, so it can still be moved out below.
    if (!taken.insert(f.text).second) continue;  // two stems may give one form: keep the first
    // Both lists grow in the same step, which keeps weight i the weight of word i.
    weights.push_back(f.weight);
    words.push_back(std::move(f.text));
  }
  Alias draw(weights);
  // This has to be done before `stems` is moved from in the return, as it needs the size. The
  // stems get weights by their place in the list, not those of their forms.
  Alias stem_draw(corpus::zipf_weights(stems.size()));
  return {std::move(words), std::move(draw), std::move(stems), std::move(stem_draw)};
}

// Word forms with their weights, handing out Zipf ranks in order, the grammar words first.
class Forms {
 public:
  // The grammar words use up the first ranks, so they must be handed over before any lemma. "the"
  // gets 1 / 2.7, about 0.37, and "of" gets 1 / 3.7, about 0.27.
  explicit Forms(std::string_view grammar) {
    for (const auto w : split_words(grammar)) add(std::string(w), next_weight());
  }
  // The weight of the next rank.
  double next_weight() { return 1.0 / (m_rank++ + 2.7); }
  // Takes no rank by itself: the caller asks next_weight() once per lemma and may pass parts of
  // that weight for many forms. Equal texts are accepted here.
  void add(std::string text, double weight) { m_forms.push_back({std::move(text), weight}); }
  // The reference is to the live list, so read it before with_names() moves the list away.
  const std::vector<Form>& all() const { return m_forms; }
  // Adds `names` from NAMES_FROM_RANK ranks on and ranks the whole list.
  Vocabulary with_names(std::vector<std::string> names, std::vector<std::string> stems) && {
    // A gap in the ranks, not a number of words. If 1,000 ranks were given out so far, the first
    // name would weigh 0.25 / 5002.7, about 0.00005.
    m_rank += NAMES_FROM_RANK;
    for (auto& name : names) add(std::move(name), next_weight() * NAME_SHARE);
    // The list is moved out, so the object is spent afterwards. That is why the method can be
    // called on an rvalue only, and the callers have to write std::move(forms).
    return ranked(std::move(m_forms), std::move(stems));
  }

 private:
  std::vector<Form> m_forms;
  // The next rank to give out, counted from 0. It is a double because it goes straight into the
  // division and NAMES_FROM_RANK is added to it.
  double m_rank = 0;
};

// `count` invented names from the syllable tables, each new, none a word already taken.
template <std::size_t O, std::size_t N, std::size_t C>
std::vector<std::string> invented_names(std::size_t count, std::uint64_t salt, const std::string_view (&onsets)[O],
                                        const std::string_view (&nuclei)[N], const std::string_view (&codas)[C],
                                        const std::vector<Form>& taken_forms) {
  // Holds the real forms and the names made so far, so one lookup rejects both kinds of repeat.
  std::unordered_set<std::string> taken;
  taken.reserve(count * 2 + taken_forms.size());
  for (const auto& f : taken_forms) taken.insert(f.text);
  std::vector<std::string> names;
  names.reserve(count);
  // The salt is the entire source of chance here. The seed of the run plays no part, so the names
  // are the same in every archive.
  std::uint64_t state = salt;
  while (names.size() < count) {
    // One 64-bit number supplies all the choices for a name. Each choice takes a remainder and
    // then divides by the same number, as if reading digits, so the next choice uses fresh bits.
    // The longest English name needs 3 * (30 * 10 * 36)^4, about 4 * 10^16 combinations, which
    // fits easily. Larger tables or more syllables must keep within 64 bits.
    std::uint64_t bits = splitmix(state);
    // Two, three or four syllables, with equal chances.
    const int syllables = 2 + static_cast<int>(bits % 3);
    bits /= 3;
    std::string name;
    for (int s = 0; s < syllables; ++s) {
      name += onsets[bits % O];
      bits /= O;
      name += nuclei[bits % N];
      bits /= N;
      // The last syllable always draws a coda, the others one time in three. With the empty
      // entries counted, an inner English syllable is closed in 1/3 * 3/4, or a quarter, of the
      // cases.
      if (s + 1 == syllables || bits % 3 == 0) name += codas[(bits / 3) % C];
      // Divides by both the 3 of the test and the size of the table, even if no coda was added, so
      // that each syllable uses up the same amount of bits.
      bits /= 3 * C;
    }
    // A repeat is dropped and the loop draws again, so the result has exactly `count` names. The
    // move is fine here because the set has stored its own copy.
    if (taken.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

// Content lemmas take the ranks after the grammar words, nouns, verbs and adjectives in turn;
// each lemma's Zipf weight is shared among its forms, and the invented names take the ranks
// from NAMES_FROM_RANK after the last lemma on, one form each.
const Vocabulary& english() {
  // Built at the first call and kept to the end. The work covers tens of thousands of forms and
  // 100,000 names, so main passes a function that builds both vocabularies.
  static const Vocabulary v = [] {
    Forms forms(ENGLISH_GRAMMAR);
    const auto nouns = split_words(ENGLISH_NOUNS), verbs = split_words(ENGLISH_VERBS),
               adjectives = split_words(ENGLISH_ADJECTIVES);
    std::vector<std::string> stems;
    // A fixed start for the choice of prefixes, kept apart from the seed of the run so that the
    // vocabulary does not depend on it.
    std::uint64_t state = 31;
    const auto add = [&](std::string_view stem, std::initializer_list<std::pair<std::string_view, double>> shares) {
      // Asked for once per lemma. Calling it for each form would spend a rank on every ending and
      // push the later lemmas far down.
      const double weight = forms.next_weight();
      // The bare stem goes in once per lemma, without endings or prefixes, and in order of rank,
      // as ranked() weighs the stems by their position.
      stems.emplace_back(stem);
      for (const auto& [suffix, share] : shares) {
        forms.add(suffix.empty() ? std::string(stem) : with_suffix(stem, suffix), weight * share);
      }
      // Two of the prefixes, each with a small part of the weight: "reindexing", "unlocked".
      for (int p = 0; p < 2; ++p) {
        // Both rounds may choose the same prefix; the second set of forms then falls out as
        // duplicates in ranked(). Two numbers are drawn for each lemma whatever happens, so the
        // sequence depends just on how many lemmas came before.
        const std::string_view prefix = ENGLISH_PREFIXES[splitmix(state) % std::size(ENGLISH_PREFIXES)];
        for (const auto& [suffix, share] : shares) {
          const std::string base = std::string(prefix) + std::string(stem);
          // The shares of a lemma add up to 1, so its prefixed forms add 2 * 0.03, or 6 percent,
          // on top of its weight. For a noun, "re" + stem gets 0.62 * 0.03, about 0.019 of the
          // rank's weight.
          forms.add(suffix.empty() ? base : with_suffix(base, suffix), weight * share * 0.03);
        }
      }
    };
    // One lemma of each class per round: with G grammar words, the first noun has rank G, the
    // first verb G + 1, the first adjective G + 2 and the second noun G + 3. Taking the lists one
    // after another would leave all adjectives rarer than the last noun.
    for (std::size_t i = 0; i < std::max({nouns.size(), verbs.size(), adjectives.size()}); ++i) {
      if (i < nouns.size()) add(nouns[i], {{"", 0.62}, {"s", 0.38}});
      if (i < verbs.size()) {
        // The shares of each class should add up to 1, as 0.34 + 0.12 + 0.2 + 0.22 + 0.07 + 0.05
        // does here. Otherwise the class as a whole would become more or less frequent than its
        // ranks say.
        add(verbs[i], {{"", 0.34}, {"s", 0.12}, {"ed", 0.2}, {"ing", 0.22}, {"er", 0.07}, {"ers", 0.05}});
      }
      if (i < adjectives.size()) add(adjectives[i], {{"", 0.8}, {"ly", 0.16}, {"ness", 0.04}});
    }
    // Must follow the loop: only then does forms.all() hold all the real forms, and only then can
    // no invented name be equal to one of them.
    auto names = invented_names(ENGLISH_NAMES, 101, ONSETS, NUCLEI, CODAS, forms.all());
    return std::move(forms).with_names(std::move(names), std::move(stems));
  }();
  return v;
}

const Vocabulary& russian() {
  static const Vocabulary v = [] {
    Forms forms(RUSSIAN_GRAMMAR);
    // The stems of one pattern of inflection with its endings and their shares, which add up to 1
    // in each class below. An ending may be empty, as in "файл".
    struct Class {
      std::vector<std::string_view> stems;
      std::vector<std::pair<std::string_view, double>> endings;
    };
    // clang-format off
    const Class classes[] = {
        {split_words(RUSSIAN_NOUNS_M),
         {{"", 0.3}, {"а", 0.15}, {"у", 0.1}, {"ом", 0.1}, {"е", 0.1}, {"ы", 0.1}, {"ов", 0.08}, {"ам", 0.03},
          {"ами", 0.02}, {"ах", 0.02}}},
        {split_words(RUSSIAN_NOUNS_F),
         {{"а", 0.3}, {"ы", 0.15}, {"е", 0.15}, {"у", 0.15}, {"ой", 0.1}, {"ам", 0.05}, {"ами", 0.05}, {"ах", 0.05}}},
        {split_words(RUSSIAN_NOUNS_IA),
         {{"я", 0.3}, {"и", 0.25}, {"ю", 0.15}, {"ей", 0.1}, {"й", 0.08}, {"ям", 0.04}, {"ями", 0.04}, {"ях", 0.04}}},
        {split_words(RUSSIAN_VERBS_AT),
         {{"ать", 0.2}, {"аю", 0.1}, {"аешь", 0.03}, {"ает", 0.2}, {"аем", 0.07}, {"аете", 0.02}, {"ают", 0.1},
          {"ал", 0.12}, {"ала", 0.05}, {"али", 0.06}, {"ай", 0.05}}},
        {split_words(RUSSIAN_VERBS_JAT),
         {{"ять", 0.2}, {"яю", 0.1}, {"яешь", 0.03}, {"яет", 0.2}, {"яем", 0.07}, {"яете", 0.02}, {"яют", 0.1},
          {"ял", 0.12}, {"яла", 0.05}, {"яли", 0.06}, {"яй", 0.05}}},
        {split_words(RUSSIAN_VERBS_IT),
         {{"ить", 0.22}, {"ю", 0.1}, {"ишь", 0.03}, {"ит", 0.15}, {"им", 0.08}, {"ите", 0.04}, {"ят", 0.08},
          {"ил", 0.15}, {"ила", 0.05}, {"или", 0.06}, {"и", 0.04}}},
        {split_words(RUSSIAN_ADJECTIVES),
         {{"ый", 0.2}, {"ая", 0.15}, {"ое", 0.15}, {"ые", 0.15}, {"ого", 0.1}, {"ой", 0.1}, {"ому", 0.03},
          {"ым", 0.05}, {"ую", 0.05}, {"ых", 0.02}}},
    };
    // clang-format on
    for (std::size_t i = 0;; ++i) {
      // The lists differ in length, so the loop has no fixed end. It stops in the first round in
      // which no class has a stem left.
      bool is_any = false;
      for (const auto& c : classes) {
        if (i >= c.stems.size()) continue;
        is_any = true;
        // One rank per stem, as in english(), with the classes taking turns in the order of the
        // table. "файл" keeps 0.3 of this weight, "файла" gets 0.15 and "файлах" 0.02.
        const double weight = forms.next_weight();
        for (const auto& [ending, share] : c.endings) forms.add(russian_form(c.stems[i], ending), weight * share);
      }
      if (!is_any) break;
    }
    // The salt differs from the English one, and the check runs against the Russian forms alone.
    auto names = invented_names(RUSSIAN_NAMES, 202, RU_ONSETS, RU_NUCLEI, RU_CODAS, forms.all());
    // No stems are passed, because identifiers are built from English stems whatever the language
    // of the text.
    return std::move(forms).with_names(std::move(names), {});
  }();
  return v;
}

// ---- The texts ----

const char* const EXTENSIONS[] = {".py",   ".ts",   ".tsx", ".go", ".rs",   ".cpp", ".hpp", ".java", ".rb",    ".sql",
                                  ".yaml", ".json", ".md",  ".sh", ".toml", ".c",   ".h",   ".kt",   ".swift", ".vue"};
// Where an entry stands more than once in one of these tables it is meant to be drawn more often;
// INFO, for example, fills four of the nine places among the levels.
const char* const TOP_DIRS[] = {"src", "lib",      "app",      "pkg",  "internal", "tests", "test", "scripts",
                                "cmd", "services", "packages", "docs", "config",   "tools", "web",  "api"};
const char* const LEVELS[] = {"DEBUG", "INFO", "INFO", "INFO", "INFO", "WARN", "WARNING", "ERROR", "TRACE"};
const char* const HTTP_METHODS[] = {"GET", "GET", "GET", "POST", "POST", "PUT", "DELETE", "PATCH", "HEAD"};
const int HTTP_CODES[] = {200, 200, 200, 200, 201, 204, 301, 304, 400, 401,
                          403, 404, 404, 409, 422, 429, 500, 502, 503};
// Indexed by a number from 0 to 11 in history_entry, so it needs all twelve entries.
const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const AUTHORS[] = {"Anna Petrova", "Ben Ortiz", "Chen Wei",    "Dmitri Sokolov", "Emma Larsen",
                               "Farid Haddad", "Grace Kim", "Hugo Martin", "Ines Costa",     "Jonas Berg"};

// How the parts of an identifier are joined: "retry_queue", "retryQueue", "RetryQueue",
// "RETRY_QUEUE", "retry-queue". any_casing() leaves out the last, which is used where a hyphen is
// usual, as in file names, packages and flags.
enum class Casing { snake, camel, pascal, screaming, kebab };

// Fills in the parts of Writer that decide what the texts look like. The methods with `write_` in
// their names are overrides, while the code here calls the inherited file_path, prose, code_line
// and code. Most helpers append to a string passed in, so that a long output grows in one buffer.
class NaturalWriter final : public corpus::Writer {
 public:
  using Writer::Writer;

  std::string tool_output(std::size_t bytes) override {
    std::string out;
    // The extra 512 bytes leave room for the last line, which may run past the size asked for.
    out.reserve(bytes + 512);
    // Drawn once, before the loop, so one output is a build or a log or a table from start to end
    // and not a mixture.
    const std::uint64_t kind = m_rng.below(12);
    std::size_t n = 0;
    // The start of the clock for the kinds that show time, in milliseconds, spread over a range of
    // 30,000,000,000 ms, or about 347 days.
    std::int64_t clock_ms = 1760000000000LL + static_cast<std::int64_t>(m_rng.below(30000000000ULL));
    // `bytes` is the least size, not the exact one: the line or block that crosses it is finished,
    // so the text is not cut in the middle. With 0 the result is empty.
    while (out.size() < bytes) {
      // Counted up before the line is written, so the first line is number 1; table_row relies on
      // that for its heading.
      ++n;
      // clang-format off
      switch (kind) {
        case 0: build_line(out, n); break;
        case 1: test_line(out); break;
        // The clock moves forward before each log line, by up to five seconds, so the lines of one
        // log follow each other in time.
        case 2: clock_ms += m_rng.log_between(1, 5000); log_line(out, clock_ms); break;
        case 3: access_line(out, clock_ms += m_rng.log_between(1, 2000)); break;
        // The form of a search result: path, line number and the matching line, joined by colons.
        // The newline comes from the code line.
        case 4: file_path(out); out += ':' + std::to_string(1 + m_rng.log_between(1, 3000)) + ':'; code_line(out); break;
        // Here the clock runs backwards, by one minute to 25 hours, since a commit history lists
        // the newest entry first.
        case 5: numbered_line(out, n); break;
        case 6: json_line(out, n); break;
        case 7: history_entry(out, clock_ms -= m_rng.log_between(60000, 90000000)); break;
        case 8: diff_hunk(out); break;
        case 9: table_row(out, n); break;
        case 10: stack_trace(out); break;
        default: install_line(out); break;
      }
      // clang-format on
    }
    return out;
  }

  std::string command() override {
    std::string out;
    // clang-format off
    switch (m_rng.below(20)) {
      case 0: out = "git status --short"; break;
      case 1: out = "git log --oneline -n " + std::to_string(m_rng.log_between(3, 60)); break;
      // One of the operands has to be a std::string, because two string literals cannot be added
      // with "+".
      case 2: out = "git diff " + std::string(m_rng.one_in(2) ? "--stat " : "") + file_path(); break;
      // directory() appends to its argument and returns nothing, so the fixed part is assigned
      // first.
      case 3: out = "ls -la "; directory(out); break;
      case 4: out = "npm run " + stem() + (m_rng.one_in(2) ? " -- --watch=false" : ""); break;
      case 5: out = "pytest -x -q tests/test_" + identifier(Casing::snake) + ".py -k " + stem(); break;
      case 6: out = "cargo test " + identifier(Casing::snake) + " -- --nocapture"; break;
      case 7: out = "go test ./... -run " + identifier(Casing::pascal); break;
      case 8: out = "rg -n \"" + identifier(m_rng.one_in(2) ? Casing::camel : Casing::snake) + "\" "; directory(out); break;
      case 9: out = "grep -rn '" + word(Lang::english) + "' " + std::string(m_rng.pick(TOP_DIRS)) + " | head -" + std::to_string(m_rng.log_between(10, 200)); break;
      // The first number is at most 399 and the second at least 400, so the range does not run
      // backwards.
      case 10: out = "sed -n '" + std::to_string(m_rng.below(400)) + "," + std::to_string(400 + m_rng.below(400)) + "p' " + file_path(); break;
      case 11: out = "cat " + file_path(); break;
      case 12: out = "docker compose logs --tail=" + std::to_string(m_rng.log_between(50, 5000)) + " " + stem(); break;
      case 13: out = "kubectl -n " + stem() + " get pods -o wide"; break;
      case 14: out = "curl -s http://localhost:" + std::to_string(3000 + m_rng.below(6000)) + "/api/" + stem() + "/" + std::to_string(m_rng.below(10000)) + " | jq ."; break;
      case 15: out = "make -j" + std::to_string(1 + m_rng.below(16)) + " " + stem(); break;
      case 16: out = "python3 -m " + identifier(Casing::snake) + " --" + stem() + "=" + std::to_string(m_rng.log_between(1, 100000)); break;
      case 17: out = "psql -c \"SELECT " + identifier(Casing::snake) + ", count(*) FROM " + identifier(Casing::snake) + " GROUP BY 1\""; break;
      case 18: out = "cmake --build build -j8 --target " + identifier(Casing::snake) + " 2>&1 | tail -n " + std::to_string(m_rng.log_between(10, 300)); break;
      default: out = "find . -name '*" + std::string(m_rng.pick(EXTENSIONS)) + "' -newer " + file_path() + " | wc -l"; break;
    }
    // clang-format on
    return out;
  }

 private:
  // ---- words ----

  const std::string& word(Lang lang) { return (lang == Lang::russian ? russian() : english()).word(m_rng); }
  // English for every text, so code, paths and commands inside Russian chats look as they do in
  // English ones.
  const std::string& stem() { return english().stem(m_rng); }
  // A word of the English vocabulary that can stand in an identifier: no apostrophe.
  const std::string& name() {
    // Draws again after a word such as "don't" or "let's". The other branch of identifier() needs
    // no such test, as the stems contain no apostrophe.
    for (;;) {
      const std::string& w = word(Lang::english);
      if (w.find('\'') == std::string::npos) return w;
    }
  }
  // Two or three stems in one casing (now and then another word); now and then a number at the end, as in `retry2`.
  std::string identifier(Casing casing) {
    std::string out;
    // A quarter of the identifiers have three parts. Of the remaining three quarters, one in five
    // has a single part, so that makes 15 percent with one and 60 percent with two.
    const std::size_t parts = m_rng.one_in(4) ? 3 : m_rng.one_in(5) ? 1 : 2;
    for (std::size_t p = 0; p < parts; ++p) {
      // Taken before the separator is added. The casings that capitalise use no separator, so for
      // them `at` is the first letter of the part; for the screaming one it may be the "_", which
      // the loop over a to z skips.
      const std::size_t at = out.size();
      if (p != 0 && casing == Casing::snake) out += '_';
      if (p != 0 && casing == Casing::screaming) out += '_';
      if (p != 0 && casing == Casing::kebab) out += '-';
      // One part in ten comes from the full vocabulary, and so may be an inflected form or an
      // invented name. This brings rare words into code as well as prose.
      out += m_rng.one_in(10) ? name() : stem();
      // The first part of a camel name stays in lower case, which is its sole difference from a
      // pascal one: "retryQueue" and "RetryQueue".
      if (casing == Casing::pascal || (casing == Casing::camel && p != 0)) capitalise(out, at);
      if (casing == Casing::screaming) {
        for (std::size_t i = at; i < out.size(); ++i) {
          if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 32);
        }
      }
    }
    if (m_rng.one_in(15)) out += std::to_string(m_rng.below(10));
    return out;
  }
  Casing any_casing() {
    // Out of ten: four snake, three camel, two pascal and one screaming.
    const std::uint64_t roll = m_rng.below(10);
    return roll < 4 ? Casing::snake : roll < 7 ? Casing::camel : roll < 9 ? Casing::pascal : Casing::screaming;
  }
  void directory(std::string& out) {
    // One top directory and up to two stems below it, such as "src" or "src/cache/queue". It is
    // appended without a slash at the end, which callers add if they need one.
    out += m_rng.pick(TOP_DIRS);
    for (std::size_t i = 0, n = m_rng.below(3); i < n; ++i) {
      out += '/';
      out += stem();
    }
  }
  // Builds paths like "src/cache/retry_queue.py", with a hyphenated name in one case of three.
  void write_file_path(std::string& out) override {
    directory(out);
    out += '/';
    out += identifier(m_rng.one_in(3) ? Casing::kebab : Casing::snake);
    out += m_rng.pick(EXTENSIONS);
  }
  void number(std::string& out) {
    // Six shapes with equal chances: small and large counts, a decimal, a duration, a size and a
    // percentage. The space before "ms" and "MB" comes and goes, so a number and its unit are
    // sometimes one word and sometimes two.
    switch (m_rng.below(6)) {
      case 0: out += std::to_string(m_rng.log_between(1, 100)); break;
      case 1: out += std::to_string(m_rng.log_between(100, 100000000)); break;
      case 2: out += std::to_string(m_rng.below(100)) + "." + std::to_string(m_rng.below(1000)); break;
      case 3: out += std::to_string(m_rng.log_between(1, 5000)) + (m_rng.one_in(2) ? "ms" : " ms"); break;
      case 4: out += std::to_string(m_rng.log_between(1, 999)) + (m_rng.one_in(2) ? " MB" : "KB"); break;
      default: out += std::to_string(m_rng.below(100)) + "%"; break;
    }
  }
  void version(std::string& out) {
    out +=
        std::to_string(m_rng.below(5)) + "." + std::to_string(m_rng.below(30)) + "." + std::to_string(m_rng.below(40));
  }

  // ---- prose ----

  // Clauses of words, joined by commas into sentences; one word in thirty or so is a piece of
  // code, a path, a number or a version, as in chats about programs. Russian texts carry
  // English stems now and then, untranslated.
  void write_prose(std::string& out, Lang lang, std::size_t words, bool is_markdown) override {
    // Counts words still to be written. Each clause takes its own part of it, so exactly `words`
    // are made, not counting list marks, headings and the code block at the end. A path or an
    // identifier counts as one word.
    std::size_t left = words;
    bool is_sentence_start = true;
    while (left > 0) {
      // A heading, paragraph or list item opens only between sentences and not at the very start
      // of the string. Of these openings, one in five is a heading, one a plain paragraph, one a
      // numbered item and two are bullets.
      if (is_markdown && is_sentence_start && !out.empty() && m_rng.one_in(5)) {
        const std::uint64_t roll = m_rng.below(5);
        out += roll == 0 ? "\n\n## " : roll == 1 ? "\n\n" : roll == 2 ? "\n1. " : "\n- ";
      } else if (!out.empty() && out.back() != '\n' && out.back() != ' ') {
        out += ' ';
      }
      // Clauses have 3 to 16 words, but the last is cut to what is left and may be a single word.
      const std::size_t clause = std::min<std::size_t>(left, 2 + m_rng.log_between(1, 14));
      for (std::size_t i = 0; i < clause; ++i) {
        if (i != 0) out += ' ';
        const std::size_t at = out.size();
        // One roll serves all the tests below, so each threshold counts from the one before: one
        // percent each for a path, an identifier and a number, one for bold text in markdown, and
        // in Russian the rest up to 10 for an English stem. Without markdown the bold percent goes
        // to the stems in Russian and to plain words in English.
        const std::uint64_t roll = m_rng.below(100);
        if (roll < 1) {
          out += '`' + file_path() + '`';
        } else if (roll < 2) {
          out += '`' + identifier(any_casing()) + (m_rng.one_in(2) ? "()`" : "`");
        } else if (roll < 3) {
          number(out);
        } else if (roll < 4 && is_markdown) {
          out += "**" + word(lang) + "**";
        } else if (roll < 10 && lang == Lang::russian) {
          out += stem();
        } else {
          out += word(lang);
        }
        if (is_sentence_start && i == 0) capitalise(out, at);
      }
      left -= clause;
      // Three in ten clauses end in a comma and continue the sentence. After the last clause such
      // a roll falls through to a full stop, and so does the one for a semicolon, so the text does
      // not end in either.
      const std::uint64_t end = m_rng.below(10);
      if (end < 3 && left > 0) {
        out += ',';
        is_sentence_start = false;
      } else {
        out += end == 3 ? "?" : end == 4 ? ":" : end == 5 && left > 0 ? ";" : ".";
        // After a semicolon the next clause goes on in lower case and cannot open a list item;
        // after the other marks, the colon included, a new sentence begins.
        is_sentence_start = end != 5;
      }
    }
    // Long markdown texts alone may end in a code block, one in three of those over 80 words, with
    // 3 to 32 as the length asked for. The closing fence stands on its own line because code lines
    // bring their newline with them.
    if (is_markdown && words > 80 && m_rng.one_in(3)) {
      out += "\n\n```\n";
      code(out, 2 + m_rng.log_between(1, 30));
      out += "```";
    }
  }

  // ---- code ----

  void write_code_line(std::string& out) override {
    // Kept in a string because some cases write a second or third line that must be indented by
    // the same amount. Whatever the case, the text ends in a newline, and the tool outputs that
    // call code_line count on it.
    const std::string indent(static_cast<std::size_t>(2 * m_rng.below(4)), ' ');
    out += indent;
    // clang-format off
    switch (m_rng.below(24)) {
      case 0: out += "def " + identifier(Casing::snake) + "(self, " + identifier(Casing::snake) + ", " + stem() + "=None):"; break;
      case 1: out += identifier(Casing::snake) + " = " + identifier(Casing::snake) + "." + stem() + "(" + identifier(Casing::snake) + ")"; break;
      case 2: out += "if not " + identifier(Casing::snake) + ":\n" + indent + "    raise " + identifier(Casing::pascal) + "Error(f\"" + prose(Lang::english, 3 + m_rng.below(6)) + " {" + stem() + "!r}\")"; break;
      case 3: out += "const " + identifier(Casing::camel) + " = await " + identifier(Casing::camel) + "(" + stem() + ", { " + stem() + ": " + std::to_string(m_rng.below(1000)) + " });"; break;
      case 4: out += "export function " + identifier(Casing::camel) + "(" + stem() + ": " + identifier(Casing::pascal) + "): " + identifier(Casing::pascal) + " {"; break;
      // The first letter of a stem serves as a short variable name. Taking one byte is enough, as
      // the English stems are plain ASCII.
      case 5: out += "func (" + stem().substr(0, 1) + " *" + identifier(Casing::pascal) + ") " + identifier(Casing::pascal) + "(ctx context.Context) error {"; break;
      case 6: out += "if err != nil {\n" + indent + "\treturn fmt.Errorf(\"" + prose(Lang::english, 2 + m_rng.below(4)) + ": %w\", err)\n" + indent + "}"; break;
      case 7: out += "let " + identifier(Casing::snake) + " = " + identifier(Casing::snake) + ".iter().map(|" + stem().substr(0, 1) + "| " + stem() + "(" + stem().substr(0, 1) + ")).collect::<Vec<_>>();"; break;
      case 8: out += "pub fn " + identifier(Casing::snake) + "(&mut self, " + stem() + ": &str) -> Result<" + identifier(Casing::pascal) + ", Error> {"; break;
      case 9: out += "auto " + identifier(Casing::snake) + " = " + identifier(Casing::snake) + "(" + identifier(Casing::snake) + ", " + std::to_string(m_rng.below(64)) + ");"; break;
      case 10: out += "for (const auto& " + stem() + " : " + identifier(Casing::snake) + ") {"; break;
      case 11: out += "#include \"" + identifier(Casing::snake) + ".h\""; break;
      case 12: out += (m_rng.one_in(2) ? "// " : "# ") + prose(Lang::english, 3 + m_rng.log_between(1, 16)); break;
      case 13: out += "return " + identifier(Casing::camel) + "." + stem() + "(" + std::to_string(m_rng.below(10)) + ");"; break;
      case 14: out += "}"; break;
      // Writes nothing but the indent, which gives the blank lines that real code has.
      case 15: break;
      case 16: out += "SELECT " + identifier(Casing::snake) + ", " + identifier(Casing::snake) + " FROM " + identifier(Casing::snake) + " WHERE " + stem() + " = $1 LIMIT " + std::to_string(m_rng.log_between(1, 1000)) + ";"; break;
      case 17: out += identifier(Casing::snake) + ": " + (m_rng.one_in(2) ? std::to_string(m_rng.log_between(1, 65535)) : "\"" + identifier(Casing::kebab) + "\""); break;
      case 18: out += "\"" + identifier(Casing::camel) + "\": \"" + prose(Lang::english, 1 + m_rng.below(5)) + "\","; break;
      case 19: out += "@" + identifier(Casing::snake) + "(" + stem() + "=" + std::to_string(m_rng.below(100)) + ")"; break;
      case 20: out += "private final " + identifier(Casing::pascal) + " " + identifier(Casing::camel) + " = new " + identifier(Casing::pascal) + "<>();"; break;
      case 21: out += "assert " + identifier(Casing::snake) + " == " + std::to_string(m_rng.below(1000)) + ", \"" + prose(Lang::english, 2 + m_rng.below(5)) + "\""; break;
      case 22: out += "import { " + identifier(Casing::camel) + ", " + identifier(Casing::pascal) + " } from '../" + identifier(Casing::kebab) + "';"; break;
      default: out += identifier(Casing::screaming) + " = " + std::to_string(m_rng.log_between(1, 100000)); break;
    }
    // clang-format on
    out += '\n';
  }

  // ---- tool outputs, one line or block each ----

  void stamp(std::string& out, std::int64_t ms, bool is_iso) {
    // The fields come from plain divisions and not from a calendar: the month steps every 30 days
    // and the day runs from 1 to 28, so the date exists in any month. 1760000000000 gives 679 % 12
    // + 1 = 8 and 20370 % 28 + 1 = 15, so "2025-08-15", then "08:53:20". The result cannot be
    // turned back into `ms`.
    const std::int64_t s = ms / 1000;
    char text[64];
    std::snprintf(
        text, sizeof text, is_iso ? "2025-%02d-%02dT%02d:%02d:%02d.%03dZ" : "2025-%02d-%02d %02d:%02d:%02d,%03d",
        static_cast<int>(1 + s / 2592000 % 12), static_cast<int>(1 + s / 86400 % 28), static_cast<int>(s / 3600 % 24),
        static_cast<int>(s / 60 % 60), static_cast<int>(s % 60), static_cast<int>(ms % 1000));
    out += text;
  }
  void build_line(std::string& out, std::size_t n) {
    // The total is drawn anew for each line and is larger than `n`, so the counter does not pass
    // it.
    out += "[" + std::to_string(n) + "/" + std::to_string(n + m_rng.log_between(10, 900)) + "] ";
    out += m_rng.one_in(3) ? "Linking CXX executable " : "Building CXX object ";
    directory(out);
    out += "/CMakeFiles/" + identifier(Casing::snake) + ".dir/" + identifier(Casing::snake) + ".cpp.o\n";
    // About one build line in twelve is followed by a diagnostic with its source line and marker;
    // a third of these are errors, the rest warnings.
    if (m_rng.one_in(12)) {
      out += file_path() + ":" + std::to_string(1 + m_rng.below(2000)) + ":" + std::to_string(1 + m_rng.below(100)) +
             (m_rng.one_in(3) ? ": error: " : ": warning: ") + prose(Lang::english, 4 + m_rng.below(10)) + " [-W" +
             identifier(Casing::kebab) + "]\n";
      code_line(out);
      out += "      |     ^~~~~~~~~\n";
    }
  }
  void test_line(std::string& out) {
    // The style is drawn per line, so one test run mixes the formats of three runners.
    const std::uint64_t style = m_rng.below(3);
    const bool is_failed = m_rng.one_in(15);
    if (style == 0) {
      out += "tests/test_" + identifier(Casing::snake) + ".py::test_" + identifier(Casing::snake) +
             (is_failed ? " FAILED" : " PASSED") + " [" + std::to_string(m_rng.below(101)) + "%]\n";
    } else if (style == 1) {
      out += (is_failed ? "  \xE2\x9C\x95 " : "  \xE2\x9C\x93 ") + prose(Lang::english, 3 + m_rng.below(9)) + " (" +
             std::to_string(m_rng.log_between(1, 900)) + " ms)\n";
    } else {
      out += "[ RUN      ] " + identifier(Casing::pascal) + "." + identifier(Casing::pascal) + "\n" +
             (is_failed ? "[  FAILED  ] " : "[       OK ] ") + "(" + std::to_string(m_rng.below(300)) + " ms)\n";
    }
    // The details of a failure are the same for all three styles, so they are added after the line
    // itself.
    if (is_failed) {
      out += "    " + file_path() + ":" + std::to_string(1 + m_rng.below(900)) +
             ": AssertionError: " + prose(Lang::english, 3 + m_rng.below(10)) + "\n    expected " +
             std::to_string(m_rng.below(1000)) + ", got " + std::to_string(m_rng.below(1000)) + "\n";
    }
  }
  void log_line(std::string& out, std::int64_t ms) {
    // A coin toss for each line, so both forms of time stamp appear within one log.
    stamp(out, ms, m_rng.one_in(2));
    out += ' ';
    out += m_rng.pick(LEVELS);
    out += " [" + identifier(Casing::snake) + "] " + prose(Lang::english, 2 + m_rng.log_between(1, 20));
    // Up to three key=value fields. Hashes and UUIDs among the values give the archive many words
    // that hardly repeat.
    for (std::size_t i = 0, n = m_rng.below(4); i < n; ++i) {
      out += ' ' + stem() + '=';
      switch (m_rng.below(4)) {
        case 0: number(out); break;
        case 1: out += hex(8); break;
        case 2: out += uuid(); break;
        default: out += identifier(Casing::kebab); break;
      }
    }
    out += '\n';
  }
  void access_line(std::string& out, std::int64_t ms) {
    out += std::to_string(10 + m_rng.below(240)) + "." + std::to_string(m_rng.below(256)) + "." +
           std::to_string(m_rng.below(256)) + "." + std::to_string(m_rng.below(256)) + " - - [";
    stamp(out, ms, false);
    out += "] \"";
    out += m_rng.pick(HTTP_METHODS);
    out += " /api/v" + std::to_string(1 + m_rng.below(3)) + "/" + stem() + "/" +
           std::to_string(m_rng.log_between(1, 1000000));
    if (m_rng.one_in(3)) out += "?" + stem() + "=" + word(Lang::english);
    out += " HTTP/1.1\" " + std::to_string(m_rng.pick(HTTP_CODES)) + " " +
           std::to_string(m_rng.log_between(20, 200000)) + " \"-\" \"" + identifier(Casing::kebab) + "/" +
           std::to_string(m_rng.below(10)) + "." + std::to_string(m_rng.below(30)) + "\"\n";
  }
  void numbered_line(std::string& out, std::size_t n) {
    const std::string digits = std::to_string(n);
    // Right-aligns the number in six columns: 42 gets four spaces before it. The test keeps the
    // unsigned subtraction from wrapping around once a number has more than six digits, which is
    // then written in full.
    out += std::string(digits.size() < 6 ? 6 - digits.size() : 0, ' ') + digits + "\xE2\x86\x92";
    code_line(out);
  }
  void json_line(std::string& out, std::size_t n) {
    out += "{\"id\": " + std::to_string(n) + ", \"" + stem() + "\": \"" + identifier(Casing::kebab) + "\", \"" +
           stem() + "\": " + std::to_string(m_rng.log_between(1, 1000000)) + ", \"status\": \"" +
           (m_rng.one_in(9) ? "failed" : "ok") + "\", \"" + stem() + "\": \"" +
           prose(Lang::english, 2 + m_rng.below(12)) + "\", \"created_at\": \"";
    // Drawn for each object by itself, unlike the clock of the logs, so the ids go up while the
    // times jump.
    stamp(out, 1760000000000LL + static_cast<std::int64_t>(m_rng.below(30000000000ULL)), true);
    out += "\"}\n";
  }
  void history_entry(std::string& out, std::int64_t ms) {
    out += "commit " + hex(40) + "\nAuthor: " + std::string(m_rng.pick(AUTHORS)) + "\nDate:   ";
    const std::int64_t s = ms / 1000;
    // The minutes are 10 + 0 to 49, so they have two digits without any padding. Month and day
    // follow the same divisions as in stamp().
    out += std::string(MONTHS[s / 2592000 % 12]) + " " + std::to_string(1 + s / 86400 % 28) + " " +
           std::to_string(s / 3600 % 24) + ":" + std::to_string(10 + s / 60 % 50) + " 2025\n\n    ";
    // Remembers where the subject starts, so that its first letter can be made a capital once the
    // line is written: "Cache: ...".
    const std::size_t at = out.size();
    out += stem() + ": ";
    prose(out, Lang::english, 3 + m_rng.below(9));
    capitalise(out, at);
    out += "\n\n";
  }
  void diff_hunk(std::string& out) {
    // Drawn once and kept, because the same path has to appear four times in the header of one
    // diff.
    const std::string file = file_path();
    const std::uint64_t line = 1 + m_rng.below(2000);
    out += "diff --git a/" + file + " b/" + file + "\nindex " + hex(7) + ".." + hex(7) + " 100644\n--- a/" + file +
           "\n+++ b/" + file + "\n@@ -" + std::to_string(line) + "," + std::to_string(6 + m_rng.below(10)) + " +" +
           std::to_string(line) + "," + std::to_string(6 + m_rng.below(10)) + " @@\n";
    for (std::size_t i = 0, n = 3 + m_rng.below(12); i < n; ++i) {
      const std::uint64_t roll = m_rng.below(4);
      // One line in four is removed, one is added and the other two are context.
      out += roll == 0 ? '-' : roll == 1 ? '+' : ' ';
      code_line(out);
    }
  }
  void table_row(std::string& out, std::size_t n) {
    // The heading goes before the first row only, and so depends on tool_output counting from 1.
    if (n == 1) {
      out += " id | " + identifier(Casing::snake) + " | " + stem() + " | " + stem() + " | updated_at\n";
      out += "----+------------------+--------+--------+---------------------\n";
    }
    out += ' ' + std::to_string(n) + " | " + identifier(Casing::kebab) + " | ";
    number(out);
    out += " | " + word(Lang::english) + " | ";
    stamp(out, 1760000000000LL + static_cast<std::int64_t>(m_rng.below(30000000000ULL)), false);
    out += '\n';
  }
  void stack_trace(std::string& out) {
    const bool is_python = m_rng.one_in(2);
    out += is_python ? "Traceback (most recent call last):\n" : "Exception in thread \"main\" ";
    // A Java trace names its exception at the top, on the same line as the thread, while a Python
    // one names it after the last frame, at the end of this method.
    if (!is_python)
      out += "com." + stem() + "." + identifier(Casing::pascal) +
             "Exception: " + prose(Lang::english, 3 + m_rng.below(8)) + "\n";
    // 3 to 14 frames. Those in Python take a line of source as well, so they are longer.
    for (std::size_t i = 0, n = 3 + m_rng.below(12); i < n; ++i) {
      if (is_python) {
        out += "  File \"/usr/lib/python3.11/site-packages/" + identifier(Casing::snake) + "/" + stem() +
               ".py\", line " + std::to_string(1 + m_rng.below(3000)) + ", in " + identifier(Casing::snake) + "\n    ";
        code_line(out);
      } else {
        out += "\tat com." + stem() + "." + stem() + "." + identifier(Casing::pascal) + "." +
               identifier(Casing::camel) + "(" + identifier(Casing::pascal) +
               ".java:" + std::to_string(1 + m_rng.below(900)) + ")\n";
      }
    }
    if (is_python) out += identifier(Casing::pascal) + "Error: " + prose(Lang::english, 3 + m_rng.below(10)) + "\n";
  }
  void install_line(std::string& out) {
    // Drawn before the switch because the first case names the package twice, in the requirement
    // and in the downloaded file.
    const std::string package = identifier(Casing::kebab);
    // clang-format off
    switch (m_rng.below(3)) {
      case 0: out += "Collecting " + package + ">="; version(out); out += "\n  Downloading " + package + "-"; version(out);
              out += "-py3-none-any.whl (" + std::to_string(m_rng.log_between(5, 9000)) + " kB)\n"; break;
      case 1: out += "npm WARN deprecated " + package + "@"; version(out); out += ": " + prose(Lang::english, 4 + m_rng.below(8)) + "\n"; break;
      default: out += "   Compiling " + package + " v"; version(out); out += "\n"; break;
    }
    // clang-format on
  }
};

}  // namespace
}  // namespace corpus

// clang-format off
int main(int argc, char** argv) {
  // A million bytes is the unit in which sizes are given. The function in the next line builds
  // both vocabularies, and the query words after it must exist in them: the first is an invented
  // name and vanishes if the syllable tables, their salt or the drawing of names change.
  const corpus::Generator generator{"natural_gen", 1000000, "MB", corpus::writer_of<corpus::NaturalWriter>,
                                    [] { corpus::english(), corpus::russian(); }, {"locenyndtail", "error", "cache index timeout"}};
  return corpus::run_generator(argc, argv, generator);
}
// clang-format on
