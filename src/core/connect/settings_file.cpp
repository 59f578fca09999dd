#include "core/connect/settings_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/config.hpp"
#include "core/connect/install_texts.hpp"
#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/replace_file.hpp"
#include "platform/temp_beside.hpp"

namespace core::connect {

namespace {

using base::json::Value;

constexpr std::string_view BOM = "\xEF\xBB\xBF";
// The start of the reader's message for a value nested deeper than it allows.
constexpr std::string_view TOO_DEEP = "maximum recursion depth exceeded";
constexpr std::uint32_t FOLDER_MODE = 0700;

// The value of a decimal number's text: its digits without leading or trailing zeros, and the
// power of ten of the last one. 1.50, 15e-1 and 0.150E1 are all {"15", -1}; every zero, -0.0
// included, is {"", 0}. `text` follows the JSON number grammar.
struct Decimal {
  bool is_negative = false;
  std::string digits;
  std::int64_t exponent = 0;
  bool operator==(const Decimal&) const = default;
};

Decimal decimal_value(std::string_view text) {
  Decimal out;
  std::size_t i = 0;
  if (text[i] == '-') {
    out.is_negative = true;
    ++i;
  }
  bool is_fraction = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    if (text[i] == '.') {
      is_fraction = true;
      continue;
    }
    if (is_fraction) --out.exponent;
    if (!out.digits.empty() || text[i] != '0') out.digits += text[i];
  }
  if (i < text.size()) {
    ++i;
    const bool is_down = text[i] == '-';
    if (text[i] == '+' || text[i] == '-') ++i;
    // Saturates: an exponent this large never belongs to a finite double's shortest form.
    std::int64_t written = 0;
    for (; i < text.size(); ++i) written = std::min<std::int64_t>(written * 10 + (text[i] - '0'), 1'000'000'000'000);
    out.exponent += is_down ? -written : written;
  }
  while (!out.digits.empty() && out.digits.back() == '0') {
    out.digits.pop_back();
    ++out.exponent;
  }
  if (out.digits.empty()) return {};
  return out;
}

// Whether the real written as `text` comes back as that same value from the shortest form
// that dump() writes for the double it reads as.
bool is_kept(std::string_view text, double value) {
  return std::isfinite(value) && decimal_value(text) == decimal_value(base::json::format_float(value));
}

// "\ud800" for the first encoded surrogate in the WTF-8 `text`, or none.
std::optional<std::string> first_lone_surrogate(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const base::text::CodePoint c = base::text::code_point_at(text, pos);
    if (c.value >= 0xD800 && c.value <= 0xDFFF) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c.value));
      return escape;
    }
    pos += c.size_bytes;
  }
  return std::nullopt;
}

// The local time now as "%Y%m%d-%H%M%S".
std::string stamp_now() {
  const platform::LocalTime t = platform::local_time(platform::wall_ns() / 1'000'000'000);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return stamp;
}

// A user name that can stand in a line as it is: printable ASCII, no blank.
bool is_plain_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

}  // namespace

// The rules, in the order their faults are met:
// 1. `path` is followed to its real path. A missing file (or folder on the way) reads as no
//    bytes and a new empty document; any other failure to read is "unreadable".
// 2. One leading byte-order mark is dropped; bytes that are not UTF-8 are "not-json".
// 3. The text is one JSON text by RFC 8259, read in order, the first fault winning: a real
//    (fraction or exponent) whose shortest written form is not the same decimal value is
//    "lossy" with its text as written (1.50 and 1e5 pass, 0.10000000000000001 and 1e400 do
//    not); NaN, Infinity and -Infinity are "not-json"; a key twice in one object is "not-json"
//    when that object closes; nesting deeper than the reader takes is "lossy" where reached;
//    any other fault is "not-json".
// 4. Written back, a copy must be UTF-8: a lone surrogate from a \u escape is "lossy".
// 5. Only then does a top level other than an object give "not-object".
ReadFile read(const std::string& path) {
  const std::filesystem::path real = platform::resolve_path(path);
  std::optional<std::string> raw;
  try {
    raw = platform::read_regular(real);
  } catch (const platform::OsError& e) {
    // Only an absent file (or folder) is a new document. A plain file on the way is told as
    // unreadable here, before anything is written, rather than failing the write after it.
    if (e.errnum() != ENOENT) {
      const std::string description = platform::error_description(e.errnum());
      throw InstallError("unreadable", {path, description.empty() ? std::string(e.what()) : description});
    }
  }
  if (!raw) return {std::nullopt, Value::object()};

  std::string_view text = *raw;
  if (text.starts_with(BOM)) text.remove_prefix(BOM.size());
  try {
    (void)base::text::decode_utf8(text, base::text::Errors::strict);
  } catch (const base::text::DecodeError& e) {
    throw InstallError("not-json", {path, e.what()});
  }

  base::json::ParseOptions options;
  options.check_float = [&path](std::string_view number, double value) {
    if (!is_kept(number, value)) throw InstallError("lossy", {path, std::string(number)});
  };
  options.check_constant = [&path](std::string_view word) {
    throw InstallError("not-json", {path, std::string(word) + " is not a number of JSON"});
  };
  Value document;
  try {
    document = config::_no_twins(text, options);
  } catch (const config::ConfigError& e) {
    throw InstallError("not-json", {path, e.what()});
  } catch (const base::json::ParseError& e) {
    throw InstallError(e.msg().starts_with(TOO_DEEP) ? "lossy" : "not-json", {path, e.what()});
  }

  // A copy, written as it would be stored, must be UTF-8 through and through.
  if (const auto surrogate = first_lone_surrogate(connect::dump(Value(document)))) {
    throw InstallError("lossy", {path, "the lone surrogate " + *surrogate + " has no UTF-8 form"});
  }
  if (!document.is_object()) throw InstallError("not-object", {path});
  return {std::move(raw), std::move(document)};
}

std::string dump(const Value& document) {
  base::json::DumpOptions options;
  options.indent = 2;
  options.ensure_ascii = false;
  return base::json::dump(document, options) + "\n";
}

std::string _keep(std::string_view raw, const std::string& folder, const std::string& name) {
  platform::make_folders(folder);
  platform::set_mode(folder, FOLDER_MODE);
  const std::string stamp = stamp_now();
  for (int n = 1;; ++n) {
    std::string file = name + "." + stamp;
    if (n >= 2) file += "-" + std::to_string(n);
    const std::string copy = (std::filesystem::path(folder) / file).string();
    if (platform::write_new_file(copy, raw)) return copy;
  }
}

std::optional<std::string> other_owner(const std::string& path) {
  const std::optional<std::uint32_t> uid = platform::foreign_owner(path);
  if (!uid) return std::nullopt;
  const std::optional<std::string> name = platform::user_name(*uid);
  return name && is_plain_name(*name) ? *name : std::to_string(*uid);
}

void refuse_other_owner(const std::string& path) {
  if (const std::optional<std::string> owner = other_owner(path)) {
    throw InstallError("other-owner", {path, *owner, *owner});
  }
}

std::optional<std::string> put(const std::string& path, const std::optional<std::string>& raw, std::string_view bytes,
                               const std::string& copies, const std::string& name) {
  const std::filesystem::path target = platform::resolve_path(path);
  // The copy comes first, so it is there even when the put is refused below.
  std::optional<std::string> kept;
  if (raw) kept = _keep(*raw, copies, name);
  platform::TempBeside temp(target.parent_path(), target.filename().native());
  try {
    temp.write_synced(bytes);
    // The new bytes are safe on disk; only now is the file compared with what was read, to
    // leave the shortest span for another writer to slip in unseen.
    const std::optional<platform::BytesAndMode> now = platform::read_with_mode(target);
    if (now.has_value() != raw.has_value() || (now && now->bytes != *raw)) throw InstallError("changed", {path});
    if (now) temp.set_mode(now->mode);
    temp.move_over(target);
  } catch (...) {
    temp.remove();  // a failure to remove it passes on in place of the first
    throw;
  }
  return kept;
}

std::string take_away(const std::string& path, const std::string& raw, std::string_view bytes,
                      const std::string& copies, const std::string& name) {
  if (platform::file_kind(path, platform::Links::no_follow) != platform::FileKind::regular) {
    return *put(path, raw, bytes, copies, name);
  }
  const std::string kept = _keep(raw, copies, name);
  // As in put(): compared just before the step, so another writer's bytes are never removed.
  const std::optional<platform::BytesAndMode> now = platform::read_with_mode(path);
  if (!now || now->bytes != raw) throw InstallError("changed", {path});
  platform::remove_file(path);
  platform::sync_folder(std::filesystem::path(path).parent_path());
  return kept;
}

}  // namespace core::connect
