/*
 * Builds test recorders over a real WAV destination inside a throwaway folder. held_recorder swaps
 * the start_thread seam for one that stores the writer body instead of running it. The test
 * decides whether and when to call writer, and can watch the stop, overflow and finished flags
 * meanwhile.
 */
#pragma once
// Recorders for engine tests: a real destination in a temporary folder, with the writer thread either
// kept from running (so the ring only fills) or started for real.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>

#include "export/destination.hpp"
#include "export/recorder.hpp"

namespace halvane_lib::engine::testing {

class TempFolder {
 public:
  // The folder name joins the process id and a random number so parallel test processes do not
  // collide. Missing parent folders are created.
  TempFolder() {
    std::random_device seed;
    path_ = std::filesystem::temp_directory_path() /
            ("halvane-engine-" + std::to_string(::getpid()) + "-" + std::to_string(seed()));
    std::filesystem::create_directories(path_);
  }
  // Removal errors are swallowed so the destructor never throws.
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct HeldRecorder {
  export_::Recorder recorder;
  std::shared_ptr<std::atomic<bool>> stop, overflow, finished;
  std::function<void()> writer;  // the writer body, not started
};

inline HeldRecorder held_recorder(const std::filesystem::path& folder,
                                  std::shared_ptr<Poisonable<export_::RecordingStatus>> status =
                                      std::make_shared<Poisonable<export_::RecordingStatus>>()) {
  auto destination = export_::Destination::create(folder / "take.wav", 0);
  if (!destination) throw std::runtime_error(destination.error());
  auto writer = std::make_shared<std::function<void()>>();
  export_::RecorderSeams seams;
  // Returning true tells Recorder::create that the thread started, while the body is only stored
  // for the test.
  seams.start_thread = [writer](std::function<void()> body) {
    *writer = std::move(body);
    return true;
  };
  auto recorder = export_::Recorder::create(std::move(*destination), std::move(status), seams);
  if (!recorder) throw std::runtime_error(recorder.error());
  // The shared flags are copied out before the recorder is moved into the result. Creation
  // failures above become exceptions.
  auto stop = recorder->stop, overflow = recorder->overflow, finished = recorder->finished;
  return HeldRecorder{std::move(*recorder), stop, overflow, finished, *writer};
}

}  // namespace halvane_lib::engine::testing
