/*
 * Keeps a record of the running program's integrity check in the data folder and serves the two
 * commands that check or repair a program on request. daily() runs check() and stores its result
 * as JSON; note() later reads that file back and turns it into a sentence with line(), without
 * checking anything itself. The file is all that the two share. run() hands its words to one of
 * two helpers, which print a JSON answer and turn it into an exit code.
 */
#include "core/release/daily.hpp"

#include <cmath>

#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/command_text.hpp"
#include "core/config/output.hpp"
#include "core/release/integrity.hpp"
#include "core/release/repair.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"

namespace core::release {
namespace {

using base::json::Object;
using base::json::Value;

constexpr std::string_view VERIFY_USAGE =
    "python3 -m talvonix verify [FOLDER]   the program against its signed list of files";
constexpr std::string_view REPAIR_USAGE =
    "python3 -m talvonix repair [--from BUNDLE]   puts the official files of the program back";

std::string record_path(const config::Config& cfg) { return base::path_text::join(cfg.data_dir, STATE); }

void print_answer(const Value& answer) {
  base::json::DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  config::output::print(base::json::dump(answer, options));
}

int verify(const std::vector<std::string>& argv) {
  // Asking for help takes the same way out as too many words: the usage text and exit code 2.
  if (argv.size() > 1 || (!argv.empty() && (argv[0] == "-h" || argv[0] == "--help"))) {
    config::output::print(config::cmd(VERIFY_USAGE));
    return 2;
  }
  Value answer = argv.empty() ? check() : check(argv[0]);
  // Only "intact" leads to exit code 0; "changed", "unsigned" and "unofficial" all end in 1.
  const bool is_intact = answer.string_at("state") != nullptr && *answer.string_at("state") == "intact";
  answer.set("said", line(answer));
  print_answer(answer);
  return is_intact ? 0 : 1;
}

int repair_command(const std::vector<std::string>& argv) {
  const bool is_plain = argv.empty();
  const bool is_from = argv.size() == 2 && argv[0] == "--from";
  if (!is_plain && !is_from) {
    config::output::print(config::cmd(REPAIR_USAGE));
    return 2;
  }
  const Value answer = repair_held(here(), is_from ? std::optional<std::string>(argv[1]) : std::nullopt);
  print_answer(answer);
  const Value* repaired = answer.find("repaired");
  // A "repaired" that is absent or not a boolean counts as failure; the type is tested before
  // as_bool() reads it.
  return repaired != nullptr && repaired->is_bool() && repaired->as_bool() ? 0 : 1;
}

}  // namespace

std::optional<Value> daily(const config::Config& cfg, std::optional<double> now_s) {
  const double now = now_s ? *now_s : static_cast<double>(platform::wall_ns()) / 1e9;
  const std::string path = record_path(cfg);
  try {
    // The age comes from the file's modification time, not from "checked_at" inside it: written at
    // 1000, it is recent at 87399 (86399 s) and due again at 87400.
    const platform::FileInfo info = platform::file_info(path);
    // A time in the future counts as recent too.
    if (now - static_cast<double>(info.mtime_ns) / 1e9 < static_cast<double>(DAY_S)) return std::nullopt;
  } catch (const platform::OsError&) {
    // no record yet, or none that can be looked at: check
  }
  // Stands outside both try blocks, so an OsError from hashing the program reaches the caller and
  // is not mistaken for an absent record.
  const Value found = check();
  Object record;
  for (const auto& [key, value] : found.as_object()) {
    // line() never reads "folder", so note() loses nothing by its absence.
    if (key != "folder") record.set(key, value);
  }
  record.set("checked_at", static_cast<std::int64_t>(std::floor(now)));
  Value written(std::move(record));
  try {
    platform::make_folders(cfg.data_dir);
    // A unique temporary file, synced and moved over the old record in one step.
    platform::replace_file(path, base::json::dump(written));
  } catch (const platform::OsError&) {
    // The caller cannot tell this from a record that was still recent: both give none.
    return std::nullopt;
  }
  return written;
}

std::optional<std::string> note(const std::optional<config::Config>& cfg) {
  std::optional<Value> record;
  try {
    const config::Config loaded = cfg ? *cfg : config::load();
    const std::optional<std::string> text = platform::read_regular_if_present(record_path(loaded));
    if (!text) return std::nullopt;
    record = base::json::parse(base::text::decode_utf8(*text, base::text::Errors::strict));
  } catch (const config::ConfigError&) {
    return std::nullopt;
  } catch (const platform::OsError&) {
    return std::nullopt;
  } catch (const base::text::DecodeError&) {
    return std::nullopt;
  } catch (const base::json::Error&) {
    return std::nullopt;
  }
  const std::string* state = record->string_at("state");
  // line() has a sentence for "intact" and "unsigned" too, so those states must be stopped here to
  // stay silent.
  if (state == nullptr || (*state != "changed" && *state != "unofficial")) return std::nullopt;
  return line(*record);
}

int run(std::string_view command, const std::vector<std::string>& argv) {
  return command == "verify" ? verify(argv) : repair_command(argv);
}

}  // namespace core::release
