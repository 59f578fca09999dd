#include "core/update/unpack.hpp"

#include <optional>
#include <vector>

#include "base/path_text.hpp"
#include "core/release/archive_read.hpp"
#include "core/release/kept_bundle.hpp"
#include "core/update/updates.hpp"
#include "platform/faults.hpp"
#include "platform/files.hpp"
#include "platform/member_write.hpp"

namespace core::update {

namespace {

namespace path_text = base::path_text;
using release::ArchiveReader;
using release::Member;
using release::MemberKind;

constexpr std::size_t BLOCK_BYTES = 64 * 1024;

// The member path rule: the parts of the name below `destination`, or a refusal; the declared
// size joins the running total first of all.
std::vector<std::string> member_parts(std::string name, std::int64_t size_bytes, std::int64_t& total_bytes) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    parts.push_back(name.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.front() != TOP) throw ValueError("Unsafe package path.");
  for (const std::string& part : parts) {
    if (part == "." || part == ".." || part.find(':') != std::string::npos) throw ValueError("Unsafe package path.");
  }
  if (size_bytes < 0 || size_bytes > LIMIT - total_bytes) throw ValueError("Package is too large.");
  total_bytes += size_bytes;
  std::vector<std::string> kept;
  for (std::string& part : parts) {
    if (!part.empty()) kept.push_back(std::move(part));
  }
  return kept;
}

std::string joined(const std::string& root, const std::vector<std::string>& parts, std::size_t count) {
  std::string path = root;
  for (std::size_t i = 0; i < count; ++i) path = path_text::join(path, parts[i]);
  return path;
}

void make_folder_member(const std::string& destination, const std::vector<std::string>& parts) {
  // Nothing here ever makes a link, so none can stand on the way; checked all the same, as
  // make_folders would go through one.
  std::vector<std::string> with_leaf = parts;
  with_leaf.emplace_back("x");
  if (!release::_real_folders(destination, with_leaf)) throw ValueError("Unsafe package path.");
  platform::make_folders(joined(destination, parts, parts.size()));
}

void save(ArchiveReader& reader, const std::string& destination, const std::vector<std::string>& parts,
          std::uint32_t mode) {
  if (!release::_real_folders(destination, parts)) throw ValueError("Unsafe package path.");
  platform::make_folders(joined(destination, parts, parts.size() - 1));
  platform::NewFile file(joined(destination, parts, parts.size()));
  std::string block(BLOCK_BYTES, '\0');
  while (const std::size_t got = reader.read(block.data(), block.size())) {
    file.write(std::string_view(block.data(), got));
  }
  file.set_mode((mode & 0111) != 0 ? 0755 : 0644);
  file.close();
}

}  // namespace

std::string unpack(const std::string& archive, const std::string& destination) {
  platform::faults::point("update.unpack");
  const bool is_tar = release::starts_as_gzip(archive);
  ArchiveReader reader(archive, is_tar ? release::ArchiveFormat::gzip_tar : release::ArchiveFormat::zip);
  std::int64_t total_bytes = 0;
  while (const std::optional<Member> member = reader.next()) {
    // A name the reader cannot give as text cannot pass the path rule.
    if (!member->name) throw ValueError("Unsafe package path.");
    const std::vector<std::string> parts = member_parts(*member->name, member->size_bytes, total_bytes);
    const std::string& name = *member->name;
    if (is_tar) {
      if (member->kind == MemberKind::folder) {
        make_folder_member(destination, parts);
      } else if (member->kind == MemberKind::regular) {
        save(reader, destination, parts, member->mode);
      } else {
        throw ValueError("Nonregular package member.");
      }
      continue;
    }
    const bool is_folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
    if (is_folder) {
      make_folder_member(destination, parts);
    } else if ((member->mode & 0170000) == 0120000 || member->kind == MemberKind::symlink) {
      throw ValueError("Linked package member.");
    } else {
      save(reader, destination, parts, member->mode);
    }
  }
  reader.finish();
  return path_text::join(destination, TOP);
}

}  // namespace core::update
