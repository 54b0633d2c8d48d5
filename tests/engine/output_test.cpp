/*
 * Tests output startup, device listing and the render callback against FakeOutputBackend.
 * start_output picks a device by its number among listed outputs and chooses the first float range
 * of at least two channels that covers 48 kHz. It then opens a 256-frame stream and fills
 * AudioStatus only on success. render_output drains OutputRing frames into an interleaved buffer
 * of any channel count, writing master then cue and zeroing the rest. It counts underruns only
 * while the playing flag is set.
 */
#include "engine/output.hpp"

#include <gtest/gtest.h>

#include "engine/fake_output_backend.hpp"
#include "engine/portaudio_backend.hpp"

using namespace halvane_lib;
using namespace halvane_lib::engine;
using namespace halvane_lib::engine::testing;

namespace {
// Shared by three refusals: a mono-only device, a 44.1 kHz-only device and an integer-only device.
const char* const kNoStereoFloat = "Select an output supporting stereo float audio at 48 kHz.";
}

TEST(Output, StartingOnFakeDeviceSetups) {
  struct Case {
    const char* what;
    std::function<void(FakeOutputBackend&)> setup;
    std::uint64_t device;
    const char* message;  // null: started
    std::uint16_t channels;
    const char* device_name;
  };
  auto devices = [](std::vector<FakeDevice> list) {
    return [list](FakeOutputBackend& fake) { fake.devices_list = list; };
  };
  // A device number counts only devices that list at least one range, so "Input" and "Broken" are
  // skipped and 0 names "Out". A number equal to that count is refused.
  const Case cases[] = {
      {"no devices", devices({}), 0, "Selected output is unavailable.", 0, nullptr},
      {"listing fails", [](FakeOutputBackend& f) { f.listing_fails = true; }, 0, "Audio devices unavailable.", 0,
       nullptr},
      {"ranges fail once chosen",
       [](FakeOutputBackend& f) {
         f.devices_list = {{"A", std::vector{float_range(2)}, 1}};
       },
       0, "Cannot inspect this output.", 0, nullptr},
      {"mono only", devices({{"Mono", std::vector{float_range(1)}}}), 0, kNoStereoFloat, 0, nullptr},
      {"44.1 kHz only", devices({{"CD", std::vector{float_range(2, 44100, 44100)}}}), 0, kNoStereoFloat, 0,
       nullptr},
      {"integer only",
       devices({{"Int", std::vector{OutputConfigRange{SampleFormat::i16, 2, 8000, 192000}}}}), 0, kNoStereoFloat,
       0, nullptr},
      {"2 channels", devices({{"Two", std::vector{float_range(2)}}}), 0, nullptr, 2, "Two"},
      {"3 channels", devices({{"Three", std::vector{float_range(3)}}}), 0, nullptr, 3, "Three"},
      {"4 channels", devices({{"Four", std::vector{float_range(4, 44100, 96000)}}}), 0, nullptr, 4, "Four"},
      {"8 channels", devices({{"Eight", std::vector{float_range(8), float_range(2)}}}), 0, nullptr, 8, "Eight"},
      {"the first fitting range",
       devices({{"Mixed",
                 std::vector{OutputConfigRange{SampleFormat::i32, 8, 48000, 48000}, float_range(1),
                             float_range(6, 96000, 192000), float_range(4)}}}),
       0, nullptr, 4, "Mixed"},
      {"unnamed device", devices({{std::nullopt, std::vector{float_range(2)}}}), 0, nullptr, 2, "Output"},
      {"numbering skips devices without outputs",
       devices({{"Input", std::vector<OutputConfigRange>{}}, {"Broken", fail("x")}, {"Out", std::vector{float_range(2)}}}),
       0, nullptr, 2, "Out"},
      {"number equal to the count", devices({{"A", std::vector{float_range(2)}}}), 1,
       "Selected output is unavailable.", 0, nullptr},
      {"build fails",
       [](FakeOutputBackend& f) {
         f.devices_list = {{"A", std::vector{float_range(2)}}};
         f.build_fails = true;
       },
       0, "Could not open 48 kHz / 256-frame output. Check the selected device.", 0, nullptr},
      {"start fails",
       [](FakeOutputBackend& f) {
         f.devices_list = {{"A", std::vector{float_range(2)}}};
         f.start_fails = true;
       },
       0, "Could not start the audio output.", 0, nullptr},
  };
  for (const auto& c : cases) {
    FakeOutputBackend fake;
    c.setup(fake);
    std::unique_ptr<ActiveOutput> active;
    // working is seeded with "Before" and 6 channels so a refused start can be shown to leave it
    // untouched.
    AudioStatus working;
    working.device = "Before";
    working.channels = 6;
    EngineSignals signals;
    auto started = start_output(fake, c.device, active, working, signals);
    if (c.message) {
      ASSERT_FALSE(started) << c.what;
      EXPECT_EQ(started.error(), c.message) << c.what;
      EXPECT_FALSE(active) << c.what;
      EXPECT_FALSE(fake.running()) << c.what << ": the stream is released";
      EXPECT_FALSE(working.running) << c.what;
      EXPECT_EQ(working.device, "Before") << c.what;
      EXPECT_EQ(working.channels, 6) << c.what;
    } else {
      ASSERT_TRUE(started) << c.what;
      ASSERT_TRUE(active) << c.what;
      EXPECT_TRUE(working.running) << c.what;
      EXPECT_EQ(working.channels, c.channels) << c.what;
      EXPECT_EQ(working.device, c.device_name) << c.what;
      EXPECT_EQ(fake.running_channels(), c.channels) << c.what;
      EXPECT_EQ(active->ring().read_available(), kOutputRingFrames) << "the ring starts full";
      EXPECT_EQ(working.sampleRate, 48000u);
      EXPECT_EQ(working.bufferFrames, 256u);
    }
  }
}

TEST(Output, StartingWhileRunningLeavesTheOutputAlone) {
  auto fake = four_channel_backend();
  std::unique_ptr<ActiveOutput> active;
  AudioStatus working;
  EngineSignals signals;
  ASSERT_TRUE(start_output(*fake, 0, active, working, signals));
  ActiveOutput* first = active.get();
  auto again = start_output(*fake, 0, active, working, signals);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Stop audio before changing output devices.");
  EXPECT_EQ(active.get(), first);
  // The refusal comes before any second stream is built, and the running stream is not touched.
  EXPECT_EQ(fake->streams_built(), 1u);
  EXPECT_TRUE(fake->running());
  active.reset();
  EXPECT_FALSE(fake->running()) << "dropping the output stops the stream";
}

TEST(Output, DeviceList) {
  FakeOutputBackend fake({{"Input only", std::vector<OutputConfigRange>{}},
                          {"Speakers", std::vector{float_range(2)}},
                          {std::nullopt, std::vector{float_range(1)}},
                          {"Broken", fail("x")},
                          {"Studio", std::vector{float_range(8)}}});
  auto list = output_device_list(fake);
  ASSERT_TRUE(list);
  // Ids run consecutively over listed devices only. A nameless device appears as "Unnamed output",
  // while start_output reports such a device as "Output".
  EXPECT_EQ(write_json(*list),
            R"([{"id":0,"name":"Speakers"},{"id":1,"name":"Unnamed output"},{"id":2,"name":"Studio"}])");
  fake.listing_fails = true;
  EXPECT_FALSE(output_device_list(fake));
}

TEST(Output, RenderRoutesByChannelCount) {
  struct Case {
    std::uint16_t channels;
    std::vector<float> expected;
  };
  // With one frame {0.1, 0.2, 0.3, 0.4} queued, two channels take master only, and three add a
  // zero. Four or more take master then cue and zero any extra channels.
  const Case cases[] = {
      {2, {0.1f, 0.2f}},
      {3, {0.1f, 0.2f, 0}},
      {4, {0.1f, 0.2f, 0.3f, 0.4f}},
      {6, {0.1f, 0.2f, 0.3f, 0.4f, 0, 0}},
      {8, {0.1f, 0.2f, 0.3f, 0.4f, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    OutputRing ring(4);
    ring.try_push(OutputFrame{0.1f, 0.2f, 0.3f, 0.4f});
    std::atomic<bool> playing{false};
    std::atomic<std::uint64_t> underruns{0};
    RenderTarget target{&ring, c.channels, &playing, &underruns};
    // Two frames and a partial third: the second frame finds the ring empty, the partial one is untouched.
    std::vector<float> buffer(2 * c.channels + c.channels - 1, -7.0f);
    render_output(target, buffer.data(), buffer.size());
    std::vector<float> expected = c.expected;
    // Both whole frames are expected: first the queued one, then silence for the empty ring. The
    // samples of the partial third frame keep their -7 fill.
    expected.resize(2 * c.channels, 0.0f);
    expected.resize(buffer.size(), -7.0f);
    EXPECT_EQ(buffer, expected) << c.channels << " channels";
    EXPECT_EQ(underruns.load(), 0u) << "idle output counts no underruns";
  }
}

TEST(Output, UnderrunsCountOnlyWhileALanePlays) {
  OutputRing ring(8);
  for (int i = 0; i < 3; ++i) ring.try_push(OutputFrame{0.5f, 0.5f, 0, 0});
  std::atomic<bool> playing{true};
  std::atomic<std::uint64_t> underruns{0};
  RenderTarget target{&ring, 2, &playing, &underruns};
  std::vector<float> buffer(2 * 10);
  render_output(target, buffer.data(), buffer.size());
  // Ten frames are asked for and three are queued, so the seven empty reads each count one
  // underrun.
  EXPECT_EQ(underruns.load(), 7u);
  // buffer[4] is the left sample of the third frame, the last queued one, and buffer[6] is the
  // left sample of the fourth.
  EXPECT_EQ(buffer[4], 0.5f);
  EXPECT_EQ(buffer[6], 0.0f) << "an empty ring plays silence, never stale data";
  playing = false;
  render_output(target, buffer.data(), buffer.size());
  EXPECT_EQ(underruns.load(), 7u);
}

TEST(Output, MixingDevicesAreOfferedAsStereoOnly) {
  // Matching is exact and case-sensitive: "Default" and "pulse2" are not treated as virtual.
  for (const char* name : {"default", "pulse", "pipewire", "dmix"}) EXPECT_TRUE(is_virtual_output(name)) << name;
  for (const char* name : {"halvane4", "HDA Intel PCH: ALC892 Analog (hw:0,0)", "Default", "pulse2"}) {
    EXPECT_FALSE(is_virtual_output(name)) << name;
  }
}
