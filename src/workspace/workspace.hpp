#pragma once
#include <filesystem>
#include <memory>

#include "common/result.hpp"

namespace halvane_lib::workspace {

class Workspace {
 public:
  static Result<std::shared_ptr<Workspace>> open(const std::filesystem::path& directory);
};

}  // namespace halvane_lib::workspace
