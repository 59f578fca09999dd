/*
 * Splits the preparation over two processes that share only an exit code and captured output. The
 * install calls prepare(), which turns the child's outcome into a plain return or an exception; in
 * the child, prepare_worker() builds the index first and then reads it back.
 */
#include "core/setup/native_prepare.hpp"

#include "base/best_effort.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/bundle/native.hpp"
#include "core/hook/deadline.hpp"
#include "core/hook/hint_features.hpp"
#include "core/index/reader.hpp"
#include "core/release/tree.hpp"
#include "core/search/commands.hpp"
#include "core/search/texts.hpp"
#include "platform/copy_file.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"

namespace core::setup::native {

namespace {

std::string decoded(const std::string& bytes) { return base::text::decode_utf8(bytes, base::text::Errors::replace); }

// The text of a failed run: its error output, else its output, else its exit code.
std::string failure_text(const platform::RunResult& got) {
  // Stripping comes before the emptiness test, so error output of "\n" alone, no other output and
  // exit code 3 give "preparation exited with code 3".
  std::string text(base::text::strip(decoded(got.err)));
  if (text.empty()) text = std::string(base::text::strip(decoded(got.out)));
  if (text.empty()) text = "preparation exited with code " + std::to_string(got.exit_code);
  return std::string(base::text::first_code_points(text, FAILURE_TEXT_LIMIT));
}

}  // namespace

void prepare(const std::string& bundle, const std::optional<platform::Environment>& env) {
  const std::string work = platform::make_temp_folder("talvonix-prepare-").string();
  platform::RunResult got;
  try {
    got = platform::run({base::path_text::join(bundle, bundle::entry_name()), "_prepare"}, {}, PREPARE_LIMIT_MS, env,
                        work);
  } catch (...) {
    (void)base::best_effort([&] { release::remove_tree(work); });
    throw;
  }
  // What the child left in its own work folder does not change the outcome.
  (void)base::best_effort([&] { release::remove_tree(work); });
  // Tested before the exit code, so that a timeout gets its own message; the 600 is
  // PREPARE_LIMIT_MS / 1000 written out and must change with it.
  if (got.timed_out) throw PrepareError("preparation did not finish within 600 s");
  if (got.exit_code != 0) throw PrepareError(failure_text(got));
}

int prepare_worker() {
  hook::hint_features::prepare();
  const int code = search::run({"index", "--json"});
  if (code != 0) return code;
  // The deadline is a point on the clock passed beside it, not a duration: started at 50.0, the
  // reader has until 60.0.
  index::Index reader(search::cache_from_env(), hook::monotonic_seconds, hook::monotonic_seconds() + READER_DEADLINE_S);
  try {
    (void)reader.state();
  } catch (...) {
    reader.close();
    throw;
  }
  reader.close();
  return 0;
}

}  // namespace core::setup::native
