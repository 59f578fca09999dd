/*
 * Holds connect's lines in two languages as one constant table and finds a line by key and
 * language. The lookup hands the table to base::said_text and gives the line with its placeholders
 * still in it; connect.cpp fills them or prints the line as it is. Nothing here changes at run
 * time, so calls need no order.
 */
#include "vuziru/mapclient/connect_texts.hpp"

#include "base/bilingual.hpp"

namespace vuziru::mapclient::connect {
namespace {

// A row is key, English, Russian. Both texts of a row need the same placeholders in the same
// order, since the caller formats whichever it gets with one set of values. "named" starts with
// its own space because "letter" has "%s" directly after a word: with the name Desk the English
// reads "computer “Desk”.", without one "computer.".
constexpr base::Said SAID[] = {
    {"letter",
     "This account already has a connected computer%s. This computer replaces it, and the site asks to confirm it by "
     "a letter.\n"
     "A letter “Sign-in on a new computer” was sent to your email: open it and press “Replace the computer”.\n"
     "Waiting for the button - the connection goes on by itself after it.",
     "На этой учётной записи уже подключён компьютер%s. Этот компьютер его заменит, и сайт просит подтвердить это "
     "письмом.\n"
     "На вашу почту отправлено письмо «Вход на новом компьютере»: откройте его и нажмите «Заменить компьютер».\n"
     "Жду нажатия кнопки — после него подключение продолжится само."},
    {"named", " “%s”", " «%s»"},
    {"not-yet",
     "The button in the letter is not pressed yet. Press “Replace the computer” in the letter “Sign-in on a new "
     "computer” and repeat: talvonix connect\n"
     "No new sign-in in the browser is needed.",
     "Кнопку в письме ещё не нажали. Нажмите «Заменить компьютер» в письме «Вход на новом компьютере» и повторите: "
     "talvonix connect\n"
     "Входить в браузере заново не придётся."},
    {"stale-again",
     "The letter is out of date: the password was changed, another computer was connected or a day has passed. "
     "Signing in again - a new letter will come.",
     "Письмо устарело: сменили пароль, подключили другой компьютер или прошли сутки. Вхожу заново — придёт новое "
     "письмо."},
    {"stale",
     "The letter is out of date: the password was changed, another computer was connected or a day has passed. "
     "Repeat: talvonix connect",
     "Письмо устарело: сменили пароль, подключили другой компьютер или прошли сутки. Повторите: talvonix connect"},
    {"waited",
     "The sign-in did not come in %d s: the code was not entered on the site. Repeat: talvonix connect --no-browser "
     "(to wait longer: --wait SECONDS)",
     "Не дождался входа за %d с: код на сайте не ввели. Повторите: talvonix connect --no-browser (ждать дольше: "
     "--wait СЕКУНДЫ)"},
    {"slow",
     "The site did not answer in time: the connection stalled (network, VPN). Nothing is broken - repeat: talvonix "
     "connect",
     "Сайт не ответил вовремя: соединение подвисло (сеть, VPN). Ничего не испорчено — повторите: talvonix connect"},
};

}  // namespace

// Keys are matched as text at run time, so a key renamed in the table must be renamed in
// connect.cpp too.
std::string_view said(std::string_view language, std::string_view key) {
  return base::said_text(SAID, language, key, "no such connect line: ");
}

}  // namespace vuziru::mapclient::connect
