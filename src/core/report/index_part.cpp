// core/report/index_part.cpp: the part "index": how the chat index talks.db stands. It opens
// the index only read-only, takes none of its writer's locks, and never opens one that is kept
// with a write-ahead log: reading such a database writes beside it.
#include <algorithm>
#include <map>

#include "base/path_text.hpp"
#include "core/config/config.hpp"
#include "core/index/reader.hpp"
#include "core/report/report.hpp"
#include "core/store/sqlite_db.hpp"
#include "core/talks/record.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace core::report {

namespace {

namespace sqlite = store::sqlite;

// The length is given because the sixteenth byte is a NUL: built from the bare literal, the view
// would end before it and hold 15 bytes.
inline constexpr std::string_view MAGIC{"SQLite format 3\0", 16};
// Just enough to reach the bytes at offsets 18 and 19, which _index looks at.
inline constexpr std::size_t HEADER_BYTES = 20;
inline constexpr double BUSY_WAIT_SECONDS = 1.0;

// The journal formats in the order they are shown, after the assistants' own.
inline constexpr std::string_view NOT_UNDERSTOOD = "not understood";
inline constexpr std::string_view OTHER = "other";
// Stands for all files of an index whose table "files" has no column "fmt", where no format can be
// told.
inline constexpr std::string_view OLDER = "of an older kind of index";

// Maps a stored format to one of a closed set of names: a known archive key, NOT_UNDERSTOOD or
// OTHER. NULL, a number or an unknown text all become OTHER, so no free text from the database
// reaches the line, and journals() knows every name it can meet.
std::string shown_format(const sqlite::Value& fmt) {
  const std::string* text = std::get_if<std::string>(&fmt);
  if (text == nullptr) return std::string(OTHER);
  if (*text == "unknown") return std::string(NOT_UNDERSTOOD);
  for (const std::string_view key : config::ARCHIVES) {
    if (*text == key) return *text;
  }
  return std::string(OTHER);
}

// Anything that is not an integer, NULL included, counts as 0.
std::int64_t whole(const sqlite::Value& value) {
  const std::int64_t* n = std::get_if<std::int64_t>(&value);
  return n ? *n : 0;
}

// May return fewer than HEADER_BYTES for a short file, so the caller checks the size before it
// looks at a byte. The descriptor is closed on return.
std::string header_of(const std::string& path) {
  const platform::UniqueFd fd = platform::open_regular(path);
  return platform::read_up_to(fd.get(), HEADER_BYTES, path);
}

// What read_index gathers for _index to put into words. `latest` keeps its default value when no
// record has a text as its time.
struct Told {
  bool is_this_reader = false;
  std::map<std::string, std::int64_t> tally;
  std::int64_t records = 0;
  base::json::Value latest;
  bool has_speech = false;
};

// Reads all figures through one connection that ends with the call. To be called only after _index
// has ruled out a write-ahead log. A sqlite::Error passes to the caller, which then shows none of
// the figures.
Told read_index(const std::string& path) {
  sqlite::Connection db = sqlite::Connection::open_read_only(
      index::_file_uri(platform::absolute_path(path).string()) + "?mode=ro", BUSY_WAIT_SECONDS);
  Told told;
  // A missing row, or a value that is no text, counts as another reader's index.
  const auto version = db.query("SELECT value FROM meta WHERE key = 'reader_version'");
  if (!version.empty() && !version[0].empty()) {
    const std::string* text = std::get_if<std::string>(&version[0][0]);
    told.is_this_reader = text != nullptr && *text == talks::READER_VERSION;
  }
  bool has_fmt = false;
  // Column 1 of each table_info row is the column's name. This is asked first because selecting
  // "fmt" from a table without it would fail the whole reading.
  for (const sqlite::Row& column : db.query("PRAGMA table_info(files)")) {
    if (column.size() > 1 && std::get_if<std::string>(&column[1]) && std::get<std::string>(column[1]) == "fmt") {
      has_fmt = true;
    }
  }
  if (has_fmt) {
    for (const sqlite::Row& row : db.query("SELECT fmt, count(*) FROM files GROUP BY fmt")) {
      // Added up, not assigned, since several stored formats can share one shown name: two unknown
      // ones with 2 and 3 files give OTHER 5.
      told.tally[shown_format(row[0])] += whole(row[1]);
    }
  } else {
    told.tally[std::string(OLDER)] = whole(db.query("SELECT count(*) FROM files")[0][0]);
  }
  // An aggregate without GROUP BY gives exactly one row even for an empty table, so [0][0] exists
  // here and in the next query, where max(ts) is then NULL.
  told.records = whole(db.query("SELECT count(*) FROM records")[0][0]);
  const sqlite::Value latest = db.query("SELECT max(ts) FROM records")[0][0];
  if (const std::string* ts = std::get_if<std::string>(&latest)) told.latest = base::json::Value(*ts);
  told.has_speech = !db.query("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'records_speech'").empty();
  return told;
}

// Lists the counts with the archive names sorted first and the three collecting names last,
// leaving out zeros: OTHER 5 and NOT_UNDERSTOOD 1 give "not understood 1, other 5". With nothing
// to list the answer is "0".
std::string journals(const std::map<std::string, std::int64_t>& tally) {
  std::vector<std::string> order(config::ARCHIVES.begin(), config::ARCHIVES.end());
  std::sort(order.begin(), order.end());
  order.emplace_back(NOT_UNDERSTOOD);
  order.emplace_back(OTHER);
  order.emplace_back(OLDER);
  std::string text;
  for (const std::string& name : order) {
    const auto found = tally.find(name);
    if (found == tally.end() || found->second == 0) continue;
    if (!text.empty()) text += ", ";
    text += name + " " + std::to_string(found->second);
  }
  return text.empty() ? "0" : text;
}

}  // namespace

// Always returns a single line. The checks run from the outside in: the place, the entries beside
// it, the header, and only then the database itself. From the size onward, every early answer
// still starts with `head`, so size and age are told even when the content is not read.
std::vector<std::string> _index(const config::Config& cfg, double now) {
  const std::string path = base::path_text::join(cfg.data_dir, "cache", "talks.db");
  const std::string what = _what(path);
  if (what == "nothing") return {"index: absent"};
  if (what != "file") return {"index: " + no_file("its place")};

  const platform::FileInfo info = platform::file_info(path);
  // The file's time is in nanoseconds and `now` in seconds, hence the division: a `now` of 1000
  // and a time of 940e9 give an age of 60 seconds.
  const std::string head =
      "index: there, " + _size(info.size_bytes) + ", written " + _ago(now - static_cast<double>(info.mtime_ns) / 1e9);
  std::string header;
  std::vector<std::string> sides;
  try {
    for (const std::string_view side : SIDES) sides.push_back(_what(path + std::string(side)));
    header = header_of(path);
  } catch (const platform::OsError&) {
    return {head + ", cannot be read (" + _kind(std::current_exception()) + ")"};
  }
  for (const std::string& side : sides) {
    if (side != "nothing" && side != "file") return {head + ", not read: something that is no file stands beside it"};
  }
  // Bytes 18 and 19 of the header are the file format's write and read versions; 2 is WAL.
  const bool marks_wal = header.size() >= MAGIC.size() && header.compare(0, MAGIC.size(), MAGIC) == 0 &&
                         ((header.size() > 18 && header[18] == 2) || (header.size() > 19 && header[19] == 2));
  // The positions in SIDES matter: entries 1 and 2 count as signs of the log, entry 0 does not.
  // The header is needed as well, since a database can be set to this mode with nothing beside it.
  if (sides[1] != "nothing" || sides[2] != "nothing" || marks_wal) {
    return {head + ", not read: it is kept with a write-ahead log, and to read that is to write beside it"};
  }
  Told told;
  try {
    told = read_index(path);
  } catch (const sqlite::Error&) {
    return {head + ", cannot be read (" + _kind(std::current_exception()) + ")"};
  }
  // Another reader's version changes only these words; the figures below are shown either way.
  std::string line = head + (told.is_this_reader ? ", by this reader" : ", by another reader");
  line += std::string(SEP) + "journals: " + journals(told.tally);
  line += std::string(SEP) + "records: " + std::to_string(told.records);
  line += std::string(SEP) + "the latest: " + _moment(told.latest);
  line += std::string(SEP) + "index of the speech: " + (told.has_speech ? "yes" : "no");
  return {line};
}

}  // namespace core::report
