#pragma once
// The engine thread: the only owner of the mixer, the running output and an attached recorder. Others
// reach it through a bounded queue of commands, each answered once on its own reply channel, and see it
// only through the status snapshot it publishes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.hpp"
#include "common/poisonable.hpp"
#include "common/result.hpp"
#include "engine/audio_request.hpp"
#include "engine/audio_status.hpp"
#include "engine/request_handling.hpp"
#include "export/recorder.hpp"
#include "media/decoded_track.hpp"

namespace halvane_lib::engine {

// A JSON value (null unless the operation returns data) or a message.
using EngineReply = Result<Json>;

// The sending end of a single-use reply channel: one reply, never waiting. Dropped unanswered, it closes
// the channel, which the waiting side sees at once.
class ReplySender {
 public:
  struct Slot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<EngineReply> reply;
    bool closed = false;
  };
  explicit ReplySender(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) noexcept;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { close(); }
  // The requester may have stopped waiting; the reply is then simply dropped.
  void send(EngineReply reply);

 private:
  void close();
  std::shared_ptr<Slot> slot_;
};

class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<ReplySender::Slot> slot) : slot_(std::move(slot)) {}
  // The reply, or none when the wait ran out or the channel closed without one.
  std::optional<EngineReply> wait_for(std::chrono::steady_clock::duration timeout);

 private:
  std::shared_ptr<ReplySender::Slot> slot_;
};

std::pair<ReplySender, ReplyReceiver> make_reply_channel();

struct EngineCommand {
  struct Audio {
    Request request;
  };
  struct Load {
    std::uint64_t slot = 0;
    std::string track_id;
    media::DecodedTrack track;  // moved in, never copied
  };
  struct StartRecording {
    export_::Recorder recorder;
  };
  struct StopRecording {};

  using Payload = std::variant<Audio, Load, StartRecording, StopRecording>;
  Payload payload;
  ReplySender reply;
};

inline constexpr std::size_t kCommandQueueCapacity = 64;

class CommandQueue;

// A sending end of the engine command queue; copies are further senders. The queue is disconnected
// when the last sender is gone.
class CommandSender {
 public:
  CommandSender() = default;
  explicit CommandSender(std::shared_ptr<CommandQueue> queue);
  CommandSender(const CommandSender& other);
  CommandSender(CommandSender&& other) noexcept;
  CommandSender& operator=(CommandSender other) noexcept;
  ~CommandSender();
  // Never waits. False (and the command dropped) when the queue is full or nobody receives any more.
  bool try_send(EngineCommand command) const;

 private:
  std::shared_ptr<CommandQueue> queue_;
};

struct QueueEmpty {};
struct QueueDisconnected {};
using Received = std::variant<EngineCommand, QueueEmpty, QueueDisconnected>;

class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<CommandQueue> queue) : queue_(std::move(queue)) {}
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
  // Queued commands are dropped with the receiver, which closes their reply channels.
  ~CommandReceiver();
  Received try_receive();

 private:
  std::shared_ptr<CommandQueue> queue_;
};

std::pair<CommandSender, CommandReceiver> make_command_queue(std::size_t capacity = kCommandQueueCapacity);

inline constexpr std::chrono::seconds kAcknowledgementWait{10};

// Puts one command on the queue without waiting and waits up to `wait` for the engine's reply:
// "Audio command queue is busy. Try again." when it does not fit (the command is dropped, a recorder in
// it stopped), "Audio engine did not acknowledge the command." when no reply comes. The engine may still
// carry out a command that was not acknowledged in time.
EngineReply send_engine_command(const CommandSender& commands, EngineCommand::Payload payload,
                                std::chrono::steady_clock::duration wait = kAcknowledgementWait);

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

struct EngineSeams {
  std::shared_ptr<OutputBackend> backend;
  MonotonicClock clock = [] { return std::chrono::steady_clock::now(); };
  // Frees tracks the engine let go of; by default on the blocking pool, so the mixing thread never pays
  // for handing hundreds of megabytes back to the system.
  std::function<void(std::vector<media::DecodedTrack>)> free_tracks;
};

inline constexpr std::chrono::milliseconds kPublishInterval{50};
inline constexpr std::chrono::microseconds kPassSleep{500};

// The engine's state and one pass of its loop, without the sleep, so tests can drive it pass by pass.
class EngineLoop {
 public:
  EngineLoop(CommandReceiver commands, std::shared_ptr<Poisonable<AudioStatus>> status, EngineSeams seams);
  EngineLoop(const EngineLoop&) = delete;
  EngineLoop& operator=(const EngineLoop&) = delete;
  ~EngineLoop();

  // One pass. False once the queue is disconnected; everything has been released then.
  bool pass();
  // Drops the output, stops and discards a recorder and frees the lanes' tracks.
  void release_all();

  EngineParts& parts() { return parts_; }
  const export_::Recorder* recorder() const { return recorder_ ? &*recorder_ : nullptr; }

 private:
  EngineReply handle(EngineCommand::Audio& command);
  EngineReply handle(EngineCommand::Load& command);
  EngineReply handle(EngineCommand::StartRecording& command);
  EngineReply handle(EngineCommand::StopRecording& command);
  void discard_recorder();
  void react_to_device_errors();
  void mix_into_ring();
  void publish();
  void free_released();

  CommandReceiver commands_;
  std::shared_ptr<Poisonable<AudioStatus>> status_;
  EngineSeams seams_;
  EngineParts parts_;
  std::optional<export_::Recorder> recorder_;
  // Device errors already acted on, kept apart from the published count: an error counted between the
  // check and the timed publication of one pass is still acted on in the next.
  std::uint64_t handled_device_errors_ = 0;
  std::chrono::steady_clock::time_point last_timed_publication_;
};

// The thread body: passes with a 500 microsecond sleep until the queue is disconnected or `stop` is set.
void run_engine(EngineLoop& loop, const std::atomic<bool>& stop);

}  // namespace halvane_lib::engine
