#pragma once
#include <memory>
#include <string>

#include "common/result.hpp"
#include "workspace/workspace.hpp"

namespace halvane_lib {

// The open workspace, or the message of its failed opening, which every command that needs the
// workspace answers as its failure for the life of the process.
struct WorkspaceState {
  std::shared_ptr<workspace::Workspace> workspace;
  std::string open_failure;

  Result<std::shared_ptr<workspace::Workspace>> get() const {
    if (!workspace) return fail(open_failure);
    return workspace;
  }
};

}  // namespace halvane_lib
