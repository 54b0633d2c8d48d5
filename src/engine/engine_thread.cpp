/*
 * Links the engine thread to its callers and runs the engine loop. A caller builds a single-use
 * reply channel, pushes a command with its reply end onto the bounded queue, and waits on the
 * other end. Each pass of the loop takes at most one command, handles it, publishes the status and
 * answers it. The pass then reacts to device errors, refills the output ring and publishes on a
 * timer. The queue counts its senders, so the receiver can tell "empty for now" from "nobody will
 * ever send again". That second case ends the loop.
 */
#include "engine/engine_thread.hpp"

#include <thread>

#include "common/blocking_pool.hpp"
#include "engine/engine_status.hpp"

namespace halvane_lib::engine {

// ---- reply channel ----

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    // An existing unanswered channel is closed first, so its waiter wakes instead of waiting out
    // the timeout.
    close();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

void ReplySender::send(EngineReply reply) {
  if (!slot_) return;
  {
    std::lock_guard hold(slot_->mutex);
    if (!slot_->closed) slot_->reply = std::move(reply);
    // Marking the slot closed after storing the reply is what lets the waiter's predicate succeed.
    slot_->closed = true;
  }
  slot_->ready.notify_all();
  // Dropping the slot makes any later send, close or destructor a no-op, so each channel carries
  // at most one reply.
  slot_.reset();
}

void ReplySender::close() {
  if (!slot_) return;
  {
    std::lock_guard hold(slot_->mutex);
    slot_->closed = true;
  }
  slot_->ready.notify_all();
  slot_.reset();
}

std::optional<EngineReply> ReplyReceiver::wait_for(std::chrono::steady_clock::duration timeout) {
  std::unique_lock hold(slot_->mutex);
  // The predicate is checked again after each wakeup, so the call returns only when the channel is
  // closed or the timeout has run out.
  slot_->ready.wait_for(hold, timeout, [this] { return slot_->closed; });
  // The result is empty both on timeout and when the sender closed without replying.
  return std::move(slot_->reply);
}

std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
  auto slot = std::make_shared<ReplySender::Slot>();
  return {ReplySender(slot), ReplyReceiver(slot)};
}

// ---- command queue ----

class CommandQueue {
 public:
  explicit CommandQueue(std::size_t capacity) : capacity_(capacity) {}
  std::mutex mutex;
  std::deque<EngineCommand> commands;
  // Live senders that hold this queue; try_receive reports disconnection once this is zero and the
  // queue is drained.
  std::size_t senders = 0;
  // Cleared by the receiver's destructor so that later sends are refused.
  bool receiving = true;
  std::size_t capacity() const { return capacity_; }

 private:
  std::size_t capacity_;
};

CommandSender::CommandSender(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {
  // A default sender holds no queue and is not counted.
  if (queue_) {
    std::lock_guard hold(queue_->mutex);
    ++queue_->senders;
  }
}

CommandSender::CommandSender(const CommandSender& other) : CommandSender(other.queue_) {}

// The count stays the same: the moved-from sender is left without a queue, so its destructor does
// not decrement it.
CommandSender::CommandSender(CommandSender&& other) noexcept : queue_(std::move(other.queue_)) {}

CommandSender& CommandSender::operator=(CommandSender other) noexcept {
  // `other` already holds a counted copy or the moved-in queue, and after the swap its destructor
  // gives up the old queue and decrements that count.
  std::swap(queue_, other.queue_);
  return *this;
}

CommandSender::~CommandSender() {
  if (queue_) {
    std::lock_guard hold(queue_->mutex);
    --queue_->senders;
  }
}

bool CommandSender::try_send(EngineCommand command) const {
  if (!queue_) return false;
  std::lock_guard hold(queue_->mutex);
  // With a capacity of 64, a command is refused while 64 are already waiting. A refused command is
  // destroyed, which closes its reply channel.
  if (!queue_->receiving || queue_->commands.size() >= queue_->capacity()) return false;
  queue_->commands.push_back(std::move(command));
  return true;
}

CommandReceiver::~CommandReceiver() {
  if (!queue_) return;
  // The dropped commands are destroyed when the destructor returns, after the queue lock is
  // released, so closing their reply channels never happens under that lock.
  std::deque<EngineCommand> dropped;
  {
    std::lock_guard hold(queue_->mutex);
    queue_->receiving = false;
    dropped.swap(queue_->commands);
  }
}

Received CommandReceiver::try_receive() {
  std::lock_guard hold(queue_->mutex);
  if (!queue_->commands.empty()) {
    Received received(std::move(queue_->commands.front()));
    queue_->commands.pop_front();
    return received;
  }
  // Commands still waiting are delivered before disconnection is reported.
  if (queue_->senders == 0) return QueueDisconnected{};
  return QueueEmpty{};
}

std::pair<CommandSender, CommandReceiver> make_command_queue(std::size_t capacity) {
  auto queue = std::make_shared<CommandQueue>(capacity);
  return {CommandSender(queue), CommandReceiver(queue)};
}

EngineReply send_engine_command(const CommandSender& commands, EngineCommand::Payload payload,
                                std::chrono::steady_clock::duration wait) {
  auto [reply_sender, reply_receiver] = make_reply_channel();
  if (!commands.try_send(EngineCommand{std::move(payload), std::move(reply_sender)})) {
    // The command was dropped with the refused send, so the waiting side is never used.
    return fail("Audio command queue is busy. Try again.");
  }
  // The engine may reply after this wait ends; the reply then lands in a slot nobody reads.
  auto reply = reply_receiver.wait_for(wait);
  if (!reply) return fail("Audio engine did not acknowledge the command.");
  return std::move(*reply);
}

// ---- the loop ----

namespace {
void free_on_pool(std::vector<media::DecodedTrack> tracks) {
  auto held = std::make_shared<std::vector<media::DecodedTrack>>(std::move(tracks));
  // Cleared inside the task, so the memory goes back on the pool thread whoever drops the last copy.
  blocking_pool().submit([held] { held->clear(); });
}
}  // namespace

EngineLoop::EngineLoop(CommandReceiver commands, std::shared_ptr<Poisonable<AudioStatus>> status,
                       EngineSeams seams)
    : commands_(std::move(commands)), status_(std::move(status)), seams_(std::move(seams)) {
  // The default moves freeing off the engine thread; tests may pass their own function.
  if (!seams_.free_tracks) seams_.free_tracks = free_on_pool;
  parts_.backend = seams_.backend;
  // The first timed publication comes one interval after construction.
  last_timed_publication_ = seams_.clock();
}

EngineLoop::~EngineLoop() { release_all(); }

void EngineLoop::release_all() {
  discard_recorder();
  parts_.output.reset();
  for (Lane& lane : parts_.mixer.lanes) unload_lane(lane);
  // Tracks still pending here are dropped on this thread instead of being passed to free_tracks.
  parts_.released.clear();
}

void EngineLoop::discard_recorder() {
  if (!recorder_) return;
  recorder_->request_stop();
  recorder_.reset();
}

EngineReply EngineLoop::handle(EngineCommand::Audio& command) {
  // The recording ends before the output it records stops.
  if (std::holds_alternative<request::Stop>(command.request)) discard_recorder();
  return apply_audio_request(command.request, parts_);
}

EngineReply EngineLoop::handle(EngineCommand::Load& command) {
  std::optional<media::DecodedTrack> released;
  auto loaded = load_lane(parts_.mixer.lanes, command.slot, std::move(command.track_id), std::move(command.track),
                          released);
  // A released track, whether it was replaced or refused, goes to the pending list and is freed
  // after the reply is sent.
  if (released) parts_.released.push_back(std::move(*released));
  if (!loaded) return fail(loaded.error());
  return Json(nullptr);
}

EngineReply EngineLoop::handle(EngineCommand::StartRecording& command) {
  if (!parts_.working.running || recorder_) {
    // A refused recorder is told to stop before it is dropped with the command.
    command.recorder.request_stop();
    return fail("Start output and stop any existing recording first.");
  }
  recorder_.emplace(std::move(command.recorder));
  return Json(nullptr);
}

EngineReply EngineLoop::handle(EngineCommand::StopRecording&) {
  discard_recorder();
  return Json(nullptr);
}

void EngineLoop::publish() {
  auto guard = status_->lock();
  // A poisoned snapshot is left as it is; the engine never stops because of it.
  if (guard) **guard = parts_.working;
}

void EngineLoop::free_released() {
  if (parts_.released.empty()) return;
  // std::exchange leaves the pending list empty and hands the whole batch over in one call.
  seams_.free_tracks(std::exchange(parts_.released, {}));
}

void EngineLoop::react_to_device_errors() {
  const std::uint64_t errors = parts_.signals->device_error_counter.load();
  // The counter only grows, so only errors newer than the last ones handled trigger the teardown
  // below.
  if (errors <= handled_device_errors_) return;
  handled_device_errors_ = errors;
  discard_recorder();
  parts_.output.reset();
  parts_.working.running = false;
  parts_.working.deviceErrors = errors;
  parts_.signals->lanes_playing.store(false);
  // The teardown order is recorder first, then the output, then the lanes, so a recording never
  // outlives the output it records.
  silence_lanes(parts_.mixer);
}

void EngineLoop::mix_into_ring() {
  if (!parts_.output) return;
  bool any_playing = false;
  for (const Lane& lane : parts_.mixer.lanes) any_playing = any_playing || lane.playing;
  // The callback reads this flag to decide whether an empty ring counts as an underrun, so it is
  // updated before each refill.
  parts_.signals->lanes_playing.store(any_playing);

  OutputRing& ring = parts_.output->ring();
  const std::size_t free = ring.write_available();
  // Exactly the free space is mixed, so with 256 free frames mix_frame runs 256 times and the ring
  // is then full.
  for (std::size_t i = 0; i < free; ++i) {
    const OutputFrame frame = mix_frame(parts_.mixer);
    // A full recorder ring loses the pair and raises `overflow`.
    if (recorder_) recorder_->push(frame[0], frame[1]);
    ring.try_push(frame);
  }
}

bool EngineLoop::pass() {
  Received received = commands_.try_receive();
  if (std::holds_alternative<QueueDisconnected>(received)) {
    release_all();
    return false;
  }
  if (auto* command = std::get_if<EngineCommand>(&received)) {
    EngineReply reply = std::visit([this](auto& payload) { return handle(payload); }, command->payload);
    // The snapshot is published before the reply is sent, so a caller that reads the status after
    // its reply sees the result of its command.
    parts_.working.voices = lane_status(parts_.mixer.lanes);
    parts_.working.crossfader = parts_.mixer.crossfader;
    publish();
    command->reply.send(std::move(reply));
    // Freeing happens only after the reply, so the caller is not kept waiting on it.
    free_released();
  }

  react_to_device_errors();

  // A recorder that has finished on its own is dropped in the same pass, so a new recording can
  // start.
  if (recorder_ && recorder_->is_finished()) discard_recorder();

  mix_into_ring();

  const auto now = seams_.clock();
  if (now >= last_timed_publication_ && now - last_timed_publication_ >= kPublishInterval) {
    parts_.working.voices = lane_status(parts_.mixer.lanes);
    parts_.working.crossfader = parts_.mixer.crossfader;
    parts_.working.masterPeak = parts_.mixer.master_peak;
    // Resetting the master peak here makes each published masterPeak cover one publication
    // interval.
    parts_.mixer.master_peak = 0;
    parts_.working.clippedFrames = parts_.mixer.clipped_frames;
    parts_.working.underrunFrames = parts_.signals->underrun_counter.load();
    parts_.working.deviceErrors = parts_.signals->device_error_counter.load();
    publish();
    // The clock is read again instead of reusing `now`, so the next interval counts from after
    // this publication.
    last_timed_publication_ = seams_.clock();
  }
  return true;
}

void run_engine(EngineLoop& loop, const std::atomic<bool>& stop) {
  // The stop flag is checked before every pass, so a stop takes effect within one pass and one
  // sleep.
  while (!stop.load(std::memory_order_acquire) && loop.pass()) {
    // sleep_for resumes after a signal for the time that remains.
    std::this_thread::sleep_for(kPassSleep);
  }
  // The loop also stops when `stop` is set, with the queue still connected, so it is released here
  // as well. A second call after disconnection has nothing left to free.
  loop.release_all();
}

}  // namespace halvane_lib::engine
