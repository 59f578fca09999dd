/*
 * Keeps the reports notice in English and Russian in one constexpr table and hands out the text
 * for the language asked for.
 */
#include "vuziru/usage/reports_note_texts.hpp"

#include "base/bilingual.hpp"

namespace vuziru::usage::reports {
namespace {

// Both texts must spell the command exactly "talvonix report": told() in reports_note.cpp searches
// for that literal, and another spelling would leave the wrong command word in place.
constexpr base::Said SAID[] = {
    {"told",
     "Reports: once a day and after a failure Talvonix tells its developers which of its commands were run and which "
     "errors happened - no text of a chat, no question, no name of a folder or a file. What waits to be sent: "
     "talvonix report auto status. To switch off: talvonix report auto off.",
     "Отчёты: раз в день и после сбоя Talvonix сообщает разработчикам, какие его команды запускались и какие ошибки "
     "случились — без текста чатов, вопросов, имён папок и файлов. Что ждёт отправки: talvonix report auto status. "
     "Выключить: talvonix report auto off."},
};

}  // namespace

std::string_view told_text(std::string_view language) {
  return base::said_text(SAID, language, "told", "no such reports notice: ");
}

}  // namespace vuziru::usage::reports
