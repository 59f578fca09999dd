// platform/shared_library.hpp
//
// A shared library loaded while the program runs, for what only a few commands need: the HTTP
// client's library and the many libraries it brings are mapped by the commands that talk to a
// server, not by every hook process at its start. What the library's functions do is the
// caller's business; this only finds them.
#pragma once

#include <optional>
#include <string>

namespace platform {

class SharedLibrary {
 public:
  // Loads the library `soname` ("libcurl.so.4"), looked up as the loader looks up the
  // program's own libraries, with all its symbols bound at once and kept out of the global
  // scope. Gives no value when it cannot be loaded, with the loader's reason in `why`. A
  // loaded library stays until the process ends: libraries that keep global state (OpenSSL
  // under libcurl) are not safe to unload.
  static std::optional<SharedLibrary> load(const std::string& soname, std::string& why);

  // The address of the function or object `name` in the library, or nullptr (with the
  // loader's reason in `why`) when the library has no such symbol.
  void* find(const std::string& name, std::string& why) const;

 private:
  explicit SharedLibrary(void* handle) : m_handle(handle) {}
  void* m_handle;
};

}  // namespace platform
