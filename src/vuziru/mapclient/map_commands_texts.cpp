/*
 * Holds the finished wording that map commands tell the person, in two shapes that reach the
 * reader by different ways. Table entries keep English and Russian apart, so said() can pick one
 * by key and language. ALREADY and MADE carry both languages in a single text, which is cut in
 * half after its marks are filled. Nothing here fills a "%s" or "%d": that is left to the caller,
 * who must supply the values in the order of the marks. All of it is constant, so there is no
 * state and no required order of calls.
 */
#include "vuziru/mapclient/map_commands_texts.hpp"

#include "base/bilingual.hpp"

namespace vuziru::mapclient::map_commands {
namespace {

// A row is the key, then the English text, then the Russian one; swapping the two texts would
// answer in the wrong language without any error. Marks must agree in number and order between the
// languages, because the caller fills whichever text it gets with the same values. In
// "site-went-back" they are the local revision, the site's, and the local one again: with a copy
// at 12 and a site at 9, the values are 12, 9, 12.
constexpr base::Said SAID[] = {
    {"init-help",
     "talvonix init [PROJECT NAME] - make the maps of a project for the folder the chat is opened in.\n"
     "  A computer can have several projects. The first is made at the connection and serves every folder that has "
     "no\n"
     "  project of its own. talvonix init in a work folder makes a SEPARATE project on the server for it (named by "
     "the\n"
     "  words after init, else by the folder): from then on a chat opened in that folder or deeper works with its "
     "maps.\n"
     "  The home, the desktop, Documents as a whole do not become a project - open the folder of the work itself.\n"
     "  talvonix projects - the projects of this computer and their folders; from another folder: --project NAME.\n"
     "  The folder of a project was moved or renamed - in the new folder: talvonix projects here NAME.\n"
     "  Next: talvonix fact help, talvonix plan help - the commands of the maps; talvonix pro browser - the maps on "
     "the site.",
     "talvonix init [ИМЯ ПРОЕКТА] — завести карты проекта для папки, в которой открыт чат.\n"
     "  У компьютера может быть несколько проектов. Первый делается при подключении и служит всем папкам, у которых\n"
     "  своего проекта нет. talvonix init в папке работы заводит для неё ОТДЕЛЬНЫЙ проект на сервере (имя — по "
     "словам\n"
     "  после init, иначе по имени папки): дальше чат, открытый в этой папке или глубже, сам работает с её картами.\n"
     "  Дом, рабочий стол, «Документы» целиком проектом не становятся — откройте папку самой работы.\n"
     "  talvonix projects — проекты этого компьютера и их папки; из другой папки проект называют: --project ИМЯ.\n"
     "  Папку проекта перенесли или переименовали — в новой папке: talvonix projects here ИМЯ.\n"
     "  Дальше: talvonix fact help, talvonix plan help — команды карт; talvonix pro browser — карты на сайте."},
    {"not-connected",
     "The Fact Map and the Plan Map are part of Zez, and this computer is not connected to an account.\n"
     "  Connect: the installation command from your account on the site (the Zez page), or talvonix connect.\n"
     "  The free search over the chats works as it is: talvonix find \"two three words\".",
     "Карты фактов и планов — часть Zez, а этот компьютер к аккаунту не подключён.\n"
     "  Подключить: команда установки из вашего аккаунта на сайте (страница Zez) или talvonix connect.\n"
     "  Бесплатный поиск по чатам работает и так: talvonix find \"два три слова\"."},
    {"site-went-back",
     "This computer's copy of the maps (revision %d) is newer than the site's (revision %d): the site's maps went "
     "back, as after a restore, and nothing was saved; the hints keep showing this computer's copy. Look at the maps "
     "on the site (talvonix pro browser): once the site's revision is past %d, talvonix sync takes the site's maps.",
     "Копия карт на этом компьютере (ревизия %d) новее, чем на сайте (ревизия %d): карты на сайте вернулись назад, "
     "как после восстановления, и ничего не сохранено; подсказки по-прежнему показывают копию этого компьютера. "
     "Посмотрите карты на сайте (talvonix pro browser): когда ревизия сайта станет больше %d, talvonix sync возьмёт "
     "карты сайта."},
    {"first-settled",
     "This init made the maps of the first project, whose earlier init had not gone through; this folder has no "
     "project of its own yet. To make one: talvonix init here once more.",
     "Этот init сделал карты первого проекта: его прежний init не прошёл, а своего проекта у этой папки пока нет. "
     "Завести его: ещё раз talvonix init здесь."},
};

}  // namespace

// Marks in the entry come back unfilled.
std::string_view said(std::string_view language, std::string_view key) {
  // The last argument opens the message of the error for an unknown key, so a mistyped key shows
  // up as a failure and not as an empty line to the person.
  return base::said_text(SAID, language, key, "no such map command line: ");
}

// Four lines, two Russian and two English, so the halving cuts after the second. A line added to
// one language needs one in the other, or the cut lands inside the wrong half. The four marks take
// name, id, name, id. External linkage comes from the extern declaration in the header, since a
// namespace-level const would otherwise be private to this source.
const std::string_view ALREADY =
    "У этой папки уже есть карты: проект «%s» (--project %s). Отдельный проект заводится в своей папке работы:\n"
    "  откройте её в терминале или чате и выполните там talvonix init. Список проектов: talvonix projects.\n"
    "This folder already has its maps: project \"%s\" (--project %s). A separate project is made in its own work "
    "folder:\n"
    "  open it in the terminal or the chat and run talvonix init there. The list of projects: talvonix projects.";

// Again two lines per language, but with three marks in each: name, folder, id, and the same three
// once more, six values in all.
const std::string_view MADE =
    "Проект «%s» заведён для папки %s. В ней и глубже команды карт работают сами; из другой папки: --project %s.\n"
    "  Прежние карты на месте (talvonix projects). Нужен был прежний проект, а не новый — здесь же: talvonix "
    "projects here ИМЯ.\n"
    "Project \"%s\" is made for the folder %s. In it and deeper the map commands work by themselves; from another "
    "folder: --project %s.\n"
    "  The earlier maps are in place (talvonix projects). The earlier project was meant, not a new one - here: "
    "talvonix projects here NAME.";

}  // namespace vuziru::mapclient::map_commands
