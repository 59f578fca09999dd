// account/connection/pro_texts.cpp
#include "account/connection/pro_texts.hpp"

#include <iterator>

namespace account::connection::pro {

// clang-format off
const base::Said TEXTS[] = {
    {"device_keys_unreadable",
     "Talvonix cannot read this computer's local keys. Check access to the device.keys file or restore it from your backup, then repeat the command. Do not delete the file: it holds the keys to your maps.",
     "Talvonix не может прочитать местные ключи этого компьютера. Проверьте доступ к файлу device.keys или восстановите его из своей резервной копии, затем повторите команду. Не удаляйте файл: в нём ключи от ваших карт."},
    {"unsafe-server",
     "Zez requires HTTPS and the plain address of the site, with no ?... or #... after it; HTTP is allowed only for localhost or a loopback IP address. Check the address: --server or TALVONIX_PRO_SERVER.",
     "Для Zez нужен HTTPS и чистый адрес сайта, без ?… или #… после него; HTTP разрешён только для localhost или loopback-адреса. Проверьте адрес: --server или TALVONIX_PRO_SERVER."},
    {"no-server",
     "The server of Zez is not set yet: talvonix connect --server URL (or TALVONIX_PRO_SERVER).",
     "Сервер Zez ещё не назначен: talvonix connect --server АДРЕС (или TALVONIX_PRO_SERVER)."},
    {"code_expired",
     "The install code has expired (it works for a day): signing in in the browser instead.",
     "Код установки истёк (он действует сутки): вход через браузер."},
    {"code_used",
     "The install code was already used: signing in in the browser instead.",
     "Код установки уже использован: вход через браузер."},
    {"code_replaced",
     "A newer install code was issued and this one no longer works: signing in in the browser instead.",
     "Выдан новый код установки, этот больше не действует: вход через браузер."},
    {"code_transfer_required",
     "Another computer is already connected to this account: the browser asks whether to move Zez here.",
     "К учётной записи уже подключён другой компьютер: браузер спросит, перенести ли Zez сюда."},
    {"code_refused",
     "The install code did not work: signing in in the browser instead.",
     "Код установки не сработал: вход через браузер."},
    {"code_account-key-required",
     "To finish connecting this computer, sign in with your password in the browser.",
     "Чтобы завершить подключение этого компьютера, войдите с паролем в браузере."},
    {"connected",
     "Zez is connected to this computer. The maps of a project go to the cloud from its folder: talvonix cloud connect --new; another device joins that project: talvonix cloud connect --to ID.",
     "Zez подключён к этому компьютеру. Карты проекта уходят в облако из его папки: talvonix cloud connect --new; другое устройство присоединяется к этому проекту: talvonix cloud connect --to ID."},
    {"device_confirmation_required",
     "Another computer is the writer of this account: run talvonix connect and confirm the move in the browser.",
     "Пишущий компьютер аккаунта — другой: запустите talvonix connect и подтвердите перенос в браузере."},
    {"login_required",
     "This computer is not connected: run talvonix connect.",
     "Этот компьютер не подключён: запустите talvonix connect."},
    {"offline",
     "No connection to the server: the last checked state is shown.",
     "Нет связи с сервером: показано последнее проверенное состояние."},
    {"device_revoked",
     "This computer was disconnected from Talvonix Zez: talvonix connect connects it again",
     "Этот компьютер отключён от Talvonix Zez: talvonix connect подключит его снова"},
    {"server_error",
     "The server of Zez answered with an error: try again later. The last checked state is only history.",
     "Сервер Zez ответил ошибкой: попробуйте позже. Последнее проверенное состояние — только история."},
    {"server_answer_broken",
     "The server of Zez sent an answer this program cannot read (a proxy may be in the way): try again later.",
     "Сервер Zez прислал ответ, который программа не может прочитать (возможно, мешает прокси): попробуйте позже."},
    {"transfer-changed",
     "While the move was confirmed, the writer computer of the account changed: run talvonix connect again.",
     "Пока подтверждали перенос, пишущий компьютер аккаунта сменился: запустите talvonix connect ещё раз."},
    {"browser_opening",
     "Opening the maps in the browser of this computer: the browser gets the keys of your projects by itself.",
     "Открываю карты в браузере этого компьютера: ключи ваших проектов браузер получит сам."},
    {"browser_wait",
     "Waiting for the browser to open the maps: usually under a minute, two at most.",
     "Жду, пока браузер откроет карты: обычно меньше минуты, не дольше двух."},
    {"browser_bound",
     "The browser of this computer is linked: it gets the keys of your projects, now and of new ones.",
     "Браузер этого компьютера привязан: он получает ключи ваших проектов — нынешних и новых."},
    {"browser_waiting",
     "The browser has not answered yet: if it is open on the maps, it gets the keys with the next exchange of this computer. If the maps did not open, run talvonix pro browser again.",
     "Браузер ещё не ответил: если карты в нём открыты, ключи придут со следующим обменом этого компьютера. Если карты не открылись, запустите talvonix pro browser ещё раз."},
    {"browser_not_opened",
     "The browser did not open: open the maps with talvonix pro browser.",
     "Браузер не открылся: откройте карты командой talvonix pro browser."},
    {"code_has-computer",
     "The install code connects only the first computer of an account: signing in in the browser instead.",
     "Код установки подключает только первый компьютер учётной записи: вход через браузер."},
    {"letter_sent",
     "A letter was sent to your email: press “Replace computer” in it. The previous computer will be disconnected.",
     "Письмо отправлено на вашу почту: нажмите в нём «Заменить компьютер». Прежний компьютер отключится."},
    {"letter_sent_named",
     "A letter was sent to your email: press “Replace computer” in it. The previous computer “%s” will be disconnected.",
     "Письмо отправлено на вашу почту: нажмите в нём «Заменить компьютер». Прежний компьютер «%s» отключится."},
    {"letter_wait_over",
     "The button in the letter is not pressed yet: press “Replace computer” and run talvonix connect again.",
     "Кнопку в письме ещё не нажали: нажмите «Заменить компьютер» и выполните talvonix connect ещё раз."},
    {"letter_stale",
     "The letter is out of date: the password was changed, another computer was connected or a day has passed. Run talvonix connect again.",
     "Письмо устарело: сменили пароль, подключили другой компьютер или прошли сутки. Выполните talvonix connect ещё раз."},
    {"letter_stale_sign_in",
     "The letter is out of date: the password was changed, another computer was connected or a day has passed. Signing in again.",
     "Письмо устарело: сменили пароль, подключили другой компьютер или прошли сутки. Вхожу заново."},
    {"too-many-letters",
     "Too many «Sign-in on a new computer» letters were sent this hour: wait an hour, then run talvonix connect again.",
     "За этот час ушло слишком много писем «Вход на новом компьютере»: подождите час и выполните talvonix connect снова."},
    {"key_taken",
     "The key to the maps of the account is received.",
     "Ключ от карт получен."},
    {"replaced_key_taken",
     "The computer is replaced, the key to the maps is received.",
     "Компьютер заменён, ключ от карт получен."},
    {"replaced",
     "Talvonix moved to “%s”: this computer is disconnected. To come back: talvonix connect (a letter will be needed).",
     "Talvonix перенесён на «%s»: этот компьютер отключён. Вернуться — talvonix connect (понадобится письмо)."},
    {"account_key_missing",
     "This computer has no key of the current version to the maps of the account: sign in with the password again - talvonix connect --account-key.",
     "На этом компьютере нет нынешнего ключа от карт учётной записи: войдите паролем ещё раз — talvonix connect --account-key."},
    {"account_key_missing_label",
     "this computer has no current key of the account",
     "на этом компьютере нет нынешнего ключа учётной записи"},
};
// clang-format on
const std::size_t TEXT_COUNT = std::size(TEXTS);

namespace {

// These rows stay out of TEXTS and have no linkage outside this source, so line_text is the only
// way to them and a walk over TEXTS with TEXT_COUNT never meets them. A row is key, English,
// Russian. Both languages must carry the same placeholders in the same order, since one argument
// list fills either: for "device-code" that is address, code, minutes, so 15 minutes reads "valid
// for 15 min" or "действует 15 мин". A translation that put the code before the address would swap
// the two. Adjacent literals join with nothing between them, so the blank before a closing quote
// is part of the sentence.
constexpr base::Said LINES[] = {
    {"update-with",
     "This version of Talvonix is out of date: the server works only with a newer one. Update it "
     "with this command - the sign-in and the maps stay: %s",
     "Эта версия Talvonix устарела: сервер работает только с более новой. Обновите её этой "
     "командой — вход и карты сохранятся: %s"},
    {"update-without",
     "This version of Talvonix is out of date: the server works only with a newer one. Install "
     "the new version the way this one was installed - the sign-in and the maps stay.",
     "Эта версия Talvonix устарела: сервер работает только с более новой. Поставьте новую версию "
     "тем же способом, каким ставили эту, — вход и карты сохранятся."},
    {"device-code", "On another device open %s and enter the code %s (valid for %d min).",
     "На другом устройстве откройте %s и введите код %s (действует %d мин)."},
};

}  // namespace

// Looks in LINES alone: a word of TEXTS such as "offline" is not a key here and ends in the
// exception, just as a misspelled key does. The caller decides beforehand between "update-with"
// and "update-without", because the text comes back with its %s and %d still in it; "update-with"
// shown without a command would print a bare %s to the person. A new line needs only a row in
// LINES and its mention in the header.
std::string_view line_text(std::string_view language, std::string_view key) {
  // The table goes in without a count beside it, so an added row is found with no number to keep
  // in step; TEXTS needs TEXT_COUNT because its header declares it without a bound. The last
  // argument is the wording for a key that no row has.
  return base::said_text(LINES, language, key, "no such account line: ");
}

}  // namespace account::connection::pro
