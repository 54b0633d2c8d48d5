#pragma once
// One running instance per data directory: an exclusive lock on the directory, held until the process ends.
#include <filesystem>

#include "common/result.hpp"

namespace halvane_lib {

inline constexpr const char* kAlreadyRunning = "Halvane is already running.";

enum class InstanceLock { acquired, held_elsewhere };

// Creates the directory when needed and locks it. The descriptor stays open (and locked) for the life
// of the process; it is not inherited by child processes.
Result<InstanceLock> lock_data_directory(const std::filesystem::path& directory);

}  // namespace halvane_lib
