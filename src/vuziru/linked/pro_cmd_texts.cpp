/*
 * Holds the usage text in two languages under one key and finds it by language and key.
 */
#include "vuziru/linked/pro_cmd_texts.hpp"

#include "base/bilingual.hpp"

namespace vuziru::linked::pro_cmd {
namespace {

// An entry gives the key, the English text and the Russian text, in that order. Neighbouring
// literals join into one text, so the comma separates the languages and each line break must be
// written out.
constexpr base::Said SAID[] = {
    {"use",
     "talvonix pro status     is this computer connected, to which account and project\n"
     "talvonix pro browser    opens the maps of the project on the site\n"
     "To connect this computer to the account: talvonix connect",
     "talvonix pro status     подключён ли этот компьютер, к какому аккаунту и проекту\n"
     "talvonix pro browser    открыть карты проекта на сайте\n"
     "Подключить этот компьютер к аккаунту: talvonix connect"},
};

}  // namespace

std::string_view said(std::string_view language, std::string_view key) {
  return base::said_text(SAID, language, key, "no such pro line: ");
}

}  // namespace vuziru::linked::pro_cmd
