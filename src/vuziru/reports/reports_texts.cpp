/*
 * Keeps the `report` command's messages in one table and looks them up by language and key for the
 * code that prints them.
 */
#include "vuziru/reports/reports_texts.hpp"

#include "base/bilingual.hpp"

namespace vuziru::reports {
namespace {

// Each row is key, English, Russian. The words "on", "off" and "never" are put into "status", as
// in "The automatic reports: on. Last sent: never." The parts are filled by position, so both
// languages must keep the state first and the time second.
constexpr base::Said SAID[] = {
    {"sent", "The report is sent to the developers of Talvonix.", "Отчёт отправлен разработчикам Talvonix."},
    {"not-sent",
     "The report is not sent: the server did not answer. The screen above can be sent by hand - the addresses are on "
     "the Help page of the site.",
     "Отчёт не отправлен: сервер не ответил. Экран выше можно послать самому — адреса на странице «Помощь» сайта."},
    {"switched-on", "The automatic reports are on.", "Автоматические отчёты включены."},
    {"switched-off", "The automatic reports are off: the program counts nothing and sends nothing.",
     "Автоматические отчёты выключены: программа ничего не считает и не отправляет."},
    {"status", "The automatic reports: %s. Last sent: %s. Waiting to be sent:",
     "Автоматические отчёты: %s. Последняя отправка: %s. Ждёт отправки:"},
    {"on", "on", "включены"},
    {"off", "off", "выключены"},
    {"never", "never", "не было"},
    {"words", "talvonix report: no words - the screen; --send - sends it; auto [status|on|off] - the automatic reports",
     "talvonix report: без слов — экран; --send — отправить его; auto [status|on|off] — автоматические отчёты"},
};

}  // namespace

// The last argument opens the error text for an unknown key, so a key used by a caller needs its
// row in the table.
std::string_view said(std::string_view language, std::string_view key) {
  return base::said_text(SAID, language, key, "no such report line: ");
}

}  // namespace vuziru::reports
