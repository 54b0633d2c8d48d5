/*
 * Handles the page's studio_audio command. The handler reads its state and request arguments,
 * answers a status request at once from a copied snapshot, and checks that audio is running before
 * a recording start. Everything else is bundled into WorkerItems and run on a worker, which sends
 * commands to the engine thread and waits up to the acknowledgement wait for a reply. Loads first
 * decode the track under a one-at-a-time flag, and recording starts first claim the shared
 * recording status, ask for a destination and build a recorder.
 */
#include "engine/audio_command.hpp"

#include <atomic>
#include <memory>

#include "common/scope_exit.hpp"
#include "engine/audio_request.hpp"
#include "engine/engine_state.hpp"
#include "engine/engine_status.hpp"
#include "export/destination.hpp"
#include "export/recorder.hpp"
#include "export/recording_state.hpp"
#include "media/decoded_track.hpp"
#include "workspace/workspace_state.hpp"

namespace halvane_lib {

namespace engine {

namespace {

// Slots 0 to 5 are accepted, matching the six lanes of AudioStatus.
constexpr std::uint64_t kHighestLoadSlot = 5;
// 60 seconds of 48 kHz stereo 24-bit audio.
constexpr std::uint64_t kRecordingReserve = 17'280'000;

// What the handler hands to the worker; nothing else is shared with it.
struct WorkerItems {
  std::shared_ptr<App> app;
  CommandSender commands;
  Request request;
  std::shared_ptr<Poisonable<export_::RecordingStatus>> recording;
  // One flag shared by all loads of this engine state, so two workers never decode at the same
  // time.
  std::shared_ptr<std::atomic<bool>> loading;
  std::shared_ptr<workspace::Workspace> workspace;
  std::chrono::steady_clock::duration acknowledgement_wait;
};

EngineReply send(const WorkerItems& items, EngineCommand::Payload payload) {
  return send_engine_command(items.commands, std::move(payload), items.acknowledgement_wait);
}

Answer load(const WorkerItems& items, const request::Load& load) {
  if (load.slot > kHighestLoadSlot) return fail("Invalid deck or lane.");
  // A set flag refuses the load at once instead of waiting. The flag is set before the Claim
  // exists, but the Claim is the lambda's first step, so it clears the flag on every way out of
  // the lambda.
  if (!OnceAtATime::try_set(*items.loading)) return fail("Another track is loading.");
  Result<media::DecodedTrack> decoded = [&]() -> Result<media::DecodedTrack> {
    // Only the lookup and the decoding exclude other loads; the flag is clear again, whatever happens,
    // before the track travels to the engine.
    OnceAtATime::Claim claim(items.loading.get());
    auto path = items.workspace->track_path(load.id);
    if (!path) return fail(path.error());
    std::atomic<bool> never_cancelled{false};
    return media::decode(*path, never_cancelled, true);
  }();
  if (!decoded) return fail(decoded.error());
  // The decoded track moves into the command; the loading flag is already clear, so another load
  // may begin while this one travels to the engine.
  return send(items, EngineCommand::Load{load.slot, load.id, std::move(*decoded)});
}

Answer record_start(const WorkerItems& items) {
  {
    // The check and the setting of active happen under one lock, so two concurrent starts cannot
    // both pass; the lock is dropped before the dialog, which may wait on the user.
    auto record = items.recording->lock();
    if (!record) return fail("Recording status unavailable.");
    if ((*record)->active) return fail("A recording is already active.");
    (*record)->active = true;
    (*record)->completed = false;
    (*record)->frames = 0;
    (*record)->message = "Choose a recording destination.";
  }

  // Every failure after the claim goes through ended, which clears active and stores the message
  // so the status shows why; if the lock fails, the message is only returned.
  auto ended = [&](std::string message) -> Answer {
    if (auto record = items.recording->lock()) {
      (*record)->active = false;
      (*record)->message = message;
    }
    return fail(std::move(message));
  };

  DialogChoice choice;
  if (items.app && items.app->dialogs) {
    // Without an app or a dialog service, choice keeps its default value.
    choice = items.app->dialogs->save_file(FileFilter{"Stereo WAV", {"wav"}}, "Halvane live.wav");
  }
  if (choice.kind == DialogChoice::Kind::dismissed) return ended("Recording cancelled.");
  if (choice.kind == DialogChoice::Kind::not_a_path) return ended("Invalid recording destination.");

  // The reserve works out as 60 × 48,000 frames × 2 channels × 3 bytes = 17,280,000.
  auto destination = export_::Destination::create(choice.path, kRecordingReserve);
  if (!destination) return ended(destination.error());
  // The recorder also receives the shared recording status.
  auto recorder = export_::Recorder::create(std::move(*destination), items.recording);
  if (!recorder) return ended(recorder.error());
  // A refused start drops the recorder, whose writer then ends the recording on its own.
  return send(items, EngineCommand::StartRecording{std::move(*recorder)});
}

Answer audio_worker(const WorkerItems& items) {
  // Load, RecordStart and RecordStop get their own handling; every other request goes to the
  // engine whole, wrapped in an Audio command.
  if (auto* r = std::get_if<request::Load>(&items.request)) return load(items, *r);
  if (std::holds_alternative<request::RecordStart>(items.request)) return record_start(items);
  if (std::holds_alternative<request::RecordStop>(items.request)) {
    return send(items, EngineCommand::StopRecording{});
  }
  return send(items, EngineCommand::Audio{items.request});
}

}  // namespace

void studio_audio(CommandCall call, const AudioCommandSeams& seams) {
  // Arguments are read in this order and the first failure is the answer, so a bad state argument
  // hides a bad request.
  auto recordings = state_argument<export_::RecordingState>(call, "recordings");
  if (!recordings) return call.answer(fail(recordings.error()));
  auto state = state_argument<EngineState>(call, "state");
  if (!state) return call.answer(fail(state.error()));
  auto workspace_state = state_argument<WorkspaceState>(call, "workspace");
  if (!workspace_state) return call.answer(fail(workspace_state.error()));
  auto request = page_argument(call, "request", read_audio_request);
  if (!request) return call.answer(fail(request.error()));

  // Status is answered on the calling thread, with no worker and no engine acknowledgement.
  if (std::holds_alternative<request::Status>(*request)) {
    // Copied out under the lock; the JSON is built after releasing it.
    std::optional<AudioStatus> copy;
    {
      auto snapshot = (*state)->status->lock();
      if (!snapshot) return call.answer(fail("Audio status unavailable."));
      // The snapshot is copied whole, so the lock is held only for the copy.
      copy.emplace(**snapshot);
    }
    return call.answer(engine_status_json(*copy));
  }

  CommandSender commands = (*state)->commands;
  // A failure to get the workspace answers every request other than status.
  auto workspace = (*workspace_state)->get();
  if (!workspace) return call.answer(fail(workspace.error()));

  if (std::holds_alternative<request::RecordStart>(*request)) {
    // This lock guard lives only inside the block, so the running check is not held while the
    // worker runs.
    auto snapshot = (*state)->status->lock();
    if (!snapshot) return call.answer(fail("Audio status unavailable."));
    if (!(*snapshot)->running) return call.answer(fail("Start audio output before recording."));
  }

  WorkerItems items{call.app(),           std::move(commands),       std::move(*request),
                    (*recordings)->status, (*state)->loading,          std::move(*workspace),
                    seams.acknowledgement_wait};
  // items is moved into the worker lambda, so the worker owns its shared pointers and the request.
  run_worker(call, [items = std::move(items)]() -> Answer { return audio_worker(items); });
}

}  // namespace engine

// The plain command uses the default seams, a ten-second acknowledgement wait.
void studio_audio(CommandCall call) { engine::studio_audio(std::move(call), engine::AudioCommandSeams{}); }

}  // namespace halvane_lib
