/*
 * Builds the path `pro/device.keys` under the data folder, touching no file.
 */
#include "account/project.hpp"

namespace account::cloud::project {

std::filesystem::path device_keys(const core::config::Config& cfg) {
  return std::filesystem::path(cfg.data_dir) / "pro" / "device.keys";
}

}  // namespace account::cloud::project
