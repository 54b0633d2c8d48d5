#pragma once
#include <filesystem>
#include <memory>

#include "common/poisonable.hpp"

namespace halvane_lib {

// The local cache's directory. Setup fixes the path once; the lock makes cache operations take turns.
struct CacheDir {
  explicit CacheDir(std::filesystem::path directory) : path(std::move(directory)) {}
  Poisonable<std::filesystem::path> path;
};

}  // namespace halvane_lib
