// core/update/unpack.hpp
//
// Turning a downloaded update package into a candidate program folder: a zip or a
// gzip-compressed tar (a plain tar is refused) whose every member lies in the top folder
// "talvonix.dist". Nothing in the package is trusted: names that climb out, name a drive or a
// stream, links, hard links and special files are refused, the declared sizes together may not
// pass LIMIT, every file is written by our own code, created exclusively and capped at its
// declared size. Whether the result is a signed release is the update check's question
// (core/update/check.hpp); reading the archives is core/release/archive_read.hpp.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace core::update {

inline constexpr std::string_view TOP = "talvonix.dist";

// Unpacks the package `archive` into `destination` (made when missing) and gives the path of
// TOP inside it, whether or not any member made it. A gzip file is read as tar, anything else
// as zip. Throws ValueError "Unsafe package path." (a name whose first part, "\" counting as
// "/", is not exactly TOP, or with a "." or ".." part or a ":"), "Package is too large." (a
// negative size, or all declared sizes so far above LIMIT, folders included), "Linked package
// member." (a zip member whose mode says link), "Nonregular package member." (a tar member
// that is neither a folder nor a regular file); release::ArchiveError for damage or a foreign
// file; platform::OsError for the file system (EEXIST for a second member at one path). Files
// get 0755 when the member's mode has an execute bit, else 0644. The first failure ends the
// call; what was written before stays for the caller to remove.
std::string unpack(const std::string& archive, const std::string& destination);

}  // namespace core::update
