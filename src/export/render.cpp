/*
 * Renders a saved set offline. render_with_lookup checks the rate, the set and the WAV size limit,
 * starts a WavWriter on the destination's file and hands it to render_items. That function writes
 * silence up to each item's start, then the item's audio from a fresh mixer, resampled by linear
 * interpolation. Each item start and every 2,048 frames go through report_progress, which both
 * honours cancel and updates the shared job status. After the items the writer is finalized,
 * progress is checked once more, the destination is published and the job is marked completed;
 * render_project only supplies the workspace's track lookup.
 */
#include "export/render.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "engine/mixer.hpp"
#include "export/wav_writer.hpp"
#include "media/decoded_track.hpp"

namespace halvane_lib::export_ {

// For example, 1.5 s at 44,100 Hz is 66,150 frames; the negated comparison sends NaN as well as
// zero and negatives to 0, and anything at or above 2^64 saturates.
std::uint64_t frame_index(double seconds, std::uint32_t rate) {
  double frames = std::round(seconds * static_cast<double>(rate));
  if (!(frames > 0)) return 0;
  if (frames >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(frames);
}

// Cancel is read first, so a cancelled job fails without touching the status.
Status report_progress(Poisonable<JobStatus>& job, const std::atomic<bool>& cancel, std::uint64_t frames) {
  if (cancel.load(std::memory_order_relaxed)) return fail(kRenderCancelled);
  auto guard = job.lock();
  if (!guard) return fail(kExportStatusUnavailable);
  (*guard)->renderedFrames = frames;
  (*guard)->message = "Rendering stereo WAV";
  return {};
}

namespace {

// Applies one change under the job lock, or fails with the shared message when the lock is
// poisoned.
Status set_job(Poisonable<JobStatus>& job, const std::function<void(JobStatus&)>& change) {
  auto guard = job.lock();
  if (!guard) return fail(kExportStatusUnavailable);
  change(**guard);
  return {};
}

// Writes the items (silence between them) and answers the frames written; the writer is left open.
Result<std::uint64_t> render_items(const TrackLookup& lookup, const workspace::Project& project, WavWriter& writer,
                                   std::uint32_t rate, Poisonable<JobStatus>& job, const std::atomic<bool>& cancel) {
  // Mixer frames consumed per output frame: 1.0 at 48 kHz and about 1.088 at 44.1 kHz, so in both
  // cases the mixer advances 48,000 frames per output second.
  const double step = 48'000.0 / static_cast<double>(rate);
  const std::size_t n = project.items.size();
  // g is the output frame index across the whole set; it never goes back, so the items must come
  // in start order.
  std::uint64_t g = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const workspace::SetItem& item = project.items[i];
    if (auto reported = report_progress(job, cancel, g); !reported) return fail(reported.error());
    std::string decoding = "Decoding track " + std::to_string(i + 1) + " of " + std::to_string(n);
    if (auto set = set_job(job, [&](JobStatus& s) { s.message = decoding; }); !set) return fail(set.error());

    auto path = lookup(item.track_id);
    if (!path) return fail(path.error());
    auto track = media::decode(*path, cancel, true);
    if (!track) return fail(track.error());
    // A 1 ms tolerance allows for rounding between the set's duration and the decoded one.
    if (item.duration_sec > track->analysis.duration_sec + 0.001) {
      return fail("A set entry is longer than its source track. Correct the set before export.");
    }
    std::uint64_t start = frame_index(item.start_sec, rate);
    std::uint64_t end = frame_index(item.duration_sec + item.start_sec, rate);
    // For example, at 48 kHz an item starting at 10.0 s and lasting 5.0 s covers frames 480,000 up
    // to 720,000; if an earlier item reached past 480,000, start < g and the timeline is refused.
    if (start < g || end <= start) return fail("Invalid export timeline.");

    while (g < start) {
      if (g % kProgressFrames == 0) {
        if (auto reported = report_progress(job, cancel, g); !reported) return fail(reported.error());
      }
      // Each gap frame is two zero samples, one per channel.
      if (!writer.write_sample(0) || !writer.write_sample(0)) return fail("Export disk write failed.");
      ++g;
    }

    // A fresh mixer per item: lane 0 alone at full weight, everything else at its defaults.
    auto mixer = std::make_unique<engine::Mixer>();
    if (auto loaded = engine::load_lane(mixer->lanes, 0, std::string(item.track_id), std::move(*track)); !loaded) {
      return fail(loaded.error());
    }
    mixer->lanes[0].playing = true;
    mixer->crossfader = 0.0f;

    // Two mixer frames are kept, and each output sample is interpolated between them by fraction;
    // at 48 kHz step is 1.0, so fraction stays 0 and the output is exactly previous, one mixer
    // frame behind current.
    engine::OutputFrame previous = engine::mix_frame(*mixer);
    engine::OutputFrame current = engine::mix_frame(*mixer);
    double fraction = 0.0;
    while (g < end) {
      if (g % kProgressFrames == 0) {
        if (auto reported = report_progress(job, cancel, g); !reported) return fail(reported.error());
      }
      const float w = static_cast<float>(fraction);
      for (int channel = 0; channel < 2; ++channel) {
        float v = (current[channel] - previous[channel]) * w + previous[channel];
        if (!writer.write_sample(float_to_24bit(v))) return fail("Export disk is full or unavailable.");
      }
      fraction += step;
      // At 44.1 kHz the first output uses fraction 0; fraction then becomes about 1.088, one mixer
      // frame is advanced, and about 0.088 remains as the next weight.
      while (fraction >= 1.0) {
        previous = current;
        current = engine::mix_frame(*mixer);
        fraction -= 1.0;
      }
      ++g;
    }
  }
  return g;
}

}  // namespace

Result<std::uint64_t> render_with_lookup(const TrackLookup& lookup, const workspace::Project& project,
                                         Destination& destination, std::uint32_t rate, Poisonable<JobStatus>& job,
                                         const std::atomic<bool>& cancel) {
  // Only 44.1 and 48 kHz are accepted; the last item's end sets the total, so the items are
  // treated as ordered by start.
  if ((rate != 48'000 && rate != 44'100) || project.items.empty()) {
    return fail("Choose a supported sample rate and a nonempty saved set.");
  }
  const workspace::SetItem& last = project.items.back();
  const std::uint64_t total = frame_index(last.start_sec + last.duration_sec, rate);
  // The frame count must stay below the WAV data limit in frames, and this is checked before any
  // file work.
  if (total >= kWavDataLimit / kWavFrameBytes) return fail("Set exceeds the WAV size limit.");

  auto file = destination.take_file();
  // take_file answers nothing once the file has been taken, so a destination is rendered at most
  // once.
  if (!file) return fail("Export destination already used.");
  FileOps& ops = destination.ops();
  auto writer = WavWriter::start(std::move(*file), rate, ops);
  if (!writer) return fail("Cannot write the WAV header.");
  // totalFrames is set before rendering, so status readers have the denominator from the first
  // progress report.
  if (auto set = set_job(job, [&](JobStatus& s) { s.totalFrames = total; }); !set) return fail(set.error());

  // Past this point a failure leaves no file behind: the writer is dropped (header, buffer, close; errors
  // ignored) and the temporary file removed.
  auto discard = [&](std::optional<WavWriter>& open) {
    open.reset();
    ops.unlink(destination.temporary().c_str());
  };
  std::optional<WavWriter> open(std::move(*writer));

  auto rendered = render_items(lookup, project, *open, rate, job, cancel);
  if (!rendered) {
    discard(open);
    return fail(rendered.error());
  }
  const std::uint64_t g = *rendered;
  // A cancel that arrives after the last frame still removes the unfinalized file.
  if (auto reported = report_progress(job, cancel, g); !reported) {
    discard(open);
    return fail(reported.error());
  }
  // A finalize failure returns without discard, keeping the partial file as its message says.
  if (!open->finalize()) return fail(kFinalizeRetained);
  open.reset();
  // After finalize, one more check lets a late cancel remove the finished but unpublished file;
  // discard on the now empty optional only unlinks.
  if (auto reported = report_progress(job, cancel, g); !reported) {
    discard(open);
    return fail(reported.error());
  }
  if (auto published = destination.publish(); !published) return fail(published.error());
  // completed is set only after a successful publish.
  if (auto set = set_job(job, [&](JobStatus& s) {
        s.renderedFrames = g;
        s.completed = true;
        s.message = "Stereo WAV exported successfully.";
      });
      !set) {
    return fail(set.error());
  }
  return g;
}

Result<std::uint64_t> render_project(workspace::Workspace& workspace, const workspace::Project& project,
                                     Destination& destination, std::uint32_t sample_rate, Poisonable<JobStatus>& job,
                                     const std::atomic<bool>& cancel) {
  TrackLookup lookup = [&workspace](std::string_view id) { return workspace.track_path(id); };
  return render_with_lookup(lookup, project, destination, sample_rate, job, cancel);
}

}  // namespace halvane_lib::export_
