// Real PortAudio on ALSA test devices: a plug device that turns whatever it gets into four float channels,
// written by the file plugin over the null plugin, so no sound card is needed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>
#include <vector>

#include "engine/output.hpp"
#include "engine/portaudio_backend.hpp"
#include "engine/recorder_fixture.hpp"

using namespace halvane_lib;
using namespace halvane_lib::engine;
using namespace halvane_lib::engine::testing;
using namespace std::chrono_literals;

namespace {

class AlsaTestDevices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    const auto conf = folder_->path() / "asound.conf";
    std::ofstream(conf) << "pcm.halvane_file4 { type file; slave.pcm \"halvane_null4\"; file \""
                        << (folder_->path() / "out.raw").string() << "\"; format \"raw\" }\n"
                        << "pcm.halvane_null4 { type null }\n"
                        << "pcm.halvane4 { type plug; slave { pcm \"halvane_file4\"; format FLOAT_LE; channels 4; "
                           "rate 48000 } }\n";
    // The system configuration must stay first; PortAudio reads it once, at its initialisation.
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf.string()).c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static TempFolder* folder_;
};
TempFolder* AlsaTestDevices::folder_ = nullptr;

}  // namespace

TEST_F(AlsaTestDevices, FourChannelsWithCueOnlyOnThreeAndFour) {
  auto backend = portaudio_backend();
  auto list = output_device_list(*backend);
  ASSERT_TRUE(list) << list.error();
  std::optional<std::uint64_t> number;
  for (const auto& entry : *list) {
    if (entry["name"] == "halvane4") number = entry["id"].get<std::uint64_t>();
  }
  ASSERT_TRUE(number) << write_json(*list);

  std::unique_ptr<ActiveOutput> active;
  AudioStatus working;
  EngineSignals signals;
  auto started = start_output(*backend, *number, active, working, signals);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(working.device, "halvane4");
  // A plug device takes any count, so the channel policy opens it with its largest, 8; the plug folds
  // that onto the four channels of the file.
  EXPECT_EQ(working.channels, 8);

  // The null device is not paced: it drains the ring as fast as it can, so push while it plays.
  const OutputFrame frame{0.125f, 0.25f, 0.375f, 0.5f};
  std::size_t pushed = 0;
  const auto end = std::chrono::steady_clock::now() + 30ms;
  while (std::chrono::steady_clock::now() < end) {
    if (active->ring().try_push(frame)) ++pushed;
  }
  active.reset();
  EXPECT_EQ(signals.device_error_counter.load(), 0u) << "an asked-for stop is no device error";
  ASSERT_GT(pushed, 0u);

  std::ifstream raw(folder_->path() / "out.raw", std::ios::binary);
  std::vector<float> samples;
  float value;
  while (raw.read(reinterpret_cast<char*>(&value), sizeof value)) samples.push_back(value);
  ASSERT_GE(samples.size(), 4u * 512);
  ASSERT_EQ(samples.size() % 4, 0u);
  std::size_t sounding = 0, silent = 0, other = 0;
  for (std::size_t i = 0; i < samples.size(); i += 4) {
    const std::vector<float> got(samples.begin() + i, samples.begin() + i + 4);
    if (got == std::vector<float>{0.125f, 0.25f, 0.375f, 0.5f}) {
      ++sounding;
    } else if (got == std::vector<float>{0, 0, 0, 0}) {
      ++silent;
    } else {
      ++other;
    }
  }
  EXPECT_GT(sounding, 0u);
  EXPECT_GE(silent, 512u) << "the ring starts with silence";
  EXPECT_EQ(other, 0u) << "every frame is master on 1-2 and cue on 3-4, or silence";
}
