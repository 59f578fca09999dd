// maps/hints/map_texts.cpp
#include "maps/hints/map_texts.hpp"

#include "base/bilingual.hpp"

namespace maps::hints::map_texts {
namespace {

// Each row holds a key, the English text and the Russian text, in that order. The caller fills the
// placeholders without knowing which language it got, so both texts of a row must carry the same
// ones in the same order: "more-command" has %d and then %s in both, and "write" has %s twice in
// both. A translation that swapped or dropped one would put a value in the wrong place. Leading
// spaces are part of the text: three indent a line such as "more" or "partial", and one joins
// "write-review", "write-projects" and "write-native" to the sentence before them, while
// "write-no-project" has none and can open a line.
constexpr base::Said SAID[] = {
    {"fact", "\U0001F9E0 Talvonix \u00b7 Fact Map \u00b7 facts:",
     "\U0001F9E0 Talvonix \u00b7 Fact Map \u00b7 \u0444\u0430\u043a\u0442\u044b:"},
    {"plan", "\U0001F9E0 Talvonix \u00b7 Plan Map \u00b7 plans and work:",
     "\U0001F9E0 Talvonix \u00b7 Plan Map \u00b7 \u043f\u043b\u0430\u043d\u044b \u0438 "
     "\u0440\u0430\u0431\u043e\u0442\u044b:"},
    {"status", "status", "\u0441\u0442\u0430\u0442\u0443\u0441"},
    {"more", "   %d more matches; narrow the name in the question",
     "   \u0435\u0449\u0451 %d \u0441\u043e\u0432\u043f\u0430\u0434\u0435\u043d\u0438\u0439; "
     "\u0443\u0442\u043e\u0447\u043d\u0438 \u0438\u043c\u044f \u0432 \u0432\u043e\u043f\u0440\u043e\u0441\u0435"},
    {"more-command", "   %d more matches \u00b7 to see them: %s",
     "   \u0435\u0449\u0451 %d \u0441\u043e\u0432\u043f\u0430\u0434\u0435\u043d\u0438\u0439 \u00b7 "
     "\u043f\u043e\u0441\u043c\u043e\u0442\u0440\u0435\u0442\u044c: %s"},
    {"more-some", "   %d more matches \u00b7 some of them: %s",
     "   \u0435\u0449\u0451 %d \u0441\u043e\u0432\u043f\u0430\u0434\u0435\u043d\u0438\u0439 \u00b7 "
     "\u0447\u0430\u0441\u0442\u044c \u0438\u0437 \u043d\u0438\u0445: %s"},
    {"partial", "   found pointers shown; map search is incomplete",
     "   \u043f\u043e\u043a\u0430\u0437\u0430\u043d\u043e \u043d\u0430\u0439\u0434\u0435\u043d\u043d\u043e\u0435; "
     "\u043f\u043e\u0438\u0441\u043a \u043f\u043e \u043a\u0430\u0440\u0442\u0435 \u043d\u0435 "
     "\u0437\u0430\u0432\u0435\u0440\u0448\u0451\u043d"},
    {"no-command", "no command: the name has shell signs, search it with the map's own CLI",
     "\u043a\u043e\u043c\u0430\u043d\u0434\u044b \u043d\u0435\u0442: \u0432 \u0438\u043c\u0435\u043d\u0438 "
     "\u0437\u043d\u0430\u043a\u0438 \u043e\u0431\u043e\u043b\u043e\u0447\u043a\u0438, \u043e\u0442\u043a\u0440\u043e\u0439 "
     "\u043f\u043e\u0438\u0441\u043a\u043e\u043c \u0440\u043e\u0434\u043d\u043e\u0439 CLI \u043a\u0430\u0440\u0442\u044b"},
    {"unread", "\U0001F9E0 Talvonix \u00b7 maps not read within the time of the hint; search them:",
     "\U0001F9E0 Talvonix \u00b7 \u043d\u0435 \u0443\u0441\u043f\u0435\u043b \u043f\u0440\u043e\u0447\u0438\u0442\u0430\u0442\u044c "
     "\u043a\u0430\u0440\u0442\u044b \u0437\u0430 \u0432\u0440\u0435\u043c\u044f \u043f\u043e\u0434\u0441\u043a\u0430\u0437\u043a\u0438; "
     "\u043f\u043e\u0438\u0441\u043a \u043f\u043e \u043d\u0438\u043c:"},
    {"unread-more", "   and %d more maps", "   \u0438 \u0435\u0449\u0451 %d \u043a\u0430\u0440\u0442"},
    // The review state of a fact card, after its id.
    {"fact-review", "fact review", "сверка фактов"},
    // The write-request line: %s is the program's command placeholder, each time it is named.
    {"write",
     "Talvonix · the person seems to ask to write into the maps (Fact Map / Plan Map) now: do it by the rules of %s "
     "fact manifest · %s plan manifest (find the existing node first, --project), decisions by the rule DECISIONS "
     "(what, why, what instead), after the edit get -> check. If it is no request for now - skip this.",
     "Talvonix · похоже, человек просит записать в карты (Fact Map / Plan Map) сейчас: сделай это по правилам %s "
     "fact manifest · %s plan manifest (сначала найди существующий узел, --project), решения — по правилу РЕШЕНИЯ "
     "(что, почему, что вместо), после правки get → check. Если это не просьба сейчас — пропусти."},
    {"decision",
     "Talvonix · a decision seems to be said (accepted, rejected, did not work, retired): if it changes the next "
     "choice, write it into the maps now, not at the review: what was decided, why, what instead - the rule "
     "DECISIONS: %s plan manifest. No decision or already written - skip this.",
     "Talvonix · похоже, прозвучало решение (принято, отклонено, не сработало, выведено): если оно изменит "
     "следующий выбор — запиши в карты сейчас, не дожидаясь сверки: что решили, почему, что вместо — правило "
     "РЕШЕНИЯ: %s plan manifest. Не решение или уже записано — пропусти."},
    {"write-review", " Once written, confirm this part of the chat: %s review here.",
     " Когда запишешь — подтверди эту часть чата: %s review here."},
    // %s: the ids of the projects whose maps stand, joined by ", ".
    {"write-projects", " Map projects: %s. Choose destinations by topic, not by cwd.",
     " Проекты карт: %s. Назначение выбирай по смыслу разговора, не по папке."},
    {"write-no-project", "Talvonix · choose the map by topic, not cwd.",
     "Talvonix · выбери карту по смыслу разговора, не по папке."},
    // %s: the native map sources, "; " between them.
    {"write-native", " Native maps: %s. Write and check through their own CLIs only.",
     " Внешние карты: %s. Запись и check — только их родными CLI."},
    // Around a task's name in a Plan Map line.
    {"open-quote", "\"", "\u00ab"},
    {"close-quote", "\"", "\u00bb"},
};

}  // namespace

// The lookup is left to base::said_text, which gets the whole table, so a new row in SAID can be
// reached here with no change to this function; the key list in the header has to be extended by
// hand. The literals in SAID live as long as the program, so a view of one needs no owner and may
// be kept. Nothing is filled in on the way: "unread-more" in English comes back as "   and %d more
// maps", with the %d still in it. The quote marks show why the language matters even for a single
// character: "open-quote" and "close-quote" are the same straight mark in English but two
// different marks in Russian, so a caller must ask for both keys in the same language.
std::string_view text(std::string_view language, std::string_view key) {
  return base::said_text(SAID, language, key, "no label ");
}

}  // namespace maps::hints::map_texts
