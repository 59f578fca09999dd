/*
 * Turns a text key and its arguments into the line a person reads, in English or Russian. Each
 * lookup goes through text(), which finds the key in the one constant table; say() puts the
 * arguments into the entry found, and both forms of shown() hand an InstallError's key and
 * arguments to say(). Code that stops the installation, such as place() in merge.cpp, therefore
 * throws only a key and its parts, and the wording is settled here when the error is shown. The
 * sole state built at run time is the key list, made on first use, so the calls need no order. The
 * help stands apart from the table, in English only.
 */
#include "core/connect/install_texts.hpp"

#include "base/bilingual.hpp"
#include "core/config/lang.hpp"

namespace core::connect {
namespace {

// Every text is one line whose only placeholders are "%s", except "nobody", a pair of lines
// that is never formatted. Leading blanks belong to the texts: two blanks under a head line,
// four under such a line.
constexpr base::Said TABLE[] = {
    {"pro-installed",
     "Zez is already installed. Remove it using its own uninstall command before installing Free; your memory and maps are kept.",
     "Уже установлен Zez. Перед установкой Free удалите программу её командой uninstall; память и карты сохранятся."},
    {"broken",
     "  the settings of Talvonix are broken (%s): until the file is mended the search stops with these words, and the hint and the thread at the start keep silent",
     "  настройка Talvonix сломана (%s): пока файл не починен, поиск останавливается с этими словами, а подсказка и нить при старте молчат"},
    {"installed", "Talvonix is installed.", "Talvonix установлен."},
    {"same", "Talvonix is already installed: nothing to change.", "Talvonix уже установлен: менять нечего."},
    {"program-new", "  the program is put into %s", "  программа положена в %s"},
    {"program-same", "  the program is in %s, as it was", "  программа лежит в %s, как и была"},
    {"program-replaced", "  the program in %s is replaced: %s was there, %s is put",
     "  программа в %s заменена: стоял %s, поставлен %s"},
    {"release", "release %s", "выпуск %s"},
    {"no-release", "a release without a number", "выпуск без номера"},
    {"older", "    mind: the release put is older than the one that was there",
     "    внимание: поставленный выпуск старше того, что стоял"},
    {"maps-closed",
     "    the editor of the maps was running the old program: it is closed; open the maps again with: %s maps",
     "    редактор карт работал на прежней программе: он закрыт; откройте карты снова: %s maps"},
    {"maps-updated", "  %s: the map page is updated; records and their history are preserved",
     "  %s: страница карт обновлена; записи и их история сохранены"},
    {"maps-refresh-failed",
     "the program is installed, but the map page of %s could not be updated: %s. Fix this and repeat install",
     "программа установлена, но страницу карт проекта %s обновить не удалось: %s. Устраните причину и повторите install"},
    {"command", "  the command: %s", "  команда: %s"},
    {"python", "  the hooks run it with %s", "  хуки запускают её этим Python: %s"},
    {"off-path",
     "  the folder of the command is not on your PATH: type the command by its path, or once in this terminal: alias talvonix=%s",
     "  папки команды нет в PATH: набирайте команду её путём или один раз в этом терминале: alias talvonix=%s"},
    {"link-new", "  the short command talvonix: %s -> %s", "  короткая команда talvonix: %s → %s"},
    {"link-same", "  the short command talvonix is in %s, as it was",
     "  короткая команда talvonix лежит в %s, как и была"},
    {"link-taken", "  %s is another command named talvonix; it is left as it is",
     "  %s — другая команда с именем talvonix; она оставлена как есть"},
    {"link-failed", "  the short command could not be placed in %s: %s; use the launcher by its path",
     "  короткую команду не удалось положить в %s: %s; вызывайте пускатель полным путём"},
    {"link-out", "  the short command link is removed: %s", "  ссылка короткой команды убрана: %s"},
    {"hooks-new", "  %s: the hint and the thread at the start are connected in %s",
     "  %s: подсказка и нить при старте подключены в %s"},
    {"hooks-same", "  %s: connected in %s, as it was", "  %s: подключено в %s, как и было"},
    {"codex-written", "  Codex: hook commands are recorded in %s", "  Codex: команды хуков записаны в %s"},
    {"codex-position", "    restored the previously trusted position of %s; trust settings unchanged",
     "    восстановлена прежняя подтверждённая позиция %s; настройки доверия не изменены"},
    // The state of the hooks in Codex after the install: one line for the whole client when
    // it cannot be read or switches hooks off, else one line per event, its lead put before.
    {"codex-not-checked", "    Codex: hook state could not be checked; open /hooks and review Talvonix",
     "    Codex: состояние хуков не проверено; откройте /hooks и проверьте Talvonix"},
    {"codex-switched-off",
     "    Codex: hooks are disabled by client settings or policy; settings preserved, check /hooks",
     "    Codex: хуки выключены настройкой или политикой клиента; настройка сохранена, проверьте /hooks"},
    {"codex-unreadable", "    Codex cannot read %s: %s; it runs none of the hooks there until the file is mended",
     "    Codex не может прочитать %s: %s; ни один хук этого файла не запускается, пока файл не исправлен"},
    {"codex-unchecked", "could not be checked; open /hooks", "не удалось проверить; откройте /hooks"},
    {"codex-enabled", "enabled and trusted", "включён, доверие подтверждено"},
    {"codex-disabled-kept", "disabled; this command's disabled state was preserved, enable through /hooks",
     "выключен; сохранено отключение этой команды, включение — через /hooks"},
    {"codex-disabled-untrusted", "disabled and needs review; enable and trust Talvonix in /hooks",
     "выключен и требует подтверждения; включите и подтвердите Talvonix в /hooks"},
    {"codex-needs-review", "needs review; trust Talvonix in /hooks",
     "требует подтверждения; подтвердите Talvonix в /hooks"},
    {"retention", "    Claude Code keeps conversation transcripts for %s days",
     "    Claude Code хранит диалоги %s дней"},
    {"kept", "    the file as it was: %s", "    прежний файл: %s"},
    // Codex's own word on a folder does not matter here: `codex exec` runs a trusted hook
    // in a folder it does not trust, and skips an untrusted hook in any folder.
    {"codex",
     "    Codex runs a hook only after you trust the hook itself in /hooks, whether or not it trusts the folder",
     "    Codex запускает хук только после того, как вы подтвердили доверие к самому хуку в /hooks, доверяет он папке или нет"},
    {"missing", "  %s: not found (%s) - nothing to connect", "  %s: не найден (%s) — подключать некуда"},
    {"nobody",
     "  no assistant is connected: the search works, the hint and the thread at the start have nowhere to go\n  start Claude Code or Codex once, then run an Talvonix command to connect it",
     "  ни один ассистент не подключён: поиск работает, а подсказке и нити при старте идти некуда\n  запустите Claude Code или Codex один раз, затем любую рабочую команду Talvonix для подключения"},
    {"next", "What next:", "Что дальше:"},
    {"try-find", "  1. %s find \"two three words\"   - words you remember from an earlier chat",
     "  1. %s find \"два три слова\"   — слова, которые помните из прошлого чата"},
    {"try-chat",
     "  2. start a new chat in a folder you worked in and ask about a file or a command by its name: the hint comes before the answer",
     "  2. начните новый чат в папке, где уже работали, и спросите о файле или команде по имени: подсказка придёт до ответа"},
    {"try-why", "  3. %s recall why   - what the hint told the last times, or why it kept silent",
     "  3. %s recall why   — что подсказка говорила в последние разы или почему молчала"},
    {"try-maps",
     "  4. Zez: in the folder of a project ask the assistant to make its maps - it runs %s init --project ID; the maps open with %s maps",
     "  4. Zez: в папке проекта попросите ассистента завести карты — он выполнит %s init --project ID; карты открывает %s maps"},
    {"remove", "  to remove: %s uninstall", "  убрать: %s uninstall"},
    {"codex-trust",
     "Codex runs the hooks of Talvonix only once you trust them: open /hooks in Codex and trust Talvonix",
     "Codex запускает хуки Talvonix только после подтверждения доверия: откройте /hooks в Codex и подтвердите Talvonix"},
    {"removed", "Talvonix is removed.", "Talvonix убран."},
    {"none", "Nothing of Talvonix is installed here: nothing to remove.",
     "Talvonix здесь не установлен: убирать нечего."},
    {"hooks-out", "  %s: the lines of Talvonix are taken out of %s", "  %s: строки Talvonix убраны из %s"},
    {"program-out", "  the program is removed from %s", "  программа убрана из %s"},
    {"autostart-out", "  the start of the maps at login is removed: %s", "  запуск карт при входе в систему убран: %s"},
    {"program-later", "  the running program keeps %s until it exits; the folder goes then",
     "  работающая программа держит %s до своего завершения; папка уйдёт тогда"},
    {"launcher-out", "  the command is removed: %s", "  команда убрана: %s"},
    {"launcher-later", "  the command %s goes with it", "  команда %s уйдёт вместе с ней"},
    {"memory", "  the memory stays where it was: %s", "  память осталась на месте: %s"},
    // The retention receipt names a settings file of Claude Code that is no longer the one in
    // use (its folder moved since the install): its old value is put back there, or the
    // person is told that it could not be and why.
    {"retention-back", "  Claude Code: the transcript retention is put back as it was in %s",
     "  Claude Code: срок хранения диалогов возвращён прежний в %s"},
    {"retention-lost",
     "  Claude Code: the transcript retention in %s could not be put back (%s); set cleanupPeriodDays there by hand",
     "  Claude Code: срок хранения диалогов в %s вернуть не удалось (%s); задайте cleanupPeriodDays там вручную"},
    {"stopped", "talvonix: not done: %s", "talvonix: не сделано: %s"},
    {"unreadable", "%s cannot be read: %s", "%s не читается: %s"},
    {"not-json", "%s is not valid JSON (%s); nothing is changed - mend the file or move it away",
     "%s — не JSON (%s); ничего не изменено — исправьте файл или уберите его"},
    {"not-object", "%s is not a JSON object; nothing is changed", "%s — не объект JSON; ничего не изменено"},
    {"lossy",
     "%s cannot be written back as it is (%s): that place would come out different - mend it in the file; nothing is changed",
     "%s нельзя записать обратно таким же (%s): при записи это место стало бы другим — поправьте его в файле; ничего не изменено"},
    {"shape", "%s: \"%s\" there must be %s; nothing is changed", "%s: «%s» там должно быть %s; ничего не изменено"},
    {"changed", "%s was changed by someone meanwhile; nothing is written there - run it again",
     "%s тем временем кто-то изменил; туда ничего не записано — запустите ещё раз"},
    // Another writer stopped the position repair after hooks.json was written: the hooks are
    // in place, only their trusted position is not.
    {"position-skipped",
     "%s is written, but the position that Codex trusted could not be restored: %s was changed by someone meanwhile - run it again",
     "%s записан, но подтверждённую Codex позицию восстановить не удалось: %s тем временем кто-то изменил — запустите ещё раз"},
    {"absent", "%s is not found (%s)", "%s не найден (%s)"},
    {"no-site",
     "this Python (%s) keeps no folder of modules for its user (a virtual environment, or PYTHONNOUSERSITE is set); run the install with the Python of the system",
     "у этого Python (%s) нет личной папки модулей (виртуальное окружение или задан PYTHONNOUSERSITE); запустите установку системным Python"},
    {"native-platform", "standalone installation is supported only on macOS, Linux and Windows",
     "установка автономной сборки поддерживается только на macOS, Linux и Windows"},
    {"native-package", "the standalone bundle in %s is incomplete; unpack the whole package again",
     "автономная сборка в %s неполная; распакуйте весь пакет заново"},
    {"native", "  standalone program: %s (no external Python needed)",
     "  автономная программа: %s (отдельный Python не нужен)"},
    {"preparing", "Preparing the program and its search index before connecting hooks. Large archives can take time.",
     "Подготовка программы и поискового индекса перед подключением подсказок. Большой архив потребует времени."},
    {"prepare-failed",
     "preparation did not finish: %s. Client settings have not been updated by this install; fix the cause and run install again",
     "подготовка не завершена: %s. Эта установка не обновила настройки клиентов; устраните причину и повторите install"},
    {"foreign", "%s holds another package named talvonix; it is left as it is",
     "в %s лежит другой пакет с именем talvonix; он оставлен как есть"},
    {"busy",
     "the program in %s is in use and cannot be replaced (%s); nothing is changed. Close what runs Talvonix - the chats of Claude Code and Codex, the maps - and run the install again",
     "программа в %s сейчас занята, заменить её нельзя (%s); ничего не изменено. Закройте то, что запускает Talvonix, — чаты Claude Code и Codex, карты — и повторите установку"},
    {"taken", "%s is another program named talvonix; it is left as it is",
     "%s — другая программа с именем talvonix; она оставлена как есть"},
    {"not-found", "the program is put into %s, but %s does not find it from another folder",
     "программа положена в %s, но %s не находит её из другой папки"},
    {"not-found-back",
     "the new program is taken back out of %s: %s does not find it from another folder; the earlier program is in place again",
     "новая программа убрана из %s: %s не находит её из другой папки; прежняя программа снова на месте"},
    {"taken-hybrid",
     "the hybrid Talvonix is installed in %s; run its uninstall first (%s uninstall), then this install again; nothing is changed",
     "в %s установлен гибридный Talvonix; сначала выполните его удаление (%s uninstall), затем эту установку снова; ничего не изменено"},
    {"not-official", "the bundle is not installed, nothing is changed: %s",
     "комплект не установлен, ничего не изменено: %s"},
    {"odd-path", "%s cannot be named in a command: there is a line break in the path",
     "%s нельзя назвать в команде: в пути перевод строки"},
    {"no-write", "nothing can be written into %s, the folder of commands; nothing is changed",
     "в %s, папку команд, ничего записать нельзя; ничего не изменено"},
    {"lock-foreign",
     "%s belongs to another user, and its folder lets nobody else replace it: remove it as that user (sudo rm, when it was a run as root) and run the command again",
     "%s принадлежит другому пользователю, а его папка не даёт заменить его никому другому: удалите его от имени того пользователя (sudo rm, если это был запуск от root) и запустите команду ещё раз"},
    {"no-write-settings", "nothing can be written beside %s, the settings file; nothing is changed",
     "рядом с %s, файлом настроек, ничего записать нельзя; ничего не изменено"},
    {"other-owner",
     "%s belongs to the user %s, and written by another user it would no longer be theirs; nothing is changed: run the command as %s, or, when a run as root left it there, give it back to its user with sudo chown",
     "%s принадлежит пользователю %s, а записанный другим пользователем перестал бы быть его файлом; ничего не изменено: запустите команду от имени %s или, если его оставил запуск от root, верните его владельцу через sudo chown"},
};

}  // namespace

// The extern declaration in the header gives this constant external linkage; a const at namespace
// scope would otherwise be visible in this source file alone. The compiler joins the quoted pieces
// into one literal, so each piece carries its own line feed, and a piece without one would run
// into the next line. The text does not pass through say(), so neither the language nor the "%s"
// rule of the table touches it. It describes what install and uninstall write, name and leave
// alone, so a change in those paths, hooks or rules has to be repeated here by hand.
const std::string_view HELP_TEXT =
    "Putting the program in place: python3 -m talvonix install [--assistant claude|codex]\n"
    "                                 python3 -m talvonix uninstall [--assistant claude|codex]\n"
    "\n"
    "`install`, run from a signed program folder, copies that folder to Talvonix/program/talvonix in\n"
    "the data folder ($XDG_DATA_HOME, else ~/.local/share), puts a launcher - a short file that runs\n"
    "the installed program from any folder, whatever that folder holds - into Talvonix/bin, links it as\n"
    "the short command ~/.local/bin/talvonix where nothing else stands there, and writes the two hooks,\n"
    "the hint and the thread at the start, into the settings of the assistants found on this computer:\n"
    "Claude Code (~/.claude/settings.json, with the rules that let the assistant run the commands of\n"
    "the hints without asking) and Codex (~/.codex/hooks.json). The hooks name the launcher by its full\n"
    "path, so they reach the program whatever the PATH of the assistant holds; the rules name it so\n"
    "too, and by the short command `talvonix` as well while that reaches this program. Every settings\n"
    "file is read before anything is written: one that is not valid JSON, or that could not be written\n"
    "back as it is, stops the work. What others wrote in those files stays as it is, the file as it was\n"
    "is kept before every change, and a second run changes nothing. `uninstall` takes out only what is\n"
    "Talvonix's, the short command included; the memory - the config, the index, the maps - stays where\n"
    "it was.\n"
    "\n"
    "An update is the same command run from the folder of the new release: the program is replaced\n"
    "whole, the install says which release was there and which is put, and the settings of the\n"
    "assistants, the launcher and the memory stay as they were.\n";

// The result is a view of the table's own literal, not a copy: it costs no allocation and stays
// valid for the whole run. Placeholders are still in it, so text("en", "release") gives "release
// %s"; a caller with arguments to put in goes through say(). The key must match a row exactly, and
// an unknown one ends in an exception rather than an empty line, so a renamed row has to be
// renamed wherever its key is thrown or printed.
std::string_view text(std::string_view language, std::string_view key) {
  return base::said_text(TABLE, language, key, "no install text ");
}

// Fills the placeholders from left to right, the first "%s" with parts[0], the second with
// parts[1]. They carry no numbers, so the English and Russian wording of a row must name their
// arguments in the same order, and a value that appears twice must be passed twice: "other-owner"
// takes the file, the user and the user again. For example, "program-replaced" with {"/p",
// "release 1", "release 2"} gives "  the program in /p is replaced: release 1 was there, release 2
// is put". The leading blanks of the entry are kept.
std::string say(std::string_view language, std::string_view key, const std::vector<std::string>& parts) {
  // The lookup comes first, so an unknown key throws before anything is built. The view can be
  // held through the loop without a copy because it points into the constant table.
  const std::string_view format = text(language, key);
  // This pair of lines goes out as it stands, and parts given with it are ignored. It holds no
  // "%s", so the loop below would give the same text; should a placeholder ever be added to the
  // entry, this return would leave it unfilled.
  if (key == "nobody") return std::string(format);
  // Not base::fill_parts: here a "%s" past the last part is dropped, where fill_parts keeps it.
  std::string out;
  // Index of the part that the next placeholder takes. It counts placeholders met, not parts used,
  // so it may run past parts.size() when fewer parts than placeholders were given.
  std::size_t next = 0;
  // The walk goes byte by byte, also through the Russian texts. In UTF-8 each byte of a multi-byte
  // character is 0x80 or above, so none can be mistaken for '%' or 's', and the characters come
  // out whole. Only the entry is scanned, never the text already put into the result: a path that
  // itself contains "%s" is copied literally and takes no part away from a later placeholder.
  for (std::size_t i = 0; i < format.size(); ++i) {
    // The length test comes before the look at the next byte, so a '%' that ends the entry is not
    // read past and counts as plain text. Only the exact pair "%s" is special: there is no printf
    // escape, and "%%" would come out as two percent signs.
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      // A placeholder without a part leaves nothing in its place: "unreadable" with only
      // {"/a/hooks.json"} gives "/a/hooks.json cannot be read: ", ending after the blank. The
      // bound test is what keeps the index inside the vector.
      if (next < parts.size()) out += parts[next];
      ++next;
      // Moves on to the 's', and the loop's own step then passes it. Without this the letter would
      // be copied after the part, and "release" with {"7"} would read "release 7s".
      ++i;
    } else {
      out += format[i];
    }
  }
  // Parts left over after the last placeholder are not looked at, so an entry without "%s" comes
  // back unchanged whatever was passed.
  return out;
}

// Lets a caller choose the language itself, where the member function takes that of the process.
// The arguments must already stand in placeholder order. The error that place() throws for a
// "hooks" member of the wrong type carries {path, "hooks", "{...}"} under the key "shape", and in
// English reads: path: "hooks" there must be {...}; nothing is changed. A key that is not in the
// table throws std::out_of_range from here, while the first error is being reported.
std::string shown(std::string_view language, const InstallError& error) {
  return say(language, error.key(), error.args());
}

// The language is asked for at this call, not when the error was made, so a change of language
// between throw and report is followed. The connect:: qualifier is needed: inside the member, a
// plain shown would find the member itself, which takes no arguments, and hide the free function.
std::string InstallError::shown() const { return connect::shown(config::lang::current(), *this); }

// Gives code outside this source file its only way to walk the table, which is local here. The
// list is built on the first call and the same vector is returned by reference after that;
// initialisation of a function-local static runs once even when several threads arrive together.
// The elements are views of the table's keys and stay valid as long as the program runs.
const std::vector<std::string_view>& keys() {
  static const std::vector<std::string_view> all = [] {
    std::vector<std::string_view> out;
    for (const base::Said& row : TABLE) out.push_back(row.key);
    return out;
  }();
  return all;
}

// Joins text only. "/home/ann" gives "/home/ann/.talvonix/install-copies"; a home that ends in a
// slash keeps it and yields a double one, and an empty home yields a path directly under the root,
// so the caller must pass a real, absolute home folder.
std::string copies_folder(const std::string& home) {
  std::string out = home;
  out += "/.talvonix/";
  // Appended with += because COPIES is a string_view, which the + of std::string does not take in
  // the C++ standards before C++26.
  out += COPIES;
  return out;
}

}  // namespace core::connect
