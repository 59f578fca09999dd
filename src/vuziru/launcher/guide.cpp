/*
 * Keeps the user guide as constant text in two languages and gives it out in two ways. While the
 * program runs, topic() and more() pick a stored text, with the command placeholder still in it
 * for the caller to fill. For a release package, readme() joins the same topic texts after plain()
 * has put a bare word in place of the placeholder, so one edit of a topic reaches both the screen
 * and the package. The functions share no state that changes and can be called in any order.
 */
#include "vuziru/launcher/guide.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "core/config/command_text.hpp"

// The account site's host, named in the install topic: set by the build (CMake cache variable
// TALVONIX_ACCOUNT_HOST), so a release for another site needs no change here.
#ifndef TALVONIX_ACCOUNT_HOST
#error "TALVONIX_ACCOUNT_HOST must be defined by the build"
#endif

namespace vuziru::launcher::guide {

// The texts are laid out as printed: every blank and line end below is part of them. Raw
// strings also keep the backslash of the Windows path in AI_HEAD as a backslash.

constexpr std::string_view INSTALL_EN = R"(Installing Talvonix and connecting it to Claude Code and Codex

Talvonix is a memory for the AI assistants Claude Code and Codex. Free: the search over past chats and
the hints in a chat, on your computer, no account. Zez: the maps of a project, kept in your account.

1. Install
  Copy the command from the Download page of )" TALVONIX_ACCOUNT_HOST R"( and run it in the Terminal
  (on Windows - in PowerShell).
  Or download the archive, unpack it and ask the assistant: "install Talvonix from this folder".
  The installation itself connects Talvonix to Claude Code and Codex when they are on the computer
  (it adds its own lines to their settings) and says to which. In Claude Code it also extends how
  long the chats are kept, so they are not erased; your other settings stay as they were.

2. After the installation
  Claude Code: start a new chat.
  Codex: open /hooks in it, approve the lines of Talvonix and start a new chat.
  The assistant was installed later than Talvonix: run it once and then
    python3 -m talvonix install

3. Check
    python3 -m talvonix --version
    python3 -m talvonix find "two three words"     the search over past chats: words you remember
  Then in a new chat ask about a file or a command you spoke of before: the assistant gets a hint.

4. Zez (the maps)
  The installation command from the Zez page connects the computer to the account. Installed already:
    python3 -m talvonix connect                    the browser opens: sign in and press Connect
    python3 -m talvonix connect --no-browser       no browser on this computer: an address and a short
                                                   code to enter on another device
    python3 -m talvonix pro status                 is the computer connected
  How to work with the maps and the projects:  python3 -m talvonix help maps

5. Update: run the installation command from the site again. Remove:  python3 -m talvonix uninstall
  Either way the chats, the settings and the maps stay. To erase the memory of Talvonix on this
  computer too: after the removal delete the folder .talvonix in your home folder.

6. Something is wrong:  python3 -m talvonix repair  (puts the files of the program back),
  python3 -m talvonix report --send  (sends the developers a screen about the program: nothing you
  wrote is in it) and the Help page of the site.

7. Reports: once a day and after a failure Talvonix tells its developers which of its commands were
  run and which errors happened - no text of a chat, no question, no name of a folder or a file.
    python3 -m talvonix report auto status         what waits to be sent
    python3 -m talvonix report auto off            to switch it off
)";

// Keep this in step with INSTALL_EN: the same seven steps and the same commands, as topic() gives
// the two as one row. The literal is closed before the host macro and opened again after it
// because a macro is not expanded inside a literal; the compiler joins the three neighbours into
// one text, so the macro has to be a quoted string. Count columns in characters, not bytes: the
// row of `find` has 44 characters and 7 blanks before its description at column 52, though its 11
// Cyrillic letters take two bytes each in UTF-8.
constexpr std::string_view INSTALL_RU = R"(Установка Talvonix и подключение к Claude Code и Codex

Talvonix — память для ИИ-помощников Claude Code и Codex. Бесплатно: поиск по прошлым чатам и подсказки
в чате, работает на вашем компьютере без аккаунта. Zez: карты проекта, они хранятся в вашем аккаунте.

1. Установить
  Скопируйте команду со страницы «Скачать» сайта )" TALVONIX_ACCOUNT_HOST R"( и выполните её в Терминале
  (на Windows — в PowerShell).
  Или скачайте архив, распакуйте и попросите помощника: «установи Talvonix из этой папки».
  Установка сама подключает Talvonix к Claude Code и Codex, если они есть на компьютере
  (добавляет в их настройки свои строки), и говорит, к кому подключилась. В Claude Code она
  также продлевает срок хранения чатов, чтобы они не стирались; остальные ваши настройки
  не меняются.

2. После установки
  Claude Code: начните новый чат.
  Codex: откройте в нём /hooks, подтвердите строки Talvonix и начните новый чат.
  Помощника установили позже, чем Talvonix: запустите его один раз и выполните
    python3 -m talvonix install

3. Проверить
    python3 -m talvonix --version
    python3 -m talvonix find "два три слова"       поиск по прошлым чатам: слова, которые помните
  Затем в новом чате спросите о файле или команде, о которых уже говорили: помощник получит подсказку.

4. Zez (карты)
  Команда установки со страницы Zez подключает компьютер к аккаунту. Программа уже установлена:
    python3 -m talvonix connect                    откроется браузер: войдите и нажмите «Подключить»
    python3 -m talvonix connect --no-browser       без браузера на этом компьютере: адрес и короткий
                                                   код, который вводят на другом устройстве
    python3 -m talvonix pro status                 подключён ли компьютер
  Как работать с картами и проектами:  python3 -m talvonix help maps

5. Обновить: повторите команду установки с сайта. Удалить:  python3 -m talvonix uninstall
  В обоих случаях чаты, настройки и карты остаются. Стереть и память Talvonix на этом
  компьютере: после удаления удалите папку .talvonix в вашей домашней папке.

6. Что-то не так:  python3 -m talvonix repair  (вернуть файлы программы),  python3 -m talvonix report --send
  (отправить разработчикам экран о программе: в нём нет ничего из написанного вами) и страница «Помощь».

7. Отчёты: раз в день и после сбоя Talvonix сообщает разработчикам, какие его команды запускались
  и какие ошибки случились — без текста чатов, вопросов, имён папок и файлов.
    python3 -m talvonix report auto status         что ждёт отправки
    python3 -m talvonix report auto off            выключить
)";

// A raw literal ends at the first closing parenthesis that a double quote follows directly, so
// that pair cannot stand in the text unless the literal gets a delimiter of its own. The words
// `fact`, `plan`, `pro`, `init`, `projects`, `connect`, `sync` and `report` are rows of the table
// in launcher_commands.cpp: a word renamed there has to be renamed here and in MAPS_RU too.
constexpr std::string_view MAPS_EN = R"(The maps and the projects of Talvonix (Zez)

What is kept where
  The chats, the search over them and the hints are on your computer. Your questions and chats are not
  sent to the server. The maps of the projects are on the server, in your account.

The two maps of a project
  The Fact Map - what exists. The Plan Map - what we do.
  Your assistant keeps the maps: say it in plain words - "write into the map that...", "what is in the
  plans about...", "mark the task done". A new chat gets a summary of the maps and goes on with the work.
    python3 -m talvonix fact help                  the commands of the Fact Map
    python3 -m talvonix plan help                  the commands of the Plan Map
    python3 -m talvonix pro browser                to look at the maps yourself, in the browser

Projects: every work has its folder and its maps
  A new work: open the chat in its folder and run
    python3 -m talvonix init [NAME]
  A chat opened in the folder of a project works with its maps by itself, with no project named.
  In a folder with no project of its own the commands go to the first, common project.
  To write into the maps of another project without leaving the folder: add  --project NAME
    python3 -m talvonix projects                   the projects of this computer, their names and folders
  The folder of a project was moved: in the new folder  python3 -m talvonix projects here NAME

Something is wrong with the maps
    python3 -m talvonix pro status                 is the computer connected
    python3 -m talvonix connect                    connect the computer to the account again
    python3 -m talvonix sync                       refresh the copy of the maps on the computer
  No luck:  python3 -m talvonix report --send  and the Help page of the site.
)";

// The commands are those of MAPS_EN, in the same order. Translate the descriptions and the sample
// argument NAME, but not the command words or options: the launcher compares them exactly as
// typed.
constexpr std::string_view MAPS_RU = R"(Карты и проекты Talvonix (Zez)

Что где хранится
  Чаты, поиск по ним и подсказки — на вашем компьютере. Ваши вопросы и чаты на сервер не отправляются.
  Карты проектов — на сервере, в вашем аккаунте.

Две карты проекта
  Карта фактов — что есть. Карта планов — что делаем.
  Карты ведёт ваш помощник: скажите обычными словами — «запиши в карту, что…», «что у нас в планах
  по…», «отметь задачу сделанной». Новый чат получает сводку карт и продолжает работу.
    python3 -m talvonix fact help                  команды карты фактов
    python3 -m talvonix plan help                  команды карты планов
    python3 -m talvonix pro browser                посмотреть карты самому, в браузере

Проекты: у каждой работы своя папка и свои карты
  Новая работа: открыть чат в её папке и выполнить
    python3 -m talvonix init [ИМЯ]
  Чат, открытый в папке проекта, работает с её картами сам, без названия проекта.
  В папке без своего проекта команды идут в первый, общий проект компьютера.
  Записать в карты другого проекта, не уходя из папки: добавить к команде  --project ИМЯ
    python3 -m talvonix projects                   проекты этого компьютера, их имена и папки
  Папку проекта перенесли: в новой папке  python3 -m talvonix projects here ИМЯ

С картами что-то не так
    python3 -m talvonix pro status                 подключён ли компьютер
    python3 -m talvonix connect                    подключить компьютер к аккаунту заново
    python3 -m talvonix sync                       обновить копию карт на компьютере
  Не помогло:  python3 -m talvonix report --send  и страница «Помощь» на сайте.
)";

// A raw string keeps the line end right after its opening parenthesis, and that is where the
// leading empty line comes from. Moving the heading up to the opening line would glue it to the
// general help.
constexpr std::string_view MORE_EN = R"(
Step by step:
  python3 -m talvonix help install                 installing, connecting to Claude Code and Codex
  python3 -m talvonix help maps                    the maps and the projects: a new folder, another project
)";

// `install` and `maps` stay untranslated because they are the keys of TOPICS, which are the same
// for both languages.
constexpr std::string_view MORE_RU = R"(
Справка по шагам:
  python3 -m talvonix help install                 установка, подключение к Claude Code и Codex
  python3 -m talvonix help maps                    карты и проекты: новая папка, другой проект
)";

// A row is key, English, Russian, while the header declares the Russian texts first. Both texts
// have the same type, so a swapped pair would compile and show the wrong language. A third topic
// needs the size raised here and in the header's declaration.
constexpr std::array<base::Said, 2> TOPICS = {{
    {"install", INSTALL_EN, INSTALL_RU},
    {"maps", MAPS_EN, MAPS_RU},
}};

// Kept out of TOPICS, so topic("more") finds nothing. It has no extern declaration in the header
// and is therefore visible in this file alone; other code reaches it through more().
constexpr base::Said MORE = {"more", MORE_EN, MORE_RU};

std::optional<base::Said> topic(std::string_view name) {
  // The projection compares the whole key with `name`, so "map", "maps " and an empty name all
  // miss.
  const auto found = std::ranges::find(TOPICS, name, &base::Said::key);
  if (found == TOPICS.end()) return std::nullopt;
  // The row is copied out, so a caller may change its result without touching TOPICS.
  return *found;
}

std::string_view more(std::string_view language) { return base::said_in(MORE, language); }

// Needed because plain() leaves a bare command word in the package text, which may not start the
// program on the reader's computer. readme() puts this sentence ahead of the topics, so it is read
// before the first command.
constexpr std::string_view NAMED_EN =
    "The command talvonix in this text is the one the installation printed (its full path).";
constexpr std::string_view NAMED_RU =
    "Команда talvonix в этом тексте — та, которую напечатала установка (её полный путь).";

// Written with the bare command word from the start, so it needs no pass through plain(). In an
// ordinary literal the \t of the Windows path would turn into a tab. The folder and file names in
// step 1 have to match the package as built, since the reader runs them literally.
constexpr std::string_view AI_HEAD = R"(# Talvonix: for the AI assistant asked to install it

1. Keep the folder `talvonix.dist` whole. Run `talvonix.dist/talvonix-vuziru install` by its full path
   (on Windows: `talvonix.dist\talvonix-vuziru.exe install`) and tell the person what it printed:
   which assistants were connected, the command of the program (the value "launcher" of the answer)
   and the line about the reports.
2. From then on `talvonix` here means the command the installation printed, by its full path: a bare
   `talvonix` may be absent or an older one. Check: `talvonix --version`, `talvonix find "two three words"`.
3. The hints come only in a NEW chat. In Codex the person approves the lines of Talvonix in `/hooks`:
   tell them; never approve for them.
4. Zez is connected by the person: `talvonix connect` opens the browser. Never ask for a password.
5. Do not change the files of the program or other settings of the person. If the system blocks the
   program, say so and let the person decide. The package is not a project: no `talvonix init` here.

The guide, for the person and for you: `talvonix help install`, `talvonix help maps`
(the same text is in README.txt). When something is unclear later: `talvonix help`.
)";

// The name INSTALL-AI.md stands here twice, as the label and as the target of the link; a rename
// has to change both.
constexpr std::string_view POINTER = R"(# Talvonix

To install, update or connect this package, read [INSTALL-AI.md](INSTALL-AI.md).
The files of the program are not to be changed.
)";

// Copies the text up to a placeholder, adds the bare word and goes on behind the placeholder. For
// example "python3 -m talvonix help maps" becomes "talvonix help maps", 11 characters shorter, and
// no blanks are added to make up for it.
std::string plain(std::string_view text) {
  // Must not be empty: an empty phrase would be found at position 0 in every round and the loop
  // would never end.
  constexpr std::string_view placeholder = core::config::MODULE_COMMAND;
  std::string out;
  // The bare word is shorter than the phrase it replaces, so the size of the input is room enough
  // for the result.
  out.reserve(text.size());
  for (;;) {
    const auto at = text.find(placeholder);
    // A text with no placeholder, such as NAMED_RU, leaves in the first round and is copied whole
    // by the last append.
    if (at == std::string_view::npos) break;
    out.append(text.substr(0, at)).append("talvonix");
    // Shortens the local view, not the caller's text. The word just added is in `out`, so it is
    // not searched again.
    text.remove_prefix(at + placeholder.size());
  }
  // What follows the last placeholder; without this the end of the text would be lost.
  out.append(text);
  return out;
}

std::string readme() {
  // Each language is complete before the next begins, with its NAMED sentence first.
  const std::string_view parts[] = {NAMED_RU, INSTALL_RU, MAPS_RU, NAMED_EN, INSTALL_EN, MAPS_EN};
  std::string out;
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    // The separator goes before every part but the first: six parts, five separators. Two line
    // ends make one empty line because strip() has removed the line end of the part before.
    if (i > 0) out += "\n\n";
    // plain() gives a temporary string that lives to the end of this statement, so the append is
    // done before it goes.
    out += base::text::strip(plain(parts[i]));
  }
  // strip() took the line end of the last part as well, so the file gets its closing one here.
  out += '\n';
  return out;
}

// The view points to a constant that lasts for the whole run, so it can be kept after the call.
std::string_view install_ai() { return AI_HEAD; }

}  // namespace vuziru::launcher::guide
