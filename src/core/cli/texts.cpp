/*
 * Keeps the fixed help and unknown-command texts in one table, English beside Russian, and hands
 * out the one for a language. The exported constants, the UNKNOWN array and the two functions read
 * the same two rows, so a wording is changed in one place. The rows are bound by position, with a
 * compile-time check of their keys. What leaves here is still a template: the phrase "python3 -m
 * talvonix" and, in the unknown-command message, a "%s" stay in it until a caller replaces them.
 */
#include "core/cli/texts.hpp"

#include "base/bilingual.hpp"

namespace core::cli {
namespace {

// The texts are laid out as printed: every blank and line end below is part of them.
constexpr base::Said SAID[] = {
    {"usage",
     R"(Talvonix - memory for AI chats: search over past chats.

  python3 -m talvonix install [--assistant claude|codex]     installs the program and connects the hint
                                                             and the thread at the start to Claude Code
                                                             and Codex
  python3 -m talvonix uninstall [--assistant claude|codex]   takes out only what the install put; the memory stays
  python3 -m talvonix where [--cwd FOLDER] [--json]   which project a folder belongs to,
                                                      where its chats and maps are
  python3 -m talvonix --version                       which release of the program this is
  python3 -m talvonix report                          what to send when something went wrong: numbers and
                                                      words of the program, and nothing a person wrote
  python3 -m talvonix language [ru|en]                which language the program speaks and from where;
                                                      with ru or en - sets it (without it: the language
                                                      of the system, English unless the system is Russian)

Search over the chats (free):
  python3 -m talvonix find "two three words"          speech, commands, edits, command output
  python3 -m talvonix cmd "two three words"           commands only, with their exit codes
  python3 -m talvonix context ID                      the conversation around a hit
  python3 -m talvonix today                           what was talked about today

The hint - a hook of the assistant (free):
  python3 -m talvonix recall --assistant claude         called by the assistant (claude or codex) on every
                                                        question: says when earlier chats have records
                                                        about its names
  python3 -m talvonix recall list "word" [state] [N]    the records behind a number of the hint: the earlier
                                                        records with the word, the freshest first
  python3 -m talvonix recall why [--last N]             what the hint told the last times, or why it kept silent

The thread at the start - a hook of the assistant (free):
  python3 -m talvonix start --assistant claude          called by the assistant (claude or codex) when a chat
                                                        begins: says where the latest chat of this project
                                                        stopped - what was said last, which files were changed

The program itself (its files are not to be changed by hand or by an assistant):
  python3 -m talvonix verify                          the program against its signed list of files
  python3 -m talvonix repair [--from BUNDLE]          puts the official files back; the memory is not touched

Updates of the program:
  python3 -m talvonix update status|check|install     signed updates of the program from the site
  python3 -m talvonix update configure --mode auto|notify|off
                                                      automatic installation, checking only, or off

A copy of the memory:
  python3 -m talvonix backup NEW_FOLDER                 the conversations, the maps with their history
                                                        and the settings, into a folder that is not there yet
  python3 -m talvonix restore COPY EMPTY_FOLDER         checks the copy and makes a separate profile of it;
                                                        its config.json is taken with TALVONIX_CONFIG

Settings: ~/.talvonix/config.json (or the file named in TALVONIX_CONFIG).)",
     R"(Talvonix — память для чатов с ИИ: поиск по прошлым чатам.

  python3 -m talvonix install [--assistant claude|codex]     устанавливает программу и подключает подсказку
                                                             и нить при старте к Claude Code и Codex
  python3 -m talvonix uninstall [--assistant claude|codex]   убирает только то, что поставила установка; память остаётся
  python3 -m talvonix where [--cwd ПАПКА] [--json]    к какому проекту относится папка,
                                                      где лежат её чаты и карты
  python3 -m talvonix --version                       какой это выпуск программы
  python3 -m talvonix report                          что прислать, когда что-то пошло не так: числа и
                                                      слова программы, и ничего из написанного человеком
  python3 -m talvonix language [ru|en]                на каком языке говорит программа и откуда он взят;
                                                      с ru или en — задаёт его (без этого: язык системы,
                                                      английский, если система не русская)

Поиск по чатам (бесплатно):
  python3 -m talvonix find "два три слова"            речь, команды, правки, вывод команд
  python3 -m talvonix cmd "два три слова"             только команды, с их кодами завершения
  python3 -m talvonix context ID                      разговор вокруг находки
  python3 -m talvonix today                           о чём говорили сегодня

Подсказка — хук помощника (бесплатно):
  python3 -m talvonix recall --assistant claude         её вызывает помощник (claude или codex) на каждый
                                                        вопрос: говорит, когда в прошлых чатах есть записи
                                                        об именах из вопроса
  python3 -m talvonix recall list "слово" [состояние] [N]   записи за числом из подсказки: прошлые
                                                        записи со словом, сначала свежие
  python3 -m talvonix recall why [--last N]             что подсказка сказала в последние разы или почему молчала

Нить при старте — хук помощника (бесплатно):
  python3 -m talvonix start --assistant claude          её вызывает помощник (claude или codex) в начале
                                                        чата: говорит, где остановился прошлый чат этого
                                                        проекта — что сказано последним, какие файлы меняли

Сама программа (её файлы не меняют ни руками, ни помощником):
  python3 -m talvonix verify                          сверяет программу с её подписанным списком файлов
  python3 -m talvonix repair [--from ПАКЕТ]           возвращает официальные файлы; память не трогает

Обновления программы:
  python3 -m talvonix update status|check|install     подписанные обновления программы с сайта
  python3 -m talvonix update configure --mode auto|notify|off
                                                      ставить самой, только проверять или выключить

Копия памяти:
  python3 -m talvonix backup НОВАЯ_ПАПКА                чаты, карты с их историей и настройки —
                                                        в папку, которой ещё нет
  python3 -m talvonix restore КОПИЯ ПУСТАЯ_ПАПКА        проверяет копию и делает из неё отдельный профиль;
                                                        его config.json подключается через TALVONIX_CONFIG

Настройки: ~/.talvonix/config.json (или файл, названный в TALVONIX_CONFIG).)"},
    {"unknown", "talvonix: there is no command '%s'. The list of the commands: python3 -m talvonix help",
     "talvonix: команды «%s» нет. Список команд: python3 -m talvonix help"},
};
// Rows are picked by index instead of a search by key, so the order in SAID matters: the usage
// text is row 0 and the message for an unknown word is row 1. A row put in front of them would
// shift both. The references can be constexpr because the array has static storage.
constexpr const base::Said& USAGE_ROW = SAID[0];
constexpr const base::Said& UNKNOWN_ROW = SAID[1];
// Stops the build when the rows have been reordered or a key renamed. Without it a swap would
// compile, and a mistyped command would be answered with the whole usage text. The check covers
// the keys but not the wording.
static_assert(USAGE_ROW.key == "usage" && UNKNOWN_ROW.key == "unknown");

}  // namespace

// The header's earlier extern declaration gives this constant external linkage. A namespace-scope
// constexpr is otherwise private to its source file, so without that include other files would
// fail to link against it. Its value is fixed at compile time, so static initialisers elsewhere
// can read it in whatever order they run. It views a string literal and stays valid for the whole
// run.
constexpr std::string_view USAGE = USAGE_ROW.en;
// size() of this view counts bytes, not columns: a Cyrillic letter takes two bytes in UTF-8. Width
// checks on the layout therefore have to count characters. Shifting continuation lines is not
// affected, because that takes away leading blanks, which are one byte and one column alike.
constexpr std::string_view USAGE_RU = USAGE_ROW.ru;

// Same wording as UNKNOWN_ROW, paired with language names for callers that want to go through
// both. The positions are part of the interface, English at 0 and Russian at 1, and the length 2
// is repeated in the header's declaration, so a further language has to be added in both places.
constexpr KeyedText UNKNOWN[2] = {
    {"en", UNKNOWN_ROW.en},
    {"ru", UNKNOWN_ROW.ru},
};

// Leaves the choice of language to base::said_in, as unknown() does, so both texts treat an
// unfamiliar language name alike. The placeholder phrase is still in the result; config::help_text
// is built for this layout, since it also moves the description columns when the command gets
// shorter.
std::string_view usage_text(std::string_view language) { return base::said_in(USAGE_ROW, language); }

// The text has two gaps, and their order matters. The command goes in first, through
// config::cmd_text, which sees the "%s" and doubles a percent sign in the command. The mistyped
// word goes in last. Done the other way round, a word that happened to contain the placeholder
// phrase would be rewritten too. For the word foo the English text then begins: talvonix: there is
// no command 'foo'.
std::string_view unknown(std::string_view language) { return base::said_in(UNKNOWN_ROW, language); }

}  // namespace core::cli
