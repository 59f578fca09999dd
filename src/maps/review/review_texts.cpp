// maps/review/review_texts.cpp
#include "maps/review/review_texts.hpp"

#include "base/bilingual.hpp"
#include "base/percent_format.hpp"
#include "maps/review/map_review.hpp"

namespace maps::review::review_texts {
namespace {

// Holds the wording of the map review in English and Russian in one table and hands it out by key
// and language. text() finds the row and gives its words as stored; said() starts from that same
// result and fills the %s places, so a key without a row fails alike in both. The table is
// constant and there is no other state, so the two can be called in any order. Where the wording
// repeats a number the program works with, the two have to be changed together.
static_assert(map_review::CLAIM_SECONDS == 30 * 60, "the help tells how long a claim lasts");

// A row is its key, the English words, then the Russian words. Callers pass keys as plain text, so
// a renamed key shows up only at run time. Both languages of a row need the same %s places in the
// same order, because said() fills either from one list: "then" and "crowded" have one each, the
// other rows none. Neighbouring literals are joined with nothing between them, so a piece that
// breaks off inside a sentence ends with its own blank. The raw help literals end at the first
// closing parenthesis directly followed by a double quote, so the help cannot contain that pair.
constexpr base::Said SAID[] = {
    // The help of `review --help`. A command row has its description from the 37th column on
    // (as written with the placeholder) and continues on lines of 36 blanks.
    {"help",
     R"(The map review of Talvonix: keeps the project maps in step with the chats. A review is claimed
with open or here, its pages are read with the command that each answer gives in "next", and
each of its projects is acknowledged with ack once the decisions it holds are in the maps.

python3 -m talvonix review open     claim a review of the chats against the maps, opened over what
                                    they hold unreviewed when no open review is free
python3 -m talvonix review here     claim a review of this chat (the one that CODEX_THREAD_ID or
                                    CLAUDE_CODE_SESSION_ID names)
python3 -m talvonix review read REQUEST --token TOKEN --source KEY --offset OFFSET [--part N]
                                    [--limit ITEMS] [--raw]
                                    read the next page of a source, at the offset the last answer
                                    gave; --raw gives the journal's lines as they are written
python3 -m talvonix review ack --request ID --token TOKEN --project PROJECT
                                    (--saved FILE | --no-change REASON)
                                    acknowledge a project once every page is read: FILE is a JSON
                                    list of the fields saved ({map, id, fields}), REASON says why
                                    nothing in the maps changed
python3 -m talvonix review          these commands as a JSON list

Answers are JSON on standard output; a refusal is a JSON object with "error" (and "hint",
"example") on standard error, with exit code 2. A claim on a review lasts 30 minutes. The
answers of open and here show the review settings under "settings".)",
     R"(Сверка карт Talvonix: приводит карты проекта в согласие с чатами. Сверку берут в работу
командой open или here, её страницы читают командой, которую каждый ответ даёт в поле "next",
и каждый её проект подтверждают командой ack, когда решения из неё записаны в карты.

python3 -m talvonix review open     взять в работу сверку карт с чатами; когда свободной сверки
                                    нет, она открывается над тем, что в чатах ещё не сверено
python3 -m talvonix review here     взять в работу сверку этого чата (его называет
                                    CODEX_THREAD_ID или CLAUDE_CODE_SESSION_ID)
python3 -m talvonix review read REQUEST --token TOKEN --source KEY --offset OFFSET [--part N]
                                    [--limit ITEMS] [--raw]
                                    прочитать следующую страницу источника со смещения, которое
                                    дал последний ответ; --raw даёт строки журнала как они записаны
python3 -m talvonix review ack --request ID --token TOKEN --project PROJECT
                                    (--saved FILE | --no-change REASON)
                                    подтвердить проект, когда прочитаны все страницы: FILE — список
                                    записанных полей в JSON ({map, id, fields}), REASON — почему в
                                    картах ничего не изменилось
python3 -m talvonix review          эти команды списком в JSON

Ответы идут в JSON на стандартный вывод; отказ — JSON-объект с "error" (и "hint", "example") на
стандартный поток ошибок, с кодом выхода 2. Взятая сверка остаётся за чатом 30 минут. Ответы
open и here показывают настройки сверки в поле "settings".)"},
    // The descriptions of open and here in the command list.
    {"open", "claim a review of the chats against the maps", "взять в работу сверку карт с чатами"},
    {"here", "review this chat against the maps", "сверить с картами этот чат"},
    // The note of an open that finds nothing to claim.
    {"nothing", "nothing to review: every chat is in step with the maps", "нечего сверять: все чаты сверены с картами"},
    // After the last page; %s: the words of ack's usage.
    {"then",
     "every page is read: write the decisions into the maps and acknowledge each project with "
     "python3 -m talvonix review %s",
     "все страницы прочитаны: запишите решения в карты и подтвердите каждый проект командой "
     "python3 -m talvonix review %s"},
    // The lines the hooks hand to the assistant: after a compaction, when the review follows
    // as many chats as it may (%s: that number), and the rules of reading a review.
    {"compacted",
     "Talvonix · This chat was compacted: decisions from its earlier part may be missing from the maps. "
     "Bring the maps in step with it: python3 -m talvonix review open",
     "Talvonix · Этот чат был сжат: решения из его начала могут не попасть в карты. Сверьте карты с "
     "чатом: python3 -m talvonix review open"},
    {"crowded",
     "Talvonix · The map review follows as many chats as it can (%s) and cannot follow this one yet. To make room, "
     "review the chats it follows: python3 -m talvonix review open, read every page, then acknowledge each project "
     "with review ack. This chat is followed once there is room.",
     "Talvonix · Сверка карт уже следит за предельным числом чатов (%s) и пока не может следить за этим. Чтобы "
     "освободить место, сверьте чаты, за которыми она следит: python3 -m talvonix review open, прочитайте все "
     "страницы, затем подтвердите каждый проект командой review ack. За этим чатом она начнёт следить, когда место "
     "освободится."},
    {"rules",
     "Read every page with the command in next until next is null. Write each decision and fact you read "
     "into the project's maps, then acknowledge each project: python3 -m talvonix review ack --request ID "
     "--token TOKEN --project PROJECT --saved FILE (FILE: a JSON list of the fields you saved) or "
     "--no-change REASON.",
     "Прочитайте все страницы командой из поля next, пока next не станет null. Запишите в карты проекта "
     "каждое решение и факт из прочитанного, затем подтвердите каждый проект: python3 -m talvonix review ack "
     "--request ID --token TOKEN --project PROJECT --saved FILE (FILE: JSON-список записанных полей) или "
     "--no-change ПРИЧИНА."},
};

}  // namespace

// The last argument is the wording for the error about a key that has no row. Placeholders come
// back unfilled: text("en", "then") still ends in a literal %s, so rows that have one are meant to
// be fetched through said().
std::string_view text(std::string_view language, std::string_view key) {
  return base::said_text(SAID, language, key, "no such review text: ");
}

// For example said("en", "crowded", {"12"}) takes the English words and gives "as many chats as it
// can (12) and cannot follow this one yet". Numbers have to be turned into text by the caller. The
// result is a string of its own, not a view of the table as text() gives.
std::string said(std::string_view language, std::string_view key, const std::vector<std::string>& parts) {
  return base::fill_parts(text(language, key), parts);
}

}  // namespace maps::review::review_texts
