// vuziru/mapclient/site_offline.cpp
#include "vuziru/mapclient/site_offline.hpp"

#include <exception>
#include <filesystem>
#include <optional>

#include "base/bilingual.hpp"
#include "base/percent_format.hpp"
#include "platform/files.hpp"
#include "vuziru/state/state.hpp"

namespace vuziru::mapclient::site_offline {
namespace {

constexpr base::Said SAID[] = {
    // %s: the revision of the copy the cache holds.
    {"copy", "The site cannot be reached: the maps come from the copy kept at the last sync (revision %s).",
     "Сайт недоступен: карты берутся из копии, сохранённой при последней синхронизации (ревизия %s)."},
    {"no-copy",
     "The site cannot be reached, and this computer keeps no copy of the maps yet: run talvonix sync once it is "
     "back.",
     "Сайт недоступен, а копии карт на этом компьютере пока нет: запустите talvonix sync, когда он снова будет "
     "доступен."},
};

std::string_view said(std::string_view language, std::string_view key) {
  return base::said_text(SAID, language, key, "no such offline line: ");
}

}  // namespace

bool is_unreachable(const core::net::http_client::ExchangeError& error) noexcept {
  using Kind = core::net::http_client::ExchangeError::Kind;
  return error.kind() == Kind::unreachable || error.kind() == Kind::connect_timeout;
}

std::string line(const base::json::Object& cfg, std::string_view language) {
  std::optional<std::int64_t> revision;
  try {
    // Only a cache that is there is read: opening one would make it, and a command that just
    // tells of the site would leave a file behind.
    const std::string folder = base::json::string_or_empty(cfg, "cache_dir");
    const bool is_kept = !folder.empty() && platform::file_kind(std::filesystem::path(folder) / "client.sqlite3") ==
                                                platform::FileKind::regular;
    if (const auto copy = is_kept ? state::snapshot(cfg) : std::nullopt) revision = copy->revision;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    // A cache that cannot be read holds no copy that the person could rely on.
  }
  if (!revision) return std::string(said(language, "no-copy"));
  return base::percent_format(said(language, "copy"), {std::to_string(*revision)});
}

}  // namespace vuziru::mapclient::site_offline
