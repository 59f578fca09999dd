// vuziru/mapclient/map_commands.hpp
//
// The map commands of the connected client: fact, plan, care, init, sync, projects and
// --retry, one entry for all. Each run reads the profile, picks one of its projects and either
// answers from the profile (projects) or turns the words into one map RPC; a write is
// journalled before it is sent, finished with its answer, and followed by a refresh of the
// snapshot cache. Also the making of a project on the server and the halving of a text kept
// in both languages; the texts themselves are vuziru/mapclient/map_commands_texts.hpp's.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace vuziru::mapclient::map_commands {

// The profile member holding the request id of the first project's init, from the moment the
// project is recorded until an answer that says its maps are made is stored, so that an init
// lost on the way (a server error, a dropped connection, a killed process) is sent again under
// the same id, and one refused otherwise is sent again under a new one.
inline constexpr std::string_view INIT_ID = "project_init_id";

// The half of a bilingual text (Russian lines first, then as many English ones) in the
// language of core::config::spoken(); the middle line of an odd count belongs to the English half.
std::string one(std::string_view text);

// make_project() was asked for the first project (`raw` had none) and found, under the
// profile's lock, that another run has recorded one since: nothing was made or sent.
class FirstProjectMeanwhile : public std::runtime_error {
 public:
  FirstProjectMeanwhile() : std::runtime_error("the first project was recorded meanwhile") {}
};

// Makes a project on the server for `here` and records it in the profile at `profile` (the
// request id is kept there before the request goes out, so a repeated creation sends the same
// id); the first project is recorded together with a new INIT_ID. `raw` is updated to the
// profile as saved. Gives the new entry of a further project, or none when it became the first
// project. Throws FirstProjectMeanwhile (see above), ApiError for a refusal,
// account::connection::pro::Failed when the server cannot be reached, MissingField for an
// answer without project_id, base::ValueError("the server's answer is not usable") for a
// project_id that is no UUID text (then nothing is recorded and the request id stays for the
// repeat), platform::OsError from the profile's writes.
std::optional<base::json::Object> make_project(const std::string& profile, base::json::Object& raw,
                                               const base::json::Object& cfg, const std::string& here,
                                               const std::string& title);

// Whether the first project of the profile `raw` (read from `profile`) has an init that is
// still to be settled: one that was named when the project was recorded and has no stored
// answer that says its maps are made (code 0, or already-initialized), or an open init row in
// its journal. Such an init is what the next init sends, from any folder; a first project whose
// id is no UUID, for which no init can be signed, has none. On the way a name whose answer says
// the maps are made is dropped from the profile, and one refused otherwise (a proxy's 401, a
// busy server's 429) is given a new request id, since the server keeps that refusal for the
// old one. Throws what credentials() and the journal throw.
bool has_unsettled_first_init(const std::string& profile, const base::json::Object& raw);

// Runs one map command from `words` (the words after the program name) and gives the exit
// code: the server's `code` held to 0..255 (any other value gives 1), or 0 for a help or an
// answer from the profile. Throws base::UsageError for words it cannot take, and
// base::FinishedError holding the lines to tell with 2 for every failure it handles (a write
// left open is named with the word that sends it again); any other failure passes on.
int main(const std::vector<std::string>& words);

}  // namespace vuziru::mapclient::map_commands
