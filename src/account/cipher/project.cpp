/*
 * Joins the configured data folder with the fixed place of the device file.
 */
#include "account/cipher/project.hpp"

namespace account::cipher::project {

std::filesystem::path device_keys(const core::config::Config& cfg) {
  return std::filesystem::path(cfg.data_dir) / "pro" / "device.keys";
}

}  // namespace account::cipher::project
