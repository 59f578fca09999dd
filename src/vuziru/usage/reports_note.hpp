// vuziru/usage/reports_note.hpp
//
// The counting side of the usage reporter: `note`, which the launcher calls once at the end
// of every command it runs, counts the run under its command word, keeps the kind and the
// place of an error that ended it, and starts the detached report sender when a report is
// due; and `first_time`, with which the hybrid installer marks once that the person was told
// about the automatic reports. The state itself is vuziru/usage/reports_state.hpp's; sending is
// vuziru/usage/reports_send.hpp's.
#pragma once
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace vuziru::usage::reports {

// The notice about the automatic reports (vuziru/usage/reports_note_texts.hpp): `language`
// "ru" gives the Russian notice, anything else the English one, with every "talvonix report"
// in it made `command_word` + " report", since the installer names its own command word.
std::string told(std::string_view language, std::string_view command_word);

// Counts the run of `args` (the words after the program's name) that ended with exit code
// `code`, and, when `error` holds one, with that error. Never waits for the lock, prints
// nothing and throws nothing: a failure of its own leaves the run uncounted.
void note(const std::vector<std::string>& args, int code, const std::exception_ptr& error = nullptr) noexcept;

// The kind under which a report names `error` (which must hold one): the name of its type
// when the reports know it, else "other".
std::string kind(const std::exception_ptr& error);

// Where `error` was raised in the program's own code, as "<module>:<line>" ("talvonix.…",
// "kestro.…", "vuziru.…"), or the runtime place "runtime:0" when it carries no place or its
// place does not fit the place form.
std::string place(const std::exception_ptr& error);

// Starts the report sender (this program with "__report_send") detached: a new session, its
// standard streams on /dev/null, nothing else of ours inherited. Does not wait for it. Throws
// platform::OsError when it cannot be started.
void start_sender();

// Marks in the report state of `home` (reports_state's folder() when empty), waiting for its
// lock, that the person was told about the automatic reports. True the first time on a state,
// false every later time, on any failure, and where the state is another user's (it is not
// written back there).
bool first_time(const std::string& home = "") noexcept;

}  // namespace vuziru::usage::reports
