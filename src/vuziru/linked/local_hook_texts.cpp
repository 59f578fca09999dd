/*
 * Holds the wording of the hook child's own lines as one constant table, each row a key, the
 * English text and the Russian text, and looks a row up by language and key. The callers in
 * local_hook.cpp fill the "%s" places by position and join the pieces into whole lines.
 */
#include "vuziru/linked/local_hook_texts.hpp"

#include "base/bilingual.hpp"

namespace vuziru::linked::local_hook {
namespace {

// Both languages of a row need the same "%s" places in the same order, since one argument list
// fills either. The projects line is glued from rows without added separators, so the leading " ·
// " and " and " and the trailing space of "projects-head" are part of the text. With 8 other
// projects, six "other" pieces joined by ", " fill "others", then "more" adds " and 2 more". A
// renamed key must change in local_hook.cpp too, where a mismatch shows only at run time.
constexpr base::Said SAID[] = {
    {"rules",
     "Talvonix · the Fact Map keeps facts, the Plan Map keeps plans. Before a change read the rules: %s fact manifest "
     "--project %s; %s plan manifest --project %s. After a change run check.",
     "Talvonix · Fact Map хранит факты, Plan Map — планы. Перед правкой прочитай правила: %s fact manifest --project "
     "%s; %s plan manifest --project %s. После правки выполни check."},
    {"upkeep",
     "Talvonix · map upkeep: %s in the queue. Do what the person asks first; then take the assignment: %s care read "
     "--project %s. A ban of the person on changing the maps comes first.",
     "Talvonix · обработка карт: в очереди %s. Сначала выполни просьбу человека; затем возьми поручение: %s care read "
     "--project %s. Запрет человека менять карты имеет приоритет."},
    {"own-folder", "this folder has a project of its own, “%s”", "у этой папки свой проект «%s»"},
    {"common-folder", "this is a common folder, its maps are the common project “%s”",
     "это общая папка, её карты — общий проект «%s»"},
    {"no-project",
     "this folder has no project of its own, its maps are the common project “%s”; a separate project for it: %s init",
     "у этой папки нет своего проекта, её карты — общий проект «%s»; отдельный проект для неё: %s init"},
    {"others", " · the other projects of this computer: %s", " · другие проекты этого компьютера: %s"},
    {"other", "“%s” (--project %s)", "«%s» (--project %s)"},
    {"more", " and %s more (%s projects)", " и ещё %s (%s projects)"},
    {"help",
     " · a difficulty or a question about the maps and the projects - the way of working is in the help: %s help",
     " · трудности или вопросы по картам и проектам — порядок работы написан в справке: %s help"},
    {"projects-head", "Talvonix · projects: ", "Talvonix · проекты: "},
    {"named", "“%s” - --project %s", "«%s» — --project %s"},
    {"named-line",
     "Talvonix · the message names another project of this computer: %s. The map commands without --project go to "
     "“%s”; to read and write the named project from this folder, add its --project to the command. The way of "
     "working: %s help",
     "Talvonix · в сообщении назван другой проект этого компьютера: %s. Команды карт без --project идут в «%s»; чтобы "
     "читать и писать в названный проект из этой папки, добавь к команде его --project. Порядок работы: %s help"},
};

}  // namespace

std::string_view said(std::string_view language, std::string_view key) {
  return base::said_text(SAID, language, key, "no such hook line: ");
}

}  // namespace vuziru::linked::local_hook
