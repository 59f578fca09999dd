#include "platform/shared_library.hpp"

#include <dlfcn.h>

namespace platform {

namespace {

// dlerror() is the loader's last message of this thread, and clears it once read.
std::string loader_reason() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown reason";
}

}  // namespace

std::optional<SharedLibrary> SharedLibrary::load(const std::string& soname, std::string& why) {
  void* handle = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    why = loader_reason();
    return std::nullopt;
  }
  return SharedLibrary(handle);
}

void* SharedLibrary::find(const std::string& name, std::string& why) const {
  (void)::dlerror();  // a null symbol is told from a missing one by the loader's message
  void* address = ::dlsym(m_handle, name.c_str());
  if (address == nullptr) why = loader_reason();
  return address;
}

}  // namespace platform
