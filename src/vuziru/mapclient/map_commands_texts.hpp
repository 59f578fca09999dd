// vuziru/mapclient/map_commands_texts.hpp
//
// What the map commands of the connected client tell the person in English and Russian: the
// help of init, the refusal of a computer that is not connected, and what an init tells when
// it is done or refused. When each is told stays with vuziru/mapclient/map_commands.hpp.
#pragma once
#include <string_view>

namespace vuziru::mapclient::map_commands {

// The entry `key` in `language` ("ru", else English): "init-help" (the help of init),
// "not-connected" (the map commands are refused: no account) and "first-settled" (told after
// an init asked for in a folder without a project of its own settled the first project's
// earlier init instead). Several lines, no line end at the end. Throws std::out_of_range for a
// key the table does not have.
std::string_view said(std::string_view language, std::string_view key);

// Two texts kept whole, the Russian lines first and then as many English ones, and halved by
// one() (vuziru/mapclient/map_commands.hpp) only after their "%s" are filled: the names and folders
// put in may hold line ends of their own, which move the cut as they always have.
// ALREADY: the folder has its maps already ("%s": name, id; in both halves). MADE: a project
// is made ("%s": name, folder, id; in both halves).
extern const std::string_view ALREADY;
extern const std::string_view MADE;

}  // namespace vuziru::mapclient::map_commands
