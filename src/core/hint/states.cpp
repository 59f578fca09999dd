// core/hint/states.cpp
//
// The vocabulary is written out below as literal lists; the long breakage lists are built from
// smaller ones when the program starts, in the order the tables expect. All definitions of
// this file depend on those above them, and objects in one file are made top to bottom.
#include "core/hint/states.hpp"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/text.hpp"
#include "base/text_utf8.hpp"

namespace core::hint::states {

namespace {

using List = std::vector<std::string>;
using Entries = std::span<const std::string_view>;

// The pieces joined, with `marker` ("?" asked only, "!" told only, "" both) at the end, made
// in one allocation: the vocabulary has some four thousand entries, built at the first
// question of every hook process.
std::string entry(std::initializer_list<std::string_view> pieces, std::string_view marker = "") {
  // The length is summed first so that one reserve() covers everything: "can't", " ", "start" and
  // "=" with the marker "!" need 5 + 1 + 5 + 1 + 1 = 13 bytes.
  std::size_t size = marker.size();
  for (const std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view piece : pieces) out.append(piece);
  out.append(marker);
  return out;
}

// Appends `entries`, each with the side marker its part is stored with.
void add(List& to, Entries entries, std::string_view marker = "") {
  // The marker goes behind a "=" the entry may already have: "ship=" with "?" is stored as
  // "ship=?". parse_view() takes the marks off in that order, so the side marker must stay last.
  for (const std::string_view e : entries) to.push_back(entry({e}, marker));
}

// Per state and language: the entries that count on both sides (_BOTH), in chat texts only
// (_TOLD) and in questions only (_ASKED), written without their side marker; sides() adds it.
// clang-format off
constexpr std::string_view DEPLOY_EN_BOTH[] = {
    "deploy", "redeploy", "install", "-installer", "reinstall", "releas", "shipped", "rollout",
    "rolled out=", "rolling out=", "launch=", "launched=", "launches=", "launching=", "published",
    "upgraded", "went live=", "pushed live=", "made live=", "pushed to prod=",
    "pushed to production=", "went into production=", "put into production=",
};
// An entry ending in "=" must equal the word; one without it is a stem the word starts with. So
// "ship=" leaves "shipment" out, while "publish" takes "publishing". An entry starting with "-"
// takes words back out of the stems, here "publisher" and "publishers".
constexpr std::string_view DEPLOY_EN_ASKED[] = {
    "ship=", "shipping=", "roll out=", "publish", "-publisher", "upgrad", "go live=",
    "goes live=", "put on the server=", "in production=", "to production=",
};
// Entries are spelled with "е" where a text may have "ё", because plain() turns "ё" into "е"
// before the lookup; an entry written with "ё" would match nothing.
constexpr std::string_view DEPLOY_RU_BOTH[] = {
    "депло", "задепло", "выкат", "раскат", "установ", "-установщи", "-установочн", "развернул",
    "развернут=", "развернута=", "развернуто=", "развернуты=", "развертыва", "выкладыва", "вылож",
    "залил", "накатил", "релиз", "зарелиз", "опубликовал", "опубликован",
};
constexpr std::string_view DEPLOY_RU_ASKED[] = {
    "разверн", "залить=", "заливк", "накат=", "накатыва", "поставили=", "ставили=", "опублик",
    "публик",
};
constexpr std::string_view FIX_EN_BOTH[] = {
    "fix", "-fixture", "repair", "patched", "hotfix", "resolved", "workaround", "bugfix",
    "solved=", "corrected=", "rectified=", "got it working=", "made it work=",
};
constexpr std::string_view FIX_EN_ASKED[] = {
    "patch", "resolv", "-resolver", "solve=", "solution", "remedy", "sorted out=",
    "get it working=", "make it work=",
};
constexpr std::string_view FIX_RU_BOTH[] = {
    "почин", "исправ", "-исправн", "-исправен", "ремонт", "отремонтир", "чинил", "чиним", "чиню=",
    "чинит=", "чинят=", "чинится=", "чинятся=", "пофикс", "пофикш", "фиксит=", "фиксим=",
    "фиксили=", "зафиксил", "вылеч", "залат", "подлата", "устран", "наладил",
    "привели в порядок=", "довели до ума=",
};
// In an entry of several words the last one alone can be a stem: "как лечи" takes "как лечить",
// but "как" must be the exact word before it.
constexpr std::string_view FIX_RU_ASKED[] = {
    "чинить=", "чини=", "фикс=", "фикса=", "фиксы=", "как лечи", "как победи", "как реши",
    "что помогло=", "чем вылечи",
};
constexpr std::string_view ROLLBACK_EN_BOTH[] = {
    "rollback", "revert", "restored", "undone", "undid", "rolled back=", "rolling back=",
    "roll back=", "rolled it back=", "backed out=", "downgrad",
    "returned to the previous version=", "returned to the old version=",
};
constexpr std::string_view ROLLBACK_EN_ASKED[] = {
    "roll-back", "roll it back=", "restor", "undo", "go back to=", "went back", "put back=",
    "put it back=", "bring back=", "bring it back=", "brought back=",
};
constexpr std::string_view ROLLBACK_RU_BOTH[] = {
    "откат", "восстанов", "восстанавл", "реверт", "даунгрейд", "вернули старую версию=",
    "вернули прежнюю версию=", "вернулись к старой версии=", "вернулись к прежней версии=",
    "вернулись к предыдущей версии=",
};
constexpr std::string_view ROLLBACK_RU_ASKED[] = {
    "откач", "верни=", "вернуть=", "вернули=", "вернул=", "вернем=", "как было=", "отмот",
};
constexpr std::string_view DECISION_EN_BOTH[] = {
    "decid", "decision", "agreed", "chose", "approved=", "opted for=", "settled on=",
    "signed off on=", "gave the green light=",
};
constexpr std::string_view DECISION_EN_ASKED[] = {
    "agree", "choose", "choosing=", "choice", "picked=", "settled=", "go with=", "went with=",
    "why did we=", "why do we=", "why are we=", "why have we=", "why not=", "rationale",
    "reason for=", "reason behind=", "reasoning=", "how come=", "opted", "conclusion",
    "trade off", "tradeoff",
};
constexpr std::string_view DECISION_RU_BOTH[] = {
    "решили", "решение", "договорил", "договорен", "выбрал", "решено=", "утвердил", "утвержден=",
    "утверждено=", "утверждена=", "утверждены=", "согласовал", "согласовано=", "одобрил",
    "одобрен=", "одобрена=", "одобрено=", "одобрены=", "предпочли=", "предпочел=", "дали добро=",
    "дал добро=",
};
constexpr std::string_view DECISION_RU_ASKED[] = {
    "решил=", "решени", "выбрано=", "выбор=", "выбора=", "приняли=", "принято=", "зачем=",
    "для чего=", "почему так=", "почему именно=", "почему мы=", "почему выбра", "как решили=",
    "определились=", "остановились на=", "согласов", "обоснован", "из каких соображений=",
};
constexpr std::string_view CANCELLATION_EN_BOTH[] = {
    "cancell", "canceled", "postpon", "abandon", "deferred", "shelved", "called off=",
    "scrapped=", "put on hold=", "decided against=", "dropped the idea=", "gave up on=",
};
// A phrase may start with a negation, as "won't do=" does; read() looks phrases up at a negation
// word even when an earlier negation takes that word back.
constexpr std::string_view CANCELLATION_EN_ASKED[] = {
    "cancel", "defer", "shelv", "gave up=", "give up=", "given up=", "put off=", "on hold=",
    "not doing=", "won't do=", "scrap=", "skipped=",
};
constexpr std::string_view CANCELLATION_RU_BOTH[] = {
    "отмен", "-отменн", "отлож", "откладыва", "отказались", "отказ от=", "отказа от=",
    "отказался от=", "отказалась от=", "отказаться от=", "отказываемся от=", "откажемся от=",
    "передумал", "заброси", "заморозил", "приостановил", "поставили на паузу=",
    "сняли с повестки=", "не будем делать=", "не станем делать=",
};
constexpr std::string_view CANCELLATION_RU_ASKED[] = {
    "передум", "заброс", "забили=", "не стали=", "не будем=", "не делаем=", "свернули=",
    "свернул=",
};
constexpr std::string_view CHECK_EN_BOTH[] = {
    "verif", "check", "-checker", "-checksum", "-checkout", "-checkbox", "-checkpoint",
    "-checklist", "recheck", "double-check", "cross-check", "tested", "confirm", "proof",
    "measur", "benchmark", "validated", "inspected=", "audited=",
};
// The stem "prove" would also take "provenance", hence the "-" entry; "proves" and "proven" still
// count. Each side has its own table, so a "-" entry is needed on each side that stores its stem.
constexpr std::string_view CHECK_EN_ASKED[] = {
    "test", "prove", "-provenance", "inspect", "audit", "validat", "review", "make sure=",
    "look at=", "look into=", "take a look=",
};
constexpr std::string_view CHECK_RU_BOTH[] = {
    "провер", "перепровер", "замер", "-замерз", "измер", "пруф", "подтвер", "протестир",
    "потестил", "убедил", "прогнал", "прогон", "сверил", "сверяли=", "воспроизв",
};
constexpr std::string_view CHECK_RU_ASKED[] = {
    "тест", "потест", "убед", "-убедител", "доказ", "свери", "сверь=", "посмотр", "глян",
    "-глянец", "-глянц", "взглян",
};
constexpr std::string_view REMOVAL_EN_BOTH[] = {
    "removed", "removal", "deleted", "deletion", "dropped", "uninstall", "purged", "pruned=",
    "discarded=", "trashed=", "unlinked=", "nuked=", "wiped=", "erased=", "got rid=",
};
constexpr std::string_view REMOVAL_EN_ASKED[] = {
    "remov", "delet", "drop=", "purg", "wipe", "wiping=", "erase", "erasing=", "clean up=",
    "cleaned up=", "cleanup", "get rid=", "where did=", "gone=", "disappear", "missing=",
    "vanish", "no longer there=", "stripped=", "prune",
};
// The stem "удал" is wide, so the "-" entries take out look-alikes: "удалось" (succeeded) and,
// once "ё" is "е", "удаленный" (remote). The short form "удален" still counts.
constexpr std::string_view REMOVAL_RU_BOTH[] = {
    "удал", "-удалос", "-удалас", "-удался", "-удалис", "-удаленн", "убрал", "убран", "снес=",
    "снесли=", "снесла=", "стер=", "стерли=", "стерла=", "стерто=", "вычист", "очистил",
    "почистил", "выпилил", "выпилен", "выкинул", "вырезал", "дропнул",
};
constexpr std::string_view REMOVAL_RU_ASKED[] = {
    "убрать=", "убери=", "уберем=", "убира", "снести=", "снял=", "сняли=", "стереть=", "выкин",
    "дропн", "почист", "очист", "зачист", "куда дел", "куда проп", "куда исчез", "пропал",
    "пропада", "исчез", "нет больше=", "больше нет=", "выпилить=", "выпилим=", "выпилят=",
};
constexpr std::string_view SETUP_EN_BOTH[] = {
    "configur", "setup", "set up=", "restart", "reboot", "reload", "tweak", "adjust", "enabled=",
    "disabled=", "turned on=", "turned off=", "switched on=", "switched off=", "activated=",
    "deactivated=", "wired up=",
};
constexpr std::string_view SETUP_EN_ASKED[] = {
    "config", "tune=", "tuned=", "tuning=", "setting", "switched", "option", "-optional", "flag=",
    "flags=", "env var", "parameter",
};
constexpr std::string_view SETUP_RU_BOTH[] = {
    "настро", "-настроени", "настраива", "поправ", "подправ", "правк", "перезапус", "перезагруз",
    "рестарт", "ребутн", "подкрут", "включил", "выключил", "отключил", "подключил", "активировал",
    "деактивировал", "сконфигурир",
};
constexpr std::string_view SETUP_RU_ASKED[] = {
    "конфиг", "параметр", "включен", "выключ", "отключ", "подключен", "активир",
};
constexpr std::string_view PLAN_EN_BOTH[] = {
    "plan", "-planet", "-planner", "-plant", "-plane", "-plank", "-planch", "-planis", "todo",
    "roadmap", "backlog", "next step", "scheduled=", "slated for=", "on the agenda=",
};
// These whole words count as a plan in chat texts, but not by themselves in a question. "not
// needed" does not count either, since the negation takes it back.
constexpr std::string_view PLAN_EN_TOLD[] = {
    "need=", "needs=", "needed=",
};
constexpr std::string_view PLAN_EN_ASKED[] = {
    "to do=", "what's next=", "what is next=", "whats next=", "what next=", "what comes next=",
    "going to=", "remaining=", "left to do=", "pending=", "upcoming=", "intend=", "intends=",
    "supposed to=", "task=", "tasks=", "next milestone=", "next on the list=",
};
constexpr std::string_view PLAN_RU_BOTH[] = {
    "план", "-планет", "-планер", "-планш", "-планк", "-плантац", "-планировщи", "запланир",
    "собирались=", "собираемся=", "намеча", "намети", "следующий шаг=", "следующим шагом=",
    "на очереди=", "на повестке=",
};
constexpr std::string_view PLAN_RU_TOLD[] = {
    "надо=", "нужно=",
};
constexpr std::string_view PLAN_RU_ASKED[] = {
    "хотели=", "что дальше=", "что осталось=", "что нам осталось=", "осталось сделать=",
    "что еще надо=", "что еще нужно=", "что предстоит=", "туду=", "задачи=", "задач=",
    "следующая задача=", "следующие задачи=", "дальнейшие шаги=", "в очереди=", "на потом=",
};
constexpr std::string_view PLACE_EN_BOTH[] = {
    "located", "relocat", "moved to=", "lives in=", "live in=", "sits in=", "stored", "kept in=",
    "resides", "renamed=", "copied to=", "transferred to=",
};
constexpr std::string_view PLACE_EN_ASKED[] = {
    "where=", "where's=", "wheres=", "which folder=", "which file=", "which dir", "which repo",
    "what folder=", "what file=", "in which subfolder=", "path to=", "path of=", "find the file=",
    "how to locate=", "location", "rename",
};
constexpr std::string_view PLACE_RU_BOTH[] = {
    "лежит=", "лежат=", "лежал", "находится=", "находятся=", "хранится=", "хранятся=", "располож",
    "перенес", "переех", "перемест", "перелож", "переименова", "поместили в=", "перекинули в=",
};
constexpr std::string_view PLACE_RU_ASKED[] = {
    "где=", "куда=", "откуда=", "хранит", "храним=", "хранят=", "перенос", "отыскать=",
    "в какой папк", "в какой подпапк", "в каком файл", "в каком каталог", "в каком месте=",
    "в какой директор", "какой путь=", "путь к=", "путь до=", "по какому пути=",
};
// This state has no entries for chat texts, so told() can never find "status". wanted() gives it
// no kind of its own and sets status_only when nothing else was asked.
constexpr std::string_view STATUS_EN_ASKED[] = {
    "what about=", "what's with=", "what is with=", "whats with=", "what's up with=",
    "whats up with=", "what's going on=", "what is going on=", "what happened=",
    "what's happening=", "what is happening=", "what did we do=", "what have we done=",
    "what was done=", "what's new=", "what is new=", "what do we know=", "what became of=",
    "how is=", "how's=", "hows=", "how are=", "how did it go=", "how far along=",
    "how things stand=", "where things stand=", "status", "state of=", "current state=",
    "any news=", "any progress=", "any update=", "any updates=", "update on=", "latest on=",
    "where are we=", "where do we stand=", "remind me=", "tell me about=", "catch me up=",
    "fill me in=", "bring me up to speed=", "what changed=", "what has changed=",
    "what's changed=", "what was changed=", "what did we change=", "what have we changed=",
    "what did we try=", "what have we tried=", "what was tried=", "what did we run=",
    "what went on=",
};
constexpr std::string_view STATUS_RU_ASKED[] = {
    "что там=", "что с=", "что со=", "что по=", "что у нас=", "что у тебя=", "что насчет=",
    "как там=", "как дела=", "как обсто", "как сейчас=", "как поживает=", "как продвигается=",
    "как продвигаются=", "что сейчас=", "что происходит=", "что произошло=", "что было с=",
    "что было со=", "что было по=", "что было у=", "что сделали=", "что сделано=",
    "что мы сделали=", "что делали=", "что мы делали=", "что известно=", "что знаем=",
    "что мы знаем=", "что нового=", "что в итоге=", "что в результате=", "чем закончил",
    "чем кончил", "на чем остановились=", "на чем мы остановились=", "статус", "состоян",
    "на каком этапе=", "напомни", "расскажи про=", "расскажи о=", "расскажи об=",
    "какие новости=", "есть новости=", "есть подвижки=", "есть прогресс=", "что слышно=",
    "что меняли=", "что мы меняли=", "что поменяли=", "что изменили=", "что изменилось=",
    "что менялось=", "что поменялось=", "какие изменения=", "что происходило=", "что пробовали=",
    "что мы пробовали=", "что запускали=", "что мы запускали=", "что стало с=", "что стало со=",
};
// Breakage: the literal groups; the rest of its lists is built from the word lists after them.
constexpr std::string_view BREAKAGE_EN_1[] = {
    "fail", "-fail-", "-failover", "-failsafe", "-failback", "broke", "-broker", "breaks",
    "breaking", "crash", "-crash-", "error", "bug", "outage", "incident", "regress", "corrupt",
    "segfault", "stopped work", "stops work", "stopped responding=", "went wrong=",
    "went offline=", "timed out=", "times out=", "hangs=", "hung=", "stuck=", "froze=",
    "unresponsive=", "connection refused=", "blew up=", "fell over=",
};
constexpr std::string_view BREAKAGE_EN_7[] = {
    "break=", "hang=", "keeps hanging=", "freez", "frozen=", "wrong with=", "what's wrong=",
    "what is wrong=", "whats wrong=", "goes wrong=", "going wrong=", "stop working=", "silent=",
    "down=", "issue", "-issuer", "problem", "glitch", "exception", "timeout", "panic", "flak",
    "dead=", "died=", "dies=", "unavailable=", "unreachable=", "nothing happen", "nothing work",
    "nothing show",
};
// Many of these phrases start with "не", itself a negation. They are looked up from that first
// word, so "не работает" is found even though "не" takes back a single state word after it.
constexpr std::string_view BREAKAGE_RU_1[] = {
    "слома", "полом", "ломает=", "ломается=", "ломают=", "ломаются=", "ломал", "авари",
    "-аварийн", "упал", "отказал=", "отказала=", "отказало=", "отказали=", "ошибк", "сбой",
    "сбои=", "сбоя=", "сбоев=", "сбоит=", "падает", "падают=", "падал", "глюч", "баг=", "баги=",
    "бага=", "багов=", "багом=", "фейл", "файлит", "сегфолт", "завис=", "зависла=", "зависло=",
    "зависли=", "зависает=", "зависают=", "вылетает=", "вылетают=", "вылетел", "отвалил",
    "отвалива", "посыпал", "краш=", "крашит", "крашнул", "косяк", "косяч", "неисправ",
    "не работает=", "не работают=", "не работал", "не заработал", "не запускается=",
    "не запускаются=", "не запустился=", "не запустилась=", "не запустилось=", "не запустились=",
    "не открывается=", "не открываются=", "не открылся=", "не открылась=", "не открылось=",
    "не отвечает=", "не отвечают=", "не отвечал", "не откликается=", "не откликаются=",
    "не грузится=", "не грузятся=", "не загружается=", "не загружаются=", "не загрузился=",
    "не загрузилась=", "не загрузилось=", "не срабатывает=", "не срабатывают=", "не сработал",
    "не стартует=", "не поднимается=", "не поднялся=", "не поднялась=", "не поднялось=",
    "перестал работа", "перестала работа", "перестало работа", "перестали работа",
};
// The " .. " in the last two entries lets up to BETWEEN words stand there, or none, as in "почему
// не". table() makes a regular expression of such an entry instead of a phrase.
constexpr std::string_view BREAKAGE_RU_4[] = {
    "отказ=", "отказа=", "отказы=", "отказов=", "отказом=", "отказывает=", "отказывают=",
    "отказывается=", "проблем", "молчит=", "молчат=", "молчал", "-молчалив", "перестал",
    "что не так=", "что случилось=", "что стряслось=", "криво=", "кривой=", "кривая=", "кривые=",
    "фигня=", "фигню=", "тормозит=", "тормозят=", "лагает=", "висит=", "лег=", "легла=", "легло=",
    "легли=", "почему .. не=", "отчего .. не=",
};
// The spellings without an apostrophe are needed because nothing puts a missing one back; a curly
// one is made straight by plain().
constexpr std::string_view NOT_LIST[] = {
    "not", "never", "cannot", "no longer", "doesn't", "don't", "didn't", "isn't", "aren't",
    "wasn't", "weren't", "won't", "wouldn't", "can't", "couldn't", "doesnt", "dont", "didnt",
    "isnt", "wont", "cant",
};
constexpr std::string_view CANNOT_LIST[] = {
    "cannot", "can't", "could not", "couldn't",
};
constexpr std::string_view JOB_LIST[] = {
    "start", "open", "load", "respond", "connect", "save", "send", "run", "boot", "build",
    "compile",
};
constexpr std::string_view FAILS_LIST[] = {
    "does not", "doesn't", "did not", "didn't", "will not", "won't", "would not", "wouldn't",
};
constexpr std::string_view ITSELF_LIST[] = {
    "start", "load", "respond", "connect", "boot", "compile",
};
constexpr std::string_view ISNT_LIST[] = {
    "not", "isn't", "wasn't", "aren't", "weren't",
};
constexpr std::string_view JOBBING_LIST[] = {
    "starting", "opening", "loading", "responding", "connecting", "booting",
};
constexpr std::string_view NO_LONGER_LIST[] = {
    "starts", "opens", "loads", "responds", "connects", "boots", "compiles", "builds", "runs",
};
constexpr std::string_view PERESTAL_LIST[] = {
    "перестал", "перестала", "перестало", "перестали",
};
constexpr std::string_view DELAT_LIST[] = {
    "отвеча", "откликат", "запуска", "открыва", "загружа", "грузит", "срабатыва", "подключа",
    "стартова", "обновля", "сохраня", "отправля",
};
// An entry keeps its own "=" when joined: "not run=" needs the whole word, while "not updat" takes
// "not updated" and "not updating".
constexpr std::string_view DOES_LIST[] = {
    "start", "open", "load", "run=", "runs=", "running=", "respond", "connect", "show", "updat",
    "sav", "send", "sent=", "build", "built=", "compil", "pass", "boot", "render", "display",
    "appear", "sync", "fire", "firing=", "trigger", "react", "answer", "match", "find", "found=",
    "see=", "sees=", "seeing=", "read", "writ", "wrote=", "pars", "import", "mount", "reach",
    "print", "return", "fetch", "receiv", "deliver", "submit", "refresh", "chang", "apply",
    "applied=", "applies=", "pick", "detect", "recogn", "play", "scroll", "click", "fit", "get=",
    "gets=", "getting=", "login", "install", "deploy", "restart", "stop", "finish", "complet",
    "exit", "close", "say=", "says=", "said=", "tell", "speak", "spoke", "exist", "persist",
    "stay", "keep", "kept=", "catch", "caught=", "handle", "accept", "validat", "authenticat",
    "resolv", "redirect", "upload", "download", "log=", "logs=", "logging=", "remember", "notice",
};
constexpr std::string_view DELAET_LIST[] = {
    "работа", "заработа", "запуска", "запусти", "откры", "отвеча", "ответи", "груз", "загруж",
    "загруз", "приход", "пришл", "пришел=", "показыва", "показа", "видно=", "вижу=", "видит=",
    "видим=", "видят=", "виден=", "видна=", "видны=", "получа", "получи", "проход", "прошл",
    "прошел=", "срабатыва", "сработа", "меняется=", "меняются=", "поменял", "изменил", "изменя",
    "обновл", "обнови", "сохран", "подключа", "подключи", "пуска", "идет=", "идут=", "пошл",
    "пошел=", "хочет=", "хотят=", "отправля", "отправи", "наход", "нашел=", "нашл", "найд",
    "выводит=", "выводят=", "вывел", "появля", "появи", "реагиру", "отобража", "отобрази",
    "применя", "примени", "подтягива", "подтяну", "дает=", "дают=", "дал=", "дала=", "выдает=",
    "выдают=", "выдал", "говорит=", "говорят=", "считает=", "считают=", "посчита", "совпада",
    "сходится=", "сходятся=", "сошл", "ловит=", "ловят=", "поймал", "узнает=", "узнают=", "узнал",
    "помнит=", "помнят=", "стартует=", "стартуют=", "стартан", "поднима", "подня", "собира",
    "собрал", "компилир", "ставится=", "ставятся=", "установ", "чита", "прочита", "пишет=",
    "пишут=", "записыва", "записал", "доход", "дошл", "дошел=", "синхрониз", "печата", "строит=",
    "строится=", "успева", "успел", "хвата", "держит=", "держат=", "созда", "закрыва", "закры",
    "заверша", "заверши", "переключа", "выполня", "выполни", "запомина", "запомни", "попада",
    "попал", "отдает=", "отдают=", "отдал", "принима", "принял", "пропуска", "пропусти",
    "подхват", "нажима", "крутит",
};
// clang-format on

// English breakage: phrases built from part lists, the outer list first.
List breakage_en() {
  // Entries for both sides come first, then the "!" ones for chat texts, then the "?" ones for
  // questions; table() tells the sides apart by that last character.
  List out;
  add(out, BREAKAGE_EN_1);
  for (std::string_view n : NOT_LIST) out.push_back(entry({n, " work"}));
  // 4 x 11 = 44 phrases for chat texts. The "=" asks for the exact verb, where many of the
  // question phrases further down take a stem.
  for (std::string_view c : CANNOT_LIST)
    for (std::string_view j : JOB_LIST) out.push_back(entry({c, " ", j, "="}, "!"));
  for (std::string_view f : FAILS_LIST)
    for (std::string_view i : ITSELF_LIST) out.push_back(entry({f, " ", i, "="}, "!"));
  for (std::string_view n : ISNT_LIST)
    for (std::string_view j : JOBBING_LIST) out.push_back(entry({n, " ", j, "="}, "!"));
  for (std::string_view v : NO_LONGER_LIST) out.push_back(entry({"no longer ", v, "="}, "!"));
  add(out, BREAKAGE_EN_7, "?");
  // All 21 negations are joined with the whole of DOES_LIST, so one more entry in either list adds
  // many phrases to the question table.
  for (std::string_view n : NOT_LIST)
    for (std::string_view d : DOES_LIST) out.push_back(entry({n, " ", d}, "?"));
  for (std::string_view n : NOT_LIST) out.push_back(entry({"why .. ", n, "="}, "?"));
  return out;
}

List breakage_ru() {
  List out;
  add(out, BREAKAGE_RU_1);
  for (std::string_view p : PERESTAL_LIST)
    for (std::string_view d : DELAT_LIST) out.push_back(entry({p, " ", d}, "!"));
  // 3 x 4 = 12 whole-word phrases for chat texts, such as "не открывался" and "не грузилась".
  for (std::string_view verb : {"открывал", "загружал", "грузил"})  // the twelve of _NE_SMOG
    for (std::string_view ending : {"ся", "ась", "ось", "ись"}) out.push_back(entry({"не ", verb, ending, "="}, "!"));
  add(out, BREAKAGE_RU_4, "?");
  for (std::string_view d : DELAET_LIST) out.push_back(entry({"не ", d}, "?"));
  return out;
}

// One language's list: both sides, then told only, then asked only.
List sides(Entries both, Entries told_only, Entries asked_only) {
  List out;
  out.reserve(both.size() + told_only.size() + asked_only.size());
  add(out, both);
  add(out, told_only, "!");
  add(out, asked_only, "?");
  return out;
}

// The lists are moved into place: an initializer list would copy every entry once more.
Words make_words() {
  const Entries none;
  Words words;
  // Takes the lists by value and moves them on, so a list made in the call is not copied.
  // emplace() would keep the first list if a language came twice; each state is put once below.
  const auto put = [&](const std::string& state, List en, List ru) {
    auto& languages = words[state];
    languages.emplace("en", std::move(en));
    languages.emplace("ru", std::move(ru));
  };
  put("deploy", sides(DEPLOY_EN_BOTH, none, DEPLOY_EN_ASKED), sides(DEPLOY_RU_BOTH, none, DEPLOY_RU_ASKED));
  put("breakage", breakage_en(), breakage_ru());
  put("fix", sides(FIX_EN_BOTH, none, FIX_EN_ASKED), sides(FIX_RU_BOTH, none, FIX_RU_ASKED));
  put("rollback", sides(ROLLBACK_EN_BOTH, none, ROLLBACK_EN_ASKED), sides(ROLLBACK_RU_BOTH, none, ROLLBACK_RU_ASKED));
  put("decision", sides(DECISION_EN_BOTH, none, DECISION_EN_ASKED), sides(DECISION_RU_BOTH, none, DECISION_RU_ASKED));
  put("cancellation", sides(CANCELLATION_EN_BOTH, none, CANCELLATION_EN_ASKED),
      sides(CANCELLATION_RU_BOTH, none, CANCELLATION_RU_ASKED));
  put("check", sides(CHECK_EN_BOTH, none, CHECK_EN_ASKED), sides(CHECK_RU_BOTH, none, CHECK_RU_ASKED));
  put("removal", sides(REMOVAL_EN_BOTH, none, REMOVAL_EN_ASKED), sides(REMOVAL_RU_BOTH, none, REMOVAL_RU_ASKED));
  put("setup", sides(SETUP_EN_BOTH, none, SETUP_EN_ASKED), sides(SETUP_RU_BOTH, none, SETUP_RU_ASKED));
  put("plan", sides(PLAN_EN_BOTH, PLAN_EN_TOLD, PLAN_EN_ASKED), sides(PLAN_RU_BOTH, PLAN_RU_TOLD, PLAN_RU_ASKED));
  put("place", sides(PLACE_EN_BOTH, none, PLACE_EN_ASKED), sides(PLACE_RU_BOTH, none, PLACE_RU_ASKED));
  put("status", sides(none, none, STATUS_EN_ASKED), sides(none, none, STATUS_RU_ASKED));
  return words;
}

// ---- small text helpers ----

bool contains(std::u32string_view set, char32_t c) { return set.find(c) != set.npos; }

// Python's str.strip/rstrip with a set of code points given as a u32 string.
std::string_view strip_set(std::string_view text, std::u32string_view set, bool is_left) {
  // Cuts both ends when is_left is true and just the right end otherwise. The text is walked by
  // whole characters, since a cut by bytes could leave half of a curly quote. The result is a view
  // and must not outlive text.
  std::size_t begin = 0, end = text.size();
  if (is_left) {
    while (begin < end) {
      const auto cp = base::text::code_point_at(text, begin);
      if (!contains(set, cp.value)) break;
      begin += cp.size_bytes;
    }
  }
  while (end > begin) {
    const auto cp = base::text::code_point_before(text, end);
    if (!contains(set, cp.value)) break;
    end -= cp.size_bytes;
  }
  return text.substr(begin, end - begin);
}

// The brackets and quotes of EDGE: EDGE with the STOP characters at its two ends taken off.
constexpr std::u32string_view QUOTES = EDGE.substr(6, EDGE.size() - 7);

bool has_digit(std::string_view word) {
  for (std::size_t i = 0; i < word.size();) {
    const auto cp = base::text::code_point_at(word, i);
    if (base::text::is_digit(cp.value)) return true;
    i += cp.size_bytes;
  }
  return false;
}

// _CODE, "\w[(\[=]": a word character right before "(", "[" or "=". Scanned by hand rather
// than with the regex engine, which refuses subjects that are not valid UTF-8 (WTF-8 words).
bool looks_like_code(std::string_view word) {
  // False at the start, so an opening bracket before a word is prose: "(fix" is not code, "fix(x"
  // is.
  bool is_after_word = false;
  for (std::size_t i = 0; i < word.size();) {
    const auto cp = base::text::code_point_at(word, i);
    // Tested before is_after_word is updated, because the flag must speak of the character before
    // this one.
    if (is_after_word && (cp.value == '(' || cp.value == '[' || cp.value == '=')) return true;
    is_after_word = base::text::is_word(cp.value);
    i += cp.size_bytes;
  }
  return false;
}

// _NAME, "[._/\\]": a name or a path.
bool looks_like_name(std::string_view bare) { return bare.find_first_of("._/\\") != bare.npos; }

// Goes on behind each hit, so text it has put in is not searched again. from must not be empty:
// the position would not move and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != text.npos; at = hit + from.size()) {
    out.append(text.substr(at, hit - at));
    out.append(to);
  }
  out.append(text.substr(at));
  return out;
}

// Python's re.escape: a backslash before each character that is special in a pattern.
std::string escape(std::string_view text) {
  // The special characters are all ASCII, so going byte by byte leaves the bytes of Cyrillic
  // letters alone. A blank gets a backslash too.
  static constexpr std::string_view SPECIAL = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  for (char c : text) {
    if (SPECIAL.find(c) != SPECIAL.npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The set is sorted by name, so the result is put together by walking STATES; a name that is not
// listed there would be dropped.
std::vector<std::string> in_state_order(const std::set<std::string, std::less<>>& found) {
  std::vector<std::string> out;
  for (const auto& s : STATES)
    if (found.count(s)) out.push_back(s);
  return out;
}

// _MARKED, "`[^`\n]*`", each span replaced by " ` " so it stays one word that names nothing.
std::string mask_code_spans(std::string_view text) {
  std::string out;
  std::size_t i = 0, copied = 0;
  // copied marks where the text not yet written out begins. In "see `fix` now" the span runs from
  // 4 to 8; the output gets "see " and the replacement, and both positions go on at 9, so "fix" is
  // not read as a state.
  while ((i = text.find('`', i)) != text.npos) {
    const std::size_t close = text.find_first_of("`\n", i + 1);
    if (close != text.npos && text[close] == '`') {
      out.append(text.substr(copied, i - copied));
      out.append(" ` ");
      copied = i = close + 1;
    } else {
      // A backtick without a partner on its line stays in the text, so a stray one cannot swallow
      // the lines after it.
      ++i;
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

// This order is the order of the states in a table and in each result of read(). table() walks
// this list and not the map, so a state added to make_words() has no effect until it is listed
// here too.
const std::vector<std::string> STATES = {"deploy", "breakage", "fix",   "rollback", "decision", "cancellation",
                                         "check",  "removal",  "setup", "plan",     "place",    "status"};
const std::vector<std::string> WEAK = {"check", "plan", "setup", "place"};
const std::map<std::string, std::map<std::string, std::string>> LABELS = {
    {"deploy", {{"en", "deploy"}, {"ru", "деплой"}}},
    {"breakage", {{"en", "breakage"}, {"ru", "поломка"}}},
    {"fix", {{"en", "fix"}, {"ru", "ремонт"}}},
    {"rollback", {{"en", "rollback"}, {"ru", "откат"}}},
    {"decision", {{"en", "decision"}, {"ru", "решение"}}},
    {"cancellation", {{"en", "cancellation"}, {"ru", "отмена"}}},
    {"check", {{"en", "check"}, {"ru", "проверка"}}},
    {"removal", {{"en", "removal"}, {"ru", "удаление"}}},
    {"setup", {{"en", "setup"}, {"ru", "настройка"}}},
    {"plan", {{"en", "plan"}, {"ru", "план"}}},
    {"place", {{"en", "location"}, {"ru", "расположение"}}},
    {"status", {{"en", "the latest"}, {"ru", "свежее"}}},
};
const std::map<std::string, std::vector<std::string>> WAS = {{"place", {"place", "место"}}};
// A question about one of these two asks for both kinds, the asked one first: wanted() makes fix,
// breakage of "fix". States without an entry stand for themselves.
const std::map<std::string, std::vector<std::string>> LOOKS = {
    {"breakage", {"breakage", "fix"}},
    {"fix", {"fix", "breakage"}},
};

// The contractions are built with the straight apostrophe, so a word with a curly one matches only
// after plain() has replaced it.
const WordSet NEGATION = [] {
  WordSet out = {"не",   "ни",  "без", "нет",   "нельзя",  "никаких", "никакой", "никакого",
                 "ноль", "not", "no",  "never", "without", "cannot",  "zero",    "0"};
  for (std::string_view stem : {"didn", "doesn", "don", "isn", "aren", "wasn", "weren", "hasn", "haven", "won",
                                "wouldn", "can", "couldn", "shouldn"})
    out.insert(std::string(stem) + "'t");
  return out;
}();
// Words _taken_back() may pass over on its way to a negation; a word left out of here ends its
// search. Entries are in lower case and have "е" for "ё", as the tokens must.
const WordSet BRIDGE = {
    "a",      "able",     "actually", "an",      "any",     "be",         "been",     "being",  "detect", "detected",
    "even",   "ever",     "find",     "further", "known",   "more",       "need",     "needed", "new",    "once",
    "really", "reported", "see",      "seen",    "single",  "to",         "was",      "were",   "yet",    "будем",
    "будет",  "буду",     "будут",    "бы",      "был",     "была",       "были",     "было",   "вышло",  "единого",
    "единой", "еще",      "одного",   "одной",   "пока",    "получилось", "пришлось", "смог",   "смогла", "смогли",
    "стал",   "стала",    "стали",    "удается", "удалось",
};
// asked() blanks a word of the first list followed by one of the second, such as "где то"
// (somewhere), where the first word asks for nothing.
const Vague _VAGUE = {
    {"где", "зачем", "как", "какая", "какие", "какое", "какой", "когда", "кто", "куда", "откуда", "почему", "чего",
     "чем", "что"},
    {"то", "нибудь", "либо"},
};

// constinit keeps make_words() out of the program's dynamic initialization: the holder is ready
// from the start and the strings are built later. The lists make_words() reads are constexpr, so
// they are ready at any time.
constinit const base::Lazy<Words> WORDS(make_words);

namespace {

// parse() as a view into `entry`, which the table keeps only where it needs a copy.
struct ParsedView {
  // A view into the entry, which has to outlive it. The marks at the end are gone, but a leading
  // "-" and an inner " .. " are still there for table() to read.
  std::string_view text;
  bool whole;
  Side only;
};

ParsedView parse_view(std::string_view entry) {
  Side only = Side::both;
  // The marks come off from the end: "ship=?" gives asked, then whole, then the text "ship".
  if (!entry.empty() && (entry.back() == '?' || entry.back() == '!')) {
    only = entry.back() == '?' ? Side::asked : Side::told;
    entry.remove_suffix(1);
  }
  const bool whole = !entry.empty() && entry.back() == '=';
  while (!entry.empty() && entry.back() == '=') entry.remove_suffix(1);
  return {entry, whole, only};
}

// Whether `c` may be (the first byte of) white space: ASCII white space, or C2, E1, E2 or E3,
// with which every other white space code point begins.
bool may_be_space(char c) {
  // char may be signed, and a byte such as C2 would then be negative and miss the comparisons.
  // Russian letters in UTF-8 use D0 or D1 and bytes from 80 to BF, so Russian entries are cut by
  // hand as well.
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x09 && b <= 0x0D) || (b >= 0x1C && b <= 0x20) || b == 0xC2 || (b >= 0xE1 && b <= 0xE3);
}

// The words of an entry as split_whitespace() gives them, into `parts`, which is reused: the
// vocabulary has thousands of entries, and a new list for each cost more than the rest of
// reading it. Entries are written with plain blanks, so a text that holds no other byte of
// white space is cut at its blanks by hand.
void words_of(std::string_view text, std::vector<std::string_view>& parts) {
  // clear() leaves the capacity in place for the next entry. The parts are views into text and
  // must be used before it goes.
  parts.clear();
  if (std::any_of(text.begin(), text.end(), [](char c) { return c != ' ' && may_be_space(c); })) {
    parts = base::text::split_whitespace(text);
    return;
  }
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == ' ') {
      ++at;
      continue;
    }
    // find() gives npos for the last word, which min() turns into the end of the text: "went live"
    // is cut into 0 to 4 and 5 to 9.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    parts.push_back(text.substr(at, end - at));
    at = end;
  }
}

}  // namespace

Parsed parse(std::string_view entry) {
  const ParsedView parsed = parse_view(entry);
  return {std::string(parsed.text), parsed.whole, parsed.only};
}

// Sorts the entries of one side into the forms read() looks up: single words by equality or stem,
// phrases under their first word, patterns for entries with " .. ", and prefixes that rule stems
// out. All languages go into one table, so a mixed text needs one pass.
Table table(const Words& words, Side side) {
  Table book;
  std::vector<std::string_view> parts;
  for (const auto& state : STATES) {
    const auto languages = words.find(state);
    if (languages == words.end()) continue;
    bool is_listed = false;                                      // in book.states: each state comes once in STATES
    for (const auto& [language, entries] : languages->second) {  // std::map: code point order
      for (const auto& entry : entries) {
        const auto [text, whole, only] = parse_view(entry);
        // An entry without a marker goes into both tables, "need=!" into the told one alone.
        if (only != Side::both && only != side) continue;
        if (!text.empty() && text[0] == '-') {
          // A "-" entry loses its state here and bars stems of all states in this table. A hyphen
          // at the end is kept, so "-fail-" stores "fail-", which bars "fail-fast" but not
          // "failed".
          book.minus.emplace_back(text.substr(1));
          continue;
        }
        // Comes after the "-" entries are dealt with, so a state that has nothing else on this
        // side is not listed.
        if (!is_listed) {
          book.states.push_back(state);
          is_listed = true;
        }
        if (const auto cut = text.find(" .. "); cut != text.npos) {
          // For "why .. not=" the pattern is (?<!\S)why(?: \S+){0,N} not(?!\S), with BETWEEN as N.
          // The look-behind keeps "why" from matching inside a longer word; the look-ahead, added
          // for whole entries, does the same at the end. Words must be one blank apart, which
          // read() sees to.
          const std::string pattern = "(?<!\\S)" + escape(text.substr(0, cut)) + "(?: \\S+){0," +
                                      std::to_string(BETWEEN) + "} " + escape(text.substr(cut + 4)) +
                                      (whole ? "(?!\\S)" : "");
          // The two plain texts are stored beside the pattern, so that read() can rule a line out
          // with a simple search. The 4 is the length of " .. ".
          book.parted.slot(state).push_back({std::string(text.substr(0, cut)), std::string(text.substr(cut + 4)),
                                             base::regex::Regex(base::regex::ON_FIRST_USE, pattern)});
          continue;
        }
        words_of(text, parts);
        if (parts.size() == 1) {
          (whole ? book.wholes : book.stems).slot(std::string(parts[0])).push_back(state);
        } else if (parts.size() > 1) {
          // For "went into production=" the key is "went", the middle is "into", and the last word
          // is "production", matched exactly. Two words, as in "went live=", leave the middle
          // empty.
          Phrase phrase{{parts.begin() + 1, parts.end() - 1}, std::string(parts.back()), whole, state};
          book.phrases.slot(std::string(parts[0])).push_back(std::move(phrase));
        }
      }
    }
  }
  // The set gives the distinct stem lengths in ascending order, which read() needs to stop at the
  // first one longer than the word. Lengths are in code points: "депло" counts 5, not its 10
  // bytes.
  std::set<std::size_t> sizes;
  for (const auto& [stem, unused] : book.stems.items()) sizes.insert(base::text::length(stem));
  book.sizes.assign(sizes.begin(), sizes.end());
  return book;
}

// table() reads STATES, which is filled while the program starts, so the first use must come after
// that.
constinit const base::Lazy<Table> TOLD([] { return table(*WORDS, Side::told); });
constinit const base::Lazy<Table> ASKED([] { return table(*WORDS, Side::asked); });
// How many words before a word can bear on its reading: the distance from a phrase's first word to
// its last, or the furthest _taken_back() looks. "returned to the previous version=" has three
// middle words, so a distance of 4. Entries with " .. " need no share in this, since they are all
// asked only and TOLD has none.
constinit const base::Lazy<std::size_t> LEAD([] {
  std::size_t longest = 0;
  for (const auto& [first, list] : TOLD->phrases.items())
    for (const auto& phrase : list) longest = std::max(longest, phrase.middle.size() + 1);
  return std::max(longest, REACH + 1);
});

// Gives one token for each word, an empty one for a word that must not count. Places have to stay
// the same, because told() finds its stops by the index of the original words. Nothing is
// lower-cased here; words must come that way to match the vocabulary.
std::vector<std::string> plain(const std::vector<std::string_view>& words, const std::vector<std::string>& names) {
  std::vector<std::string> tokens;
  tokens.reserve(words.size());
  for (std::string_view given : words) {
    const std::string word = replace_all(given, "\u2019", "'");
    std::string_view bare = strip_set(word, EDGE, true);
    // A name is looked for anywhere in the word; an empty name would be found in each word and
    // blank them all.
    const bool is_named =
        std::any_of(names.begin(), names.end(), [&](const std::string& name) { return word.find(name) != word.npos; });
    // The exception lets a lone "0" through to NEGATION, so that in "0 errors" it takes "errors"
    // back. Words such as "v2" and "run(x)" become empty tokens.
    if (is_named || (bare != "0" && has_digit(word)) || looks_like_code(word)) {
      tokens.emplace_back();
      continue;
    }
    // A negation that ends in a stop belongs to what came before, like a "no" that answers a
    // question, and must not take back the words after it. An empty token ends the walk of
    // _taken_back().
    if (NEGATION.count(bare) && _stopped(word)) bare = {};
    // A dot or slash left after stripping marks a name: "config.yml" becomes empty, or it would
    // count as the stem "config" in a question.
    tokens.push_back(looks_like_name(bare) ? std::string() : replace_all(bare, "ё", "е"));
  }
  return tokens;
}

bool _stopped(std::string_view word) {
  // Closing quotes and brackets are passed over, so that a stop right inside them is seen. A word
  // of nothing but such marks counts as a stop, and so does an empty one.
  const std::string_view rest = strip_set(word, QUOTES, false);
  if (rest.empty()) return true;
  return contains(STOP, base::text::code_point_before(rest, rest.size()).value);
}

bool _taken_back(const std::vector<std::string>& tokens, std::size_t j, const std::set<std::size_t>& stops) {
  // Walks back from the word before j until something decides. In "not yet deployed" with j = 2,
  // "yet" is in BRIDGE and lets the walk go on, REACH permitting, to "not", which gives true; "not
  // the deployed" ends at "the" with false. back <= j keeps k from going below 0.
  for (std::size_t back = 1; back <= REACH + 1 && back <= j; ++back) {
    const std::size_t k = j - back;
    // Tested first: a stop on an earlier word separates it from word j, whatever that word is.
    if (stops.count(k)) return false;
    if (k >= tokens.size()) return false;
    if (NEGATION.count(tokens[k])) return true;
    // An empty token is not in BRIDGE, so a name or a piece of code in between also ends the walk.
    if (!BRIDGE.count(tokens[k])) return false;
  }
  return false;
}

// Looks each token up as whole word, stem and start of a phrase, then tries the " .. " patterns on
// the joined line. Tokens before spare are context: they can negate or begin a phrase, but do not
// count as single words.
std::vector<std::string> read(const std::vector<std::string>& tokens, const Table& book, Negation negated,
                              std::size_t spare, const std::set<std::size_t>& stops) {
  std::set<std::string, std::less<>> found;
  const auto add = [&](const std::vector<std::string>* states) {
    if (states) found.insert(states->begin(), states->end());
  };
  for (std::size_t j = 0; j < tokens.size(); ++j) {
    const std::string& word = tokens[j];
    if (word.empty()) continue;
    const bool is_barred = negated == Negation::on && _taken_back(tokens, j, stops);
    if (!is_barred && j >= spare) {
      add(book.wholes.find(word));
      const bool is_minus =
          std::any_of(book.minus.begin(), book.minus.end(), [&](const std::string& m) { return word.starts_with(m); });
      if (!is_minus) {
        const std::size_t length = base::text::length(word);
        // Instead of trying all stems, this looks up the word's own prefixes of the known lengths:
        // "deployed" with size 6 gives "deploy".
        for (const std::size_t size : book.sizes) {
          if (size > length) break;
          add(book.stems.find(std::string(base::text::first_code_points(word, size))));
        }
      }
    }
    // A word that is taken back cannot begin a phrase, so "not rolled back" gives no rollback. A
    // negation word still can, since phrases such as "not work" begin with one.
    if (is_barred && !NEGATION.count(word)) continue;
    const auto* phrases = book.phrases.find(word);
    if (!phrases) continue;
    for (const auto& phrase : *phrases) {
      const std::size_t end = j + phrase.middle.size() + 1;
      // The last word decides whether a phrase counts, so one that starts before spare may still
      // end behind it. The size check also keeps the comparison of the middle words within tokens.
      if (end < spare || end >= tokens.size()) continue;
      if (!std::equal(phrase.middle.begin(), phrase.middle.end(), tokens.begin() + j + 1)) continue;
      const std::string& last = tokens[end];
      if (phrase.whole ? last == phrase.last : last.starts_with(phrase.last)) found.insert(phrase.state);
    }
  }
  // The patterns run over the whole line and take no account of spare or negated.
  if (!book.parted.empty()) {
    std::string line;
    // An empty token becomes a middle dot, so that it still fills a place between the two parts;
    // without it two blanks in a row would break the pattern.
    for (std::size_t j = 0; j < tokens.size(); ++j) {
      if (j) line += ' ';
      line += tokens[j].empty() ? std::string("\u00B7") : tokens[j];
    }
    // The engine takes valid UTF-8 only; a stray byte or lone surrogate of a token becomes
    // U+FFFD, which is neither a blank nor part of any vocabulary word, so no match changes.
    if (!base::text::is_valid_utf8(line)) line = base::text::replace_lone_surrogates(line);
    std::optional<base::regex::Subject> subject;  // made for the first pattern that may match
    for (const auto& [state, patterns] : book.parted.items()) {
      if (found.count(state)) continue;
      for (const auto& parted : patterns) {
        // A pattern can match only where both fixed parts stand in the line, so this search spares
        // other lines the regular expression.
        if (line.find(parted.first) == line.npos || line.find(parted.last) == line.npos) continue;
        if (!subject) subject.emplace(line);
        if (parted.pattern.search(*subject)) {
          found.insert(state);
          break;
        }
      }
    }
  }
  return in_state_order(found);
}

std::vector<std::string> told(const std::vector<std::string_view>& words, const std::vector<std::string>& names,
                              std::size_t spare) {
  // Stops are taken from the original words, as plain() strips the marks that show them.
  std::set<std::size_t> stops;
  for (std::size_t j = 0; j < words.size(); ++j)
    if (_stopped(words[j])) stops.insert(j);
  return read(plain(words, names), *TOLD, Negation::on, spare, stops);
}

std::vector<std::string> asked(std::string_view text) {
  // The cut comes first, so that a long text is not lower-cased in full. Code spans are masked
  // before the split, since a span with blanks would fall apart into words.
  const std::string masked = mask_code_spans(base::text::lower(_start(text)));
  std::vector<std::string> tokens = plain(base::text::split_whitespace(masked));
  // Written as j + 1 because size() - 1 would wrap around for an empty list. "где то сломалось"
  // loses "где" and "то", so the question names a breakage and not a place.
  for (std::size_t j = 0; j + 1 < tokens.size(); ++j) {
    if (_VAGUE.words.count(tokens[j]) && _VAGUE.particles.count(tokens[j + 1])) {
      tokens[j].clear();
      tokens[j + 1].clear();
    }
  }
  return read(tokens, *ASKED);
}

std::vector<std::string> asked(const base::json::Value& text) {
  // Any other JSON type, null included, asks for nothing.
  if (!text.is_string()) return {};
  return asked(std::string_view(text.as_string()));
}

std::string_view _start(std::string_view text, std::size_t limit) {
  using base::text::code_point_at;
  if (base::text::length(text) <= limit) return text;
  // limit counts code points, so it is turned into a byte offset before the text is cut.
  const std::size_t cut = base::text::byte_offset(text, limit);
  const std::string_view head = text.substr(0, cut);
  const std::size_t line_start = head.rfind('\n') == head.npos ? 0 : head.rfind('\n') + 1;
  // Code spans do not cross lines, so backticks are counted from the start of the line the cut is
  // in. An odd count means that the cut falls behind an opening one.
  const std::size_t graves = std::count(head.begin() + line_start, head.end(), '`');
  if (graves % 2 == 1) {
    const std::size_t line_end = text.find('\n', cut);
    const std::string_view rest = text.substr(cut, line_end == text.npos ? text.npos : line_end - cut);
    // A partner later on the line proves a span, and the text is cut before its opening backtick,
    // which the odd count guarantees to be there. Without a partner the cut is judged by words.
    if (rest.find('`') != rest.npos) return head.substr(0, head.rfind('`'));
  }
  std::size_t at = cut;
  while (at < text.size() && contains(CLOSES, code_point_at(text, at).value)) at += code_point_at(text, at).size_bytes;
  if (at == text.size()) return head;
  const char32_t next = code_point_at(text, at).value;
  // The word ends at the cut, so head can stay whole.
  if (base::text::is_space(next) || contains(PARTS, next)) return head;
  // The cut splits a word, so go back to the last white space and keep it. With a limit of 8,
  // "went wrong" has the head "went wro" and gives "went ".
  for (std::size_t end = head.size(); end > 0;) {
    const auto cp = base::text::code_point_before(head, end);
    if (base::text::is_space(cp.value)) return head.substr(0, end);
    end -= cp.size_bytes;
  }
  // One unbroken word longer than the limit gives nothing, as half of it could look like another
  // word.
  return {};
}

Wanted wanted(const std::vector<std::string>& states) {
  Wanted out{{}, false};
  bool has_status = false;
  for (const auto& state : states) {
    if (state == "status") has_status = true;
    const auto looks = LOOKS.find(state);
    const std::vector<std::string> kinds = looks == LOOKS.end() ? std::vector<std::string>{state} : looks->second;
    for (const auto& kind : kinds) {
      if (kind == "status") continue;
      // The first place of a kind is kept: "breakage" and "fix" together give breakage, fix,
      // although each brings the other along.
      if (std::find(out.kinds.begin(), out.kinds.end(), kind) != out.kinds.end()) continue;
      out.kinds.push_back(kind);
    }
  }
  // "status" with "deploy" gives the kind deploy and false; "status" alone gives no kinds and
  // true; an empty list gives no kinds and false.
  out.status_only = has_status && out.kinds.empty();
  return out;
}

}  // namespace core::hint::states
