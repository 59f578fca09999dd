// vuziru/state/state_projects.cpp
#include "vuziru/state/state_projects.hpp"

#include <algorithm>
#include <filesystem>

#include "base/errors.hpp"
#include "base/text.hpp"
#include "base/text_utf8.hpp"
#include "core/config/config.hpp"
#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace vuziru::state {
namespace {

// An absent member and a falsy one both count as not given, so a member that passes can be
// dereferenced without a null check.
bool given(const base::json::Object& object, std::string_view name) { return base::json::truthy(object.find(name)); }

base::json::Value member_or_null(const base::json::Object& object, std::string_view name) {
  const auto* value = object.find(name);
  return value ? *value : base::json::Value();
}

// Null becomes the empty text and other kinds their JSON, so an id stored as the number 7 still
// compares equal to "7".
std::string text_of(const base::json::Value& value) {
  if (value.is_string()) return value.as_string();
  if (value.is_null()) return {};
  return base::json::dump(value);
}

// All four members are set even when their value is null; callers rely on this when they
// dereference find("name") or find("alias") directly.
Entry entry(base::json::Value id, base::json::Value alias, base::json::Value name, base::json::Value folder) {
  Entry out;
  out.set("id", std::move(id));
  out.set("alias", std::move(alias));
  out.set("name", std::move(name));
  out.set("folder", std::move(folder));
  return out;
}

// Runs of letters and digits of `text`, lower-cased.
std::vector<std::u32string> words_of(std::string_view text) {
  const std::u32string points = base::text::decode_code_points(base::text::lower(text), base::text::Errors::replace);
  std::vector<std::u32string> out;
  std::u32string word;
  for (const char32_t c : points) {
    if (base::text::is_alnum(c)) {
      word += c;
    } else if (!word.empty()) {
      out.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is cleared before the next word is
      // gathered.
      word.clear();
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

// Compares whole path components, so /home/ann is no prefix of /home/anna. Equal lists count as a
// prefix.
bool is_prefix(const std::vector<std::string>& whole, const std::vector<std::string>& start) {
  return start.size() <= whole.size() && std::equal(start.begin(), start.end(), whole.begin());
}

}  // namespace

std::string alias(const base::json::Object& cfg) {
  return given(cfg, "project_alias") ? text_of(*cfg.find("project_alias")) : std::string(DEFAULT_ALIAS);
}

// The record's own project comes first, then the list in its stored order. The order matters:
// select falls back to the first entry, and bound keeps the earlier of two with the same depth.
// Duplicates are kept.
std::vector<Entry> projects(const base::json::Object& raw) {
  std::vector<Entry> out;
  if (given(raw, "project")) {
    out.push_back(entry(*raw.find("project"),
                        given(raw, "project_alias") ? *raw.find("project_alias") : base::json::Value(DEFAULT_ALIAS),
                        member_or_null(raw, "project_name"), member_or_null(raw, "folder")));
  }
  const auto* more = raw.find("projects");
  if (more && more->is_array()) {
    for (const auto& item : more->as_array()) {
      // Entries without an id or an alias are skipped, since select copies both into the record.
      if (!item.is_object() || !given(item.as_object(), "id") || !given(item.as_object(), "alias")) continue;
      const auto& o = item.as_object();
      out.push_back(entry(*o.find("id"), *o.find("alias"), member_or_null(o, "name"), member_or_null(o, "folder")));
    }
  }
  return out;
}

std::vector<std::string> _parts(std::string_view folder) {
  const std::string expanded = core::config::expand_home(folder);
  const std::filesystem::path resolved = platform::resolve_path(platform::absolute_path(expanded));
  std::vector<std::string> out;
  for (const auto& part : resolved) {
    // A path ending in a separator yields an empty last component, which would make the prefix
    // comparison fail.
    if (!part.empty()) out.push_back(part.string());
  }
  return out;
}

// The deepest enclosing folder wins: with projects at /work and /work/site, a call from
// /work/site/src gives the second. Folders are resolved on both sides before they are compared.
std::optional<Entry> bound(const base::json::Object& raw, std::string_view cwd) {
  const auto here = _parts(cwd);
  std::optional<Entry> kept;
  std::size_t kept_depth = 0;
  for (const auto& e : projects(raw)) {
    if (!given(e, "folder")) continue;
    const auto folder = _parts(text_of(*e.find("folder")));
    if (is_prefix(here, folder) && (!kept || folder.size() > kept_depth)) {
      kept = e;
      kept_depth = folder.size();
    }
  }
  return kept;
}

bool wide(std::string_view cwd, const std::optional<std::string>& home) {
  const auto h = _parts(cwd);
  const auto k = _parts(home ? *home : core::config::_home(platform::env_snapshot()));
  if (h.size() <= 1) return true;
  // The home folder itself and every folder above it count as wide: for /home/ann these are
  // /home/ann, /home and the root.
  if (is_prefix(k, h)) return true;
  if (h.size() == k.size() + 1 && is_prefix(h, k)) {
    std::string_view last = h.back();
    // Only the part before " - " is looked up, so "Desktop - Work" directly under home is compared
    // as "desktop".
    if (const auto cut = last.find(" - "); cut != std::string_view::npos) last = last.substr(0, cut);
    const std::string name = base::text::lower(base::text::strip(last));
    return std::find(SYSTEM_FOLDERS.begin(), SYSTEM_FOLDERS.end(), name) != SYSTEM_FOLDERS.end();
  }
  return false;
}

std::string project_names(const base::json::Object& raw, std::string_view prefix) {
  std::string out;
  for (const auto& e : projects(raw)) {
    if (!out.empty()) out += ", ";
    out += std::string(prefix) + text_of(*e.find("alias"));
  }
  return out.empty() ? "none yet, run init" : out;
}

// Gives a copy of `raw` narrowed to one project. A name must match an alias or id exactly and has
// no fallback; without one, the project bound to the folder is taken, else the first entry. With
// no projects at all the copy stays unchanged.
base::json::Object select(const base::json::Object& raw, const std::optional<std::string>& cwd,
                          const std::optional<std::string>& named) {
  const auto entries = projects(raw);
  base::json::Object record = raw;
  std::optional<Entry> chosen;
  if (named) {
    for (const auto& e : entries) {
      if (text_of(*e.find("alias")) == *named || text_of(*e.find("id")) == *named) {
        chosen = e;
        break;
      }
    }
    if (!chosen) {
      throw base::ValueError("unknown project " + *named + "; the projects of this computer: " + project_names(raw) +
                             "; how to work with several projects: talvonix help");
    }
  } else {
    chosen = bound(raw, cwd ? *cwd : platform::current_folder().string());
    if (!chosen && !entries.empty()) chosen = entries.front();
  }
  if (chosen) {
    record.set("project", *chosen->find("id"));
    record.set("project_alias", *chosen->find("alias"));
    for (const auto& [from, to] : {std::pair{"name", "project_name"}, std::pair{"folder", "folder"}}) {
      if (given(*chosen, from)) {
        record.set(to, *chosen->find(from));
      } else {
        // The copy still holds the name and folder of the record's own project, which must not
        // stay attached to a different chosen one.
        record.erase(to);
      }
    }
  }
  return record;
}

std::vector<std::string> _stems(const base::json::Value& label) {
  std::vector<std::string> out;
  const std::string text = base::json::truthy(label) ? text_of(label) : std::string();
  for (const auto& word : words_of(text)) {
    if (word.size() < 4) continue;
    // Up to two last letters are dropped but at least four kept, so other endings still match:
    // "garden" gives "gard", "kitchen" gives "kitch", "maps" stays whole. Lengths count code
    // points, not bytes.
    const std::size_t keep = std::max<std::size_t>(4, word.size() - 2);
    out.push_back(base::text::encode_utf8(std::u32string_view(word).substr(0, keep)));
  }
  return out;
}

// A project is mentioned when every stem of at least one of its labels begins some word of the
// text, in any order: "Garden Plan" is found in "plans for the gardens". The project whose id is
// `current` is left out.
std::vector<Entry> mentioned(const base::json::Object& raw, const base::json::Value& text,
                             const std::optional<std::string>& current) {
  std::vector<std::string> words;
  if (base::json::truthy(text)) {
    for (const auto& w : words_of(text_of(text))) words.push_back(base::text::encode_utf8(w));
  }
  const auto begins_a_word = [&](const std::string& stem) {
    return std::any_of(words.begin(), words.end(), [&](const std::string& w) { return w.rfind(stem, 0) == 0; });
  };
  std::vector<Entry> out;
  for (const auto& e : projects(raw)) {
    if (current && text_of(*e.find("id")) == *current) continue;
    if (!given(e, "name") && !given(e, "folder")) continue;
    std::vector<base::json::Value> labels = {*e.find("name")};
    std::string dashed = text_of(*e.find("alias"));
    std::replace(dashed.begin(), dashed.end(), '-', ' ');
    labels.emplace_back(dashed);
    if (given(e, "folder")) {
      labels.emplace_back(std::filesystem::path(text_of(*e.find("folder"))).filename().string());
    }
    for (const auto& label : labels) {
      const auto stems = _stems(label);
      // A label with no word of four letters has no stems, and all_of over an empty list is true,
      // so without the first test it would match any text.
      if (!stems.empty() && std::all_of(stems.begin(), stems.end(), begins_a_word)) {
        out.push_back(e);
        break;
      }
    }
  }
  return out;
}

// Each run of other characters becomes one dash, then the ends are trimmed and the rest
// lower-cased: "My  Garden!" gives "my-garden". A name with nothing left becomes "project".
std::string new_alias(const base::json::Object& raw, std::string_view name) {
  const std::u32string points = base::text::decode_code_points(name, base::text::Errors::replace);
  std::u32string base_points;
  bool is_in_run = false;
  for (const char32_t c : points) {
    if (base::text::is_word(c)) {
      base_points += c;
      is_in_run = false;
    } else if (!is_in_run) {
      base_points += U'-';
      is_in_run = true;
    }
  }
  std::string base_alias = base::text::lower(base::text::strip(base::text::encode_utf8(base_points), "-_"));
  if (base_alias.empty()) base_alias = "project";
  // The default alias is reserved even when no entry shows it, because a project stored without an
  // alias goes by it.
  std::vector<std::string> taken = {std::string(DEFAULT_ALIAS)};
  for (const auto& e : projects(raw)) taken.push_back(text_of(*e.find("alias")));
  const auto is_taken = [&](const std::string& a) { return std::find(taken.begin(), taken.end(), a) != taken.end(); };
  if (!is_taken(base_alias)) return base_alias;
  // Numbering starts at 2: with "garden" and "garden-2" taken, the result is "garden-3".
  for (int n = 2;; ++n) {
    const std::string candidate = base_alias + "-" + std::to_string(n);
    if (!is_taken(candidate)) return candidate;
  }
}

}  // namespace vuziru::state
