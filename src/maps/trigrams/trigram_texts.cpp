// maps/trigrams/trigram_texts.cpp
#include "maps/trigrams/trigram_texts.hpp"

#include "base/bilingual.hpp"
#include "base/percent_format.hpp"

namespace maps::trigrams::trigram_texts {
namespace {

constexpr base::Said SAID[] = {
    // The first line of the hint; %s: the count of distinct cards (see "card-one").
    {"head", "🗺 Talvonix · Word matches: %s, deduplicated. A match may not be useful.",
     "🗺 Talvonix · Сочетания слов: %s без дублей. Совпадение не означает полезность."},
    {"incomplete", "Search incomplete; see recall why for pending or unavailable sources.",
     "Поиск неполный; обновление или недоступный источник — см. recall why."},
    // After a group's card count when seen cards were left out; %s: the cards that matched.
    {"unread", " unread of %s matches", " к просмотру из %s совпавших"},
    // A group's origin label; %s: the group's origin word, which Russian shows as it stands.
    {"question", "question", "%s"},
    {"previous-reply", "previous reply", "%s"},
    // %s: the `more` command.
    {"more", "Other phrases: %s", "Остальные сочетания: %s"},
    // %s: the group's first phrase, then its card count.
    {"list-head", "«%s» — %s; saved excerpts; open reads the current card.",
     "«%s» — %s; выдержки на момент сноски; открыть — текущая карта."},
    // The noun after a count of cards: English has one plural, Russian two.
    {"card-one", "card", "карточка"},
    {"card-few", "cards", "карточки"},
    {"card-many", "cards", "карточек"},
};

}  // namespace

std::string said(std::string_view language, std::string_view key, const std::vector<std::string>& parts) {
  return base::fill_parts(base::said_text(SAID, language, key, "no such word-match text: "), parts);
}

}  // namespace maps::trigrams::trigram_texts
