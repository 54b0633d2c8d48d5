#include "workspace/workspace.hpp"

#include "lib/frame/command_frame.hpp"

namespace halvane_lib::workspace {

Result<std::shared_ptr<Workspace>> Workspace::open(const std::filesystem::path&) { return fail(kNotBuiltYet); }

}  // namespace halvane_lib::workspace
