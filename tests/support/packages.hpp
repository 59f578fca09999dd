// support/packages.hpp
//
// Update packages made by hand for the tests: tar members written byte for byte (so that a
// test can put an absolute name, "..", a link, a hard link or a size no writer would make into
// a header), gzip around them, a whole folder as the package tree "talvonix.dist", and zip
// archives through libarchive's writer.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace support {

// One ustar header and its data, padded to 512 bytes. `type` is the typeflag ('0' file, '5'
// folder, '2' symbolic link, '1' hard link); `declared` the size field, the data's own size
// when negative.
inline std::string tar_member(const std::string& name, const std::string& data = "", char type = '0',
                              unsigned mode = 0644, long long declared = -1, const std::string& link = "") {
  std::string header(512, '\0');
  auto put = [&](std::size_t at, std::size_t width, const std::string& text) {
    std::copy_n(text.begin(), std::min(width, text.size()), header.begin() + static_cast<long>(at));
  };
  auto octal = [](unsigned long long value, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*llo", width - 1, value);
    return std::string(buffer);
  };
  put(0, 100, name);
  put(100, 8, octal(mode, 8));
  put(108, 8, octal(0, 8));
  put(116, 8, octal(0, 8));
  put(124, 12, octal(declared < 0 ? data.size() : static_cast<unsigned long long>(declared), 12));
  put(136, 12, octal(1700000000, 12));
  put(148, 8, "        ");
  header[156] = type;
  put(157, 100, link);
  put(257, 6, std::string("ustar\0", 6));
  put(263, 2, "00");
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  char check[8];
  std::snprintf(check, sizeof check, "%06o", sum);
  std::copy_n(check, 7, header.begin() + 148);
  std::string padded = data;
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return header + padded;
}

// The two empty blocks that end a tar.
inline std::string tar_end() { return std::string(1024, '\0'); }

// The fastest level: a package with the core executable is over 100 MB in a test build.
inline std::string gzip(const std::string& bytes) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, bytes.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The gzip-compressed tar of the tree `folder` under the top name `top`: folders first, then
// what they hold, names sorted; files with their permission bits.
inline std::string package_of(const std::filesystem::path& folder, const std::string& top = "talvonix.dist") {
  std::vector<std::filesystem::path> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  std::string tar = tar_member(top + "/", "", '5', 0755);
  for (const auto& path : entries) {
    const std::string name = top + "/" + std::filesystem::relative(path, folder).string();
    const auto status = std::filesystem::symlink_status(path);
    const unsigned mode = static_cast<unsigned>(status.permissions()) & 07777;
    if (std::filesystem::is_directory(status)) {
      tar += tar_member(name + "/", "", '5', mode);
    } else {
      std::ifstream in(path, std::ios::binary);
      const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      tar += tar_member(name, data, '0', mode);
    }
  }
  return gzip(tar + tar_end());
}

struct ZipMember {
  std::string name;
  std::string data;
  unsigned mode = 0100644;  // type bits included: 0120000 for a link
};

// A zip archive of `members`, in this order, written by libarchive.
inline std::string zip_of(const std::vector<ZipMember>& members) {
  struct archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  EXPECT_EQ(archive_write_open_memory(a, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
  for (const ZipMember& member : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    archive_entry_set_mode(entry, member.mode);
    if ((member.mode & 0170000) == 0120000) {
      archive_entry_set_symlink(entry, member.data.c_str());
    } else {
      archive_entry_set_size(entry, static_cast<la_int64_t>(member.data.size()));
    }
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << archive_error_string(a);
    if ((member.mode & 0170000) == 0100000 && !member.data.empty()) {
      archive_write_data(a, member.data.data(), member.data.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

}  // namespace support
