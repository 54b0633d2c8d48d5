#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "lib/frame/app.hpp"
#include "lib/frame/command_frame.hpp"

namespace halvane_lib {

// Routes one named command. Answers the two immediate commands on the calling thread and starts the
// nine others on the command runtime; answers nothing and returns false for any other name.
bool command_dispatch(const std::shared_ptr<App>& app, const std::string& name, Json args, Responder respond);

// What the page's bridge calls: the name and the argument text in, exactly one answer out (possibly on
// another thread). Refuses argument texts over 64 MiB, duplicate member names and nesting deeper than
// 128, "plugin:" names, and names that are not commands.
inline constexpr std::size_t kMaxArgumentBytes = 64u * 1024u * 1024u;
void handle_page_call(const std::shared_ptr<App>& app, std::string_view name, std::string_view args_text,
                      Responder respond);

}  // namespace halvane_lib
