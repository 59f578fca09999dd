/*
 * Keeps the help block of the map commands as one raw literal per language and finds it by key
 * through a small table. said() is the way in for the free entry, which joins the block to the
 * guide's pointer and passes both through help_text(). Both texts have to offer the same commands
 * and steps, since a reader sees just one of them.
 */
#include "vuziru/launcher/free_entry_texts.hpp"

#include "base/bilingual.hpp"

namespace vuziru::launcher::free_entry {

// The texts are laid out as printed: every blank and line end below is part of them.

constexpr std::string_view PRO_HELP_EN = R"(
Zez - the maps of the project on the server (after the connection):
  python3 -m talvonix pro status                   is this computer connected, to which account and project
  python3 -m talvonix init                         makes a separate project for the folder the chat is opened in
  python3 -m talvonix projects                     the projects of this computer and their folders
  python3 -m talvonix connect                      connects this computer to the account (opens the browser)
  python3 -m talvonix pro browser                  opens the maps of the project on the site
  python3 -m talvonix fact help                    the commands of the Fact Map: get, add, set, rm, history, check...
  python3 -m talvonix plan help                    the commands of the Plan Map
  python3 -m talvonix fact get F1                  one record of the Fact Map (plan get P1 - of the Plan Map);
                                                   the project is the one of the chat's folder, else: --project NAME
  python3 -m talvonix init --help                  several projects on one computer: how it works
  python3 -m talvonix sync                         refreshes the local copy of the maps

Several projects on one computer - how to work:
  1. A new work: open the chat in its folder and run  python3 -m talvonix init [NAME]
     - the folder gets a project of its own (named by the folder unless named). The home, the desktop and
     Documents as a whole do not become a project: it takes the folder of the work itself.
  2. A chat opened in the folder of a project or deeper works with its maps by itself: fact ..., plan ... with
     no project named. In a folder with no project of its own the commands go to the first, common project.
  3. The maps of another project without leaving the folder: add --project NAME to the command
     (the names and the folders: python3 -m talvonix projects). Example: the work is in "Shop", and the record
     belongs to "Client site":  python3 -m talvonix plan add P1 '{...}' --project client-site
  4. The folder of a project was moved or renamed - in the new folder: python3 -m talvonix projects here NAME
  5. The maps of every project on the site, with the switch in the header of the map: python3 -m talvonix pro browser
)";

// The header's extern declaration, seen first through the include, gives this constant external
// linkage; a constexpr variable without it would be local to its source. In the raw literal,
// quotes and braces stand unescaped, but a closing parenthesis directly followed by a double quote
// would end the text early. The left part of each command row is ASCII, so its blanks are counted
// as in English: "  python3 -m talvonix pro status" is 32 characters and takes 19 blanks to bring
// the description to column 52. The final line end lets the text appended by the free entry start
// on its own line.
constexpr std::string_view PRO_HELP_RU = R"(
Zez — карты проекта на сервере (после подключения):
  python3 -m talvonix pro status                   подключён ли этот компьютер, к какому аккаунту и проекту
  python3 -m talvonix init                         завести отдельный проект для папки, в которой открыт чат
  python3 -m talvonix projects                     проекты этого компьютера и их папки
  python3 -m talvonix connect                      подключить этот компьютер к аккаунту (откроет браузер)
  python3 -m talvonix pro browser                  открыть карты проекта на сайте
  python3 -m talvonix fact help                    команды карты фактов: get, add, set, rm, history, check…
  python3 -m talvonix plan help                    команды карты планов
  python3 -m talvonix fact get F1                  одна запись карты фактов (plan get P1 — карты планов);
                                                   проект — по папке чата, из другой папки: --project ИМЯ
  python3 -m talvonix init --help                  несколько проектов на одном компьютере: как это устроено
  python3 -m talvonix sync                         обновить местную копию карт

Несколько проектов на одном компьютере — порядок работы:
  1. Новая работа: открыть чат в её папке и выполнить  python3 -m talvonix init [ИМЯ]
     — у папки появится отдельный проект (имя по папке, если не названо). Дом, рабочий стол и «Документы»
     целиком проектом не становятся: нужна папка самой работы.
  2. Чат, открытый в папке проекта или глубже, сам работает с её картами: fact …, plan … без названия проекта.
     В папке без своего проекта команды идут в первый, общий проект компьютера.
  3. Нужны карты другого проекта, не уходя из папки: добавить к команде --project ИМЯ
     (имена и папки проектов: python3 -m talvonix projects). Пример: работа идёт в «Магазине», а записать надо
     в «Сайт клиента»:  python3 -m talvonix plan add P1 '{…}' --project сайт-клиента
  4. Папку проекта перенесли или переименовали — в новой папке: python3 -m talvonix projects here ИМЯ
  5. Карты всех проектов на сайте, с переключателем в шапке карты: python3 -m talvonix pro browser
)";

namespace {

// Each row is key, English, Russian; swapping the last two would give each reader the other
// language without any error from the compiler, as both are plain string views. The table stands
// below the two blocks because its constant initialiser needs their values. A further text needs a
// row here to be found by said().
constexpr base::Said SAID[] = {
    {"pro-help", PRO_HELP_EN, PRO_HELP_RU},
};

}  // namespace

// The result views literals that live as long as the program, so callers may keep it without
// copying. The free entry still makes a std::string of it, because it appends more text. The last
// argument is the wording for a key without a row, so a mistyped key shows up as an exception
// rather than as an empty help.
std::string_view said(std::string_view language, std::string_view key) {
  return base::said_text(SAID, language, key, "no such free entry text: ");
}

}  // namespace vuziru::launcher::free_entry
