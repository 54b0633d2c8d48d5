#pragma once
#include <functional>
#include <memory>

#include "page/app_config.hpp"

namespace halvane_lib {

// Runs `build` on a dedicated thread with an 8 MiB stack and waits for it there and then. A build that
// throws ends the process with code 101 after one line on standard error; so does a thread that cannot
// be created, with the system's reason.
std::shared_ptr<const page::ApplicationContext> build_context_on_large_stack(
    std::function<page::ApplicationContext()> build);

}  // namespace halvane_lib
