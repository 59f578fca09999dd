// core/hook/failure_names.cpp
#include "core/hook/failure_names.hpp"

#include <new>
#include <stdexcept>
#include <string_view>

#include "base/errors.hpp"
#include "base/json_value.hpp"
#include "base/kind_name.hpp"
#include "base/text_utf8.hpp"
#include "core/config/config.hpp"
#include "core/hook/index_failures.hpp"
#include "core/store/sqlite_db.hpp"
#include "platform/os_error.hpp"

namespace core::hook {

namespace {

// For kinds whose Python name and log name agree; `own` stays empty here because failure_name
// fills it afterwards.
FailureName same_name(std::string name, WordHook word_hook) { return {name, name, word_hook, {}}; }

// The hint's columns of the row.
FailureName hint_row(const std::exception_ptr& failure) {
  using enum WordHook;
  // One catch per row, the more special kind before the kind it derives from (a JSON type
  // error is a JSON error).
  try {
    // Rethrowing lets the catch order choose the row, so a handler placed after one for its base
    // type would never run.
    std::rethrow_exception(failure);
  } catch (const config::ConfigError&) {
    return same_name("ConfigError", passes);
  } catch (const platform::OsError& error) {
    return same_name(error.python_name(), answers);
  } catch (const Missing&) {
    return same_name("Missing", passes);
  } catch (const Broken&) {
    return same_name("Broken", passes);
  } catch (const Busy&) {
    return same_name("Busy", passes);
  } catch (const store::sqlite::Error& error) {
    // Keeps the specific SQLite class in `python` while the log row folds every such failure into
    // one name.
    return {error.python_name(), "DatabaseError", answers, {}};
  } catch (const std::bad_alloc&) {
    return same_name("MemoryError", passes);
  } catch (const base::TimeoutError&) {
    return {"TimeoutError", "RuntimeError", answers, {}};
  } catch (const std::out_of_range&) {
    return {"KeyError", "RuntimeError", answers, {}};
  } catch (const base::json::TypeError&) {
    // Must stay ahead of base::json::Error: caught there, a type error would be reported as
    // "ValueError" in `python` too.
    return {"TypeError", "ValueError", answers, {}};
  } catch (const base::json::Error&) {
    return same_name("ValueError", answers);
  } catch (const std::invalid_argument&) {
    return {"ValueError", "RuntimeError", answers, {}};
  } catch (const base::ValueError&) {
    return {"ValueError", "RuntimeError", answers, {}};
  } catch (const base::text::DecodeError&) {
    return {"UnicodeDecodeError", "RuntimeError", answers, {}};
  } catch (const base::text::EncodeError&) {
    return {"UnicodeEncodeError", "RuntimeError", answers, {}};
  } catch (...) {
    // The empty `python` marks an unknown kind, though the log row still gets a name to write.
    return {"", "RuntimeError", passes, {}};
  }
}

}  // namespace

FailureName failure_name(const std::exception_ptr& failure) {
  // `own` needs a second rethrow, since a type can match a table row and carry its own name as
  // well. BadCall, for example, matches no row, so `python` is "" and `hint_log` is
  // "RuntimeError", yet `own` becomes "BadCall".
  FailureName row = hint_row(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const base::KindName& named) {
    row.own = named.python_name();
  } catch (...) {
    // No carried name: an unknown kind therefore leaves `own` empty as well.
    row.own = row.python;
  }
  return row;
}

}  // namespace core::hook
