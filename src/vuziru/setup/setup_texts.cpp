/*
 * Holds the report lines in two languages and fills in their variable parts; setup_command.cpp
 * picks a line by key and prints the result on standard error.
 */
#include "vuziru/setup/setup_texts.hpp"

#include "base/bilingual.hpp"
#include "base/percent_format.hpp"

namespace vuziru::setup {
namespace {

// Each row is key, English, Russian. Both texts need the same number of "%s" in the same order,
// because one list of parts fills either. Keys are repeated as plain strings in setup_command.cpp,
// so a rename here must be made there too: a mismatch shows only at run time.
constexpr base::Said SAID[] = {
    {"connected", "Talvonix is connected to: %s. Start a new chat: the hints come from the start of a chat.",
     "Talvonix подключён к: %s. Начните новый чат: подсказки приходят с начала чата."},
    {"missing",
     "%s is not found on this computer - nothing to connect. When you install it and run it once, run: %s install",
     "%s на этом компьютере не найден — подключать некуда. Когда установите его и запустите один раз, "
     "выполните: %s install"},
    {"none",
     "Neither Claude Code nor Codex is found on this computer: the search over the chats works, and the hints have "
     "nowhere to go. When you install an assistant and run it once, run: %s install",
     "Ни Claude Code, ни Codex на этом компьютере не найдены: поиск по чатам работает, а подсказкам идти некуда. "
     "Когда установите помощника и запустите его один раз, выполните: %s install"},
    {"out", "Talvonix is disconnected from: %s. Copies of the former settings files: %s",
     "Talvonix отключён от: %s. Копии прежних файлов настроек: %s"},
    {"program-out", "The program Talvonix and its command are removed.", "Программа Talvonix и её команда удалены."},
    {"memory",
     "The chats and the settings of Talvonix stay in %s: a new installation goes on with them. The maps are kept in "
     "your account.",
     "Чаты и настройки Talvonix остались в %s: новая установка продолжит с ними. Карты хранятся в вашем аккаунте."},
    {"nothing", "Nothing to remove: Talvonix is not installed or connected here.",
     "Удалять нечего: Talvonix здесь не установлен и не подключён."},
};

}  // namespace

// For example, "missing" in English with {"Codex", "talvonix"} starts "Codex is not found" and
// ends "run: talvonix install"; swapped parts would still fill but read wrongly.
std::string said(std::string_view language, std::string_view key, const std::vector<std::string>& parts) {
  return base::fill_parts(base::said_text(SAID, language, key, "no such line: "), parts);
}

}  // namespace vuziru::setup
