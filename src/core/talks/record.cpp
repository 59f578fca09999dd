/*
 * Builds a chat record from raw journal values: the text fields pass through text_of and whole,
 * while source, kind, path and origin are moved in as the caller gave them.
 */
#include "core/talks/record.hpp"

#include "base/text_utf8.hpp"

namespace core::talks {
namespace {

// An absent field and one of the wrong type both end as "", indistinguishable afterwards.
std::string text_of(const base::json::Value& v) { return v.is_string() ? whole(v.as_string()) : std::string(); }

}  // namespace

bool is_whole(std::string_view text) noexcept { return !base::text::has_lone_surrogate(text); }

std::string whole(std::string_view text) {
  if (is_whole(text)) return std::string(text);
  return base::text::replace_lone_surrogates(text);
}

Record make_record(const RawFields& raw, std::string source, std::string kind, std::string path, std::int64_t idx,
                   int sub, std::string origin) {
  Record r;
  r.ts = text_of(raw.ts);
  r.source = std::move(source);
  r.kind = std::move(kind);
  r.role = text_of(raw.role);
  r.text = text_of(raw.text);
  r.session = text_of(raw.session);
  r.path = std::move(path);
  r.idx = idx;
  r.call_id = text_of(raw.call_id);
  // Otherwise exit_code stays empty, which differs from a stored 0.
  if (raw.exit_code.fits_int64()) r.exit_code = raw.exit_code.as_int64();
  r.sub = sub;
  r.origin = std::move(origin);
  return r;
}

}  // namespace core::talks
