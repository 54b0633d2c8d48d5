#pragma once
// Saving the page's CSV set list: the text is checked, the user picks a place, and the bytes go unchanged
// through a destination so the list takes its name only when complete and synced.
#include <string>
#include <string_view>

#include "common/durable_file.hpp"
#include "common/result.hpp"
#include "export/destination.hpp"
#include "lib/frame/app.hpp"

namespace halvane_lib::export_ {

inline constexpr std::size_t kSetListMinBytes = 19;
inline constexpr std::size_t kSetListMaxBytes = 4'194'304;
inline constexpr std::size_t kSetListNameMaxBytes = 400;

// The handler's checks, in order: "Invalid CSV set list.", then "Invalid set list filename.".
Status check_set_list(std::string_view contents, std::string_view filename);

// Dialog, extension rule, destination, write and publish. True when saved, false when the dialog was
// dismissed, or a message.
Result<bool> set_list_worker(Dialogs& dialogs, const std::string& contents, const std::string& filename,
                             FileOps& ops = system_file_ops());

// Writes `contents` into the destination's file and publishes it.
Status write_set_list(Destination& destination, std::string_view contents);

}  // namespace halvane_lib::export_
