/*
 * Turns a page call into exactly one answer. handle_page_call refuses "plugin:" names, oversized
 * argument text, text that does not parse strictly and text that is not a JSON object, answering
 * each refusal directly. It then hands the name, the parsed arguments and the responder to
 * command_dispatch. command_dispatch wraps the responder in a Reply carrying a fixed failure text.
 * It runs studio_unsaved and studio_recording_status inline on the calling thread, and submits the
 * nine table commands to the command runtime. When no name matches, the caller answers "not found"
 * itself.
 */
#include "lib/dispatch.hpp"

#include <array>

#include "cache/cache_command.hpp"
#include "common/blocking_pool.hpp"
#include "common/request_reader.hpp"
#include "engine/audio_command.hpp"
#include "export/export_commands.hpp"
#include "export/recording_state.hpp"
#include "lib/unsaved.hpp"
#include "media/analysis_command.hpp"
#include "service/service_command.hpp"
#include "workspace/workspace_commands.hpp"

namespace halvane_lib {
namespace {

// One row of the asynchronous table. `failure_text` becomes the Reply's fallback, which is sent
// when the handler drops its call without answering.
struct AsyncCommand {
  std::string_view name;
  void (*handler)(CommandCall);
  std::string_view failure_text;
};

// Searched linearly by exact name, so row order does not matter as long as names stay distinct.
// Adding a command means adding a row and raising the element count in the type.
constexpr std::array<AsyncCommand, 9> kAsyncCommands{{
    {"studio_audio", studio_audio, "Audio worker failed."},
    {"studio_workspace", studio_workspace, "Project worker failed."},
    {"studio_relink", studio_relink, "Relink worker failed."},
    {"studio_cache", studio_cache, "Local cache worker failed."},
    {"studio_import", studio_import, "Import worker failed."},
    {"studio_service", studio_service, "Studio service worker failed."},
    {"studio_analysis", studio_analysis, "Analysis worker failed."},
    {"studio_export", studio_export, "Export worker failed."},
    {"studio_save_set_list", studio_save_set_list, "Set list export failed."},
}};

// The state is read before `dirty`, so an unregistered Unsaved is reported ahead of any argument
// error. Success answers JSON null; the stored flag is what is_busy reads when deciding whether
// quitting would lose work.
void studio_unsaved(const CommandCall& call) {
  auto state = state_argument<Unsaved>(call, "state");
  if (!state) return call.answer(fail(state.error()));
  auto dirty = page_argument(call, "dirty", reader::as_bool);
  if (!dirty) return call.answer(fail(dirty.error()));
  (*state)->dirty.store(*dirty);
  call.answer(Json(nullptr));
}

// The status is turned into JSON inside the inner block, so the lock is released before the answer
// is sent. A lock that cannot be taken answers a fixed message instead of a status.
void studio_recording_status(const CommandCall& call) {
  auto state = state_argument<export_::RecordingState>(call, "state");
  if (!state) return call.answer(fail(state.error()));
  Json status;
  {
    auto guard = (*state)->status->lock();
    if (!guard) return call.answer(fail("Recording status unavailable."));
    status = export_::recording_status_json(**guard);
  }
  call.answer(std::move(status));
}

}  // namespace

// Both immediate commands get the generic failure text "Command NAME failed.". If a handler throws
// before answering, `call` is destroyed when this block ends. With it goes the last Reply copy,
// whose destructor sends that text, so the page still gets one answer while the exception is
// swallowed.
bool command_dispatch(const std::shared_ptr<App>& app, const std::string& name, Json args, Responder respond) {
  if (name == "studio_unsaved" || name == "studio_recording_status") {
    CommandCall call(name, std::move(args), app, Reply(std::move(respond), "Command " + name + " failed."));
    try {
      if (name == "studio_unsaved") {
        studio_unsaved(call);
      } else {
        studio_recording_status(call);
      }
    } catch (...) {
    }
    // True is returned even when the handler threw, because the Reply has already answered on its
    // way out.
    return true;
  }
  for (const auto& command : kAsyncCommands) {
    if (command.name != name) continue;
    // The arguments and the responder are moved only once a row matches. When nothing matches they
    // stay untouched, and the responder is simply dropped when this function returns false.
    CommandCall call(name, std::move(args), app, Reply(std::move(respond), std::string(command.failure_text)));
    // The lambda captures the function pointer and the whole call by value, so the submitted task
    // owns everything it needs after this function returns.
    auto handler = command.handler;
    // A handler that throws drops its call, and the dropped reply answers the command's fixed text.
    command_runtime().submit([handler, call = std::move(call)]() mutable { handler(std::move(call)); });
    return true;
  }
  return false;
}

// Checks run in order: name prefix, size, strict parse, then object type. The first refusal is
// answered through `respond` and nothing is dispatched.
void handle_page_call(const std::shared_ptr<App>& app, std::string_view name, std::string_view args_text,
                      Responder respond) {
  std::string command(name);
  if (command.starts_with("plugin:")) return respond(fail("Command " + command + " not allowed by ACL"));
  // The size is checked before parsing, so oversized text is never parsed. The limit is 67,108,864
  // bytes, and text of exactly that size still passes.
  if (args_text.size() > kMaxArgumentBytes) {
    return respond(fail("invalid args for command `" + command + "`: argument text exceeds 64 MiB"));
  }
  Json args = Json::object();
  // Empty argument text stands for an empty object, so commands that take no arguments can be
  // called with nothing.
  if (!args_text.empty()) {
    auto parsed = parse_json_strict(args_text);
    if (!parsed) return respond(fail("invalid args for command `" + command + "`: " + parsed.error()));
    // Text such as "[1]" or "null" parses but is refused here, because every command reads its
    // arguments as members of a map.
    if (!parsed->is_object()) {
      return respond(fail("invalid args for command `" + command + "`: " + reader::invalid_type(*parsed, "a map")));
    }
    args = std::move(*parsed);
  }
  // A copy is kept because command_dispatch receives the responder by move. Without this copy,
  // nothing would be left to answer "not found" when command_dispatch returns false.
  Responder shared = respond;
  if (!command_dispatch(app, command, std::move(args), std::move(respond))) {
    shared(fail("Command " + command + " not found"));
  }
}

}  // namespace halvane_lib
