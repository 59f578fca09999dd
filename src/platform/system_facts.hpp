// platform/system_facts.hpp
//
// What the system tells about itself for a diagnostic screen: its name, release and machine
// type, and the room left on the volume that holds a folder. Access tests of folders are in
// platform/files.hpp (can_write_into).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

struct SystemNames {
  std::string name;     // "Linux"
  std::string release;  // the kernel's release text
  std::string machine;  // "x86_64"
};

// The system's own names, as uname(2) gives them. Throws OsError("uname").
SystemNames system_names();

// The bytes an unprivileged user may still write on the volume that holds `folder`
// (statvfs(2): available blocks times the fragment size). Throws OsError("statvfs", folder).
std::uint64_t free_bytes(const std::filesystem::path& folder);

}  // namespace platform
