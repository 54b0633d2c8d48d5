/*
 * Tests the analysis record's JSON form through analysis_json, write_json and analysis_from_json.
 * Written text is an object with camelCase members in name order. Absent bpm and key are written
 * as null, and float fields such as peak and waveform print as the exact double of the float. The
 * reader takes that object or a fourteen-element array. It refuses duplicated known members, wrong
 * types, integers written as floats and text after the value, while skipping unknown members and
 * surrounding blanks.
 */
#include "media/analysis.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

using namespace halvane_lib;
using namespace halvane_lib::media;

namespace {

// Values chosen to be hard to round-trip: a tempo of 12000 / 97 with no short decimal form, and
// waveform entries at the largest finite float, the smallest denormal, zero and one third.
Analysis sample_record() {
  Analysis a;
  a.schema_version = 1;
  a.duration_sec = 187.33356009070295;
  a.sample_rate = 44100;
  a.channels = 2;
  a.bpm = 12000.0 / 97;
  a.bpm_confidence = 0.4567;
  a.key = "F# minor";
  a.key_confidence = 0.0123;
  a.beat_offset_sec = 0.235;
  a.peak = 0.1f;
  a.rms = 0.2;
  a.waveform = {0.1f, 1.0f, 3.4028235e38f, 1.4e-45f, 0.0f, 0.33333334f};
  a.source_hash = std::string(64, 'a');
  return a;
}

std::string text_of(const Analysis& a) { return write_json(analysis_json(a)); }

}  // namespace

TEST(AnalysisRecord, WritesAllMembersSortedWithWidenedFloats) {
  Analysis a = sample_record();
  a.waveform = {0.1f};
  a.bpm.reset();
  a.key.reset();
  // 0.1f prints as 0.10000000149011612, the exact value the float holds once widened to double.
  EXPECT_EQ(text_of(a),
            "{\"beatOffsetSec\":0.235,\"bpm\":null,\"bpmConfidence\":0.4567,\"channels\":2,\"corrected\":false,"
            "\"durationSec\":187.33356009070295,\"key\":null,\"keyConfidence\":0.0123,"
            "\"peak\":0.10000000149011612,\"rms\":0.2,\"sampleRate\":44100,\"schemaVersion\":1,"
            "\"sourceHash\":\"" + std::string(64, 'a') + "\",\"waveform\":[0.10000000149011612]}");
  auto back = analysis_from_json(text_of(a));
  ASSERT_TRUE(back) << back.error();
  EXPECT_FALSE(back->bpm);
  EXPECT_FALSE(back->key);
}

TEST(AnalysisRecord, RoundTripKeepsEveryBit) {
  const Analysis a = sample_record();
  auto back = analysis_from_json(text_of(a));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, a);
  // Bit comparisons catch differences that equality would hide, such as the sign of the 0.0f
  // waveform entry.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back->peak), std::bit_cast<std::uint32_t>(a.peak));
  for (std::size_t i = 0; i < a.waveform.size(); ++i) {
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back->waveform[i]), std::bit_cast<std::uint32_t>(a.waveform[i]));
  }
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*back->bpm), std::bit_cast<std::uint64_t>(*a.bpm));
  // Written again, the text is the same.
  EXPECT_EQ(text_of(*back), text_of(a));
}

TEST(AnalysisRecord, ReaderCases) {
  const std::string hash = "\"sourceHash\":\"x\"";
  // base holds every member except peak, bpm and key, so each case adds or breaks just those.
  const std::string base = "\"schemaVersion\":1,\"durationSec\":2,\"sampleRate\":8000,\"channels\":1,"
                           "\"bpmConfidence\":0,\"keyConfidence\":0,\"beatOffsetSec\":0,\"rms\":0,"
                           "\"waveform\":[],\"corrected\":false," + hash;
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"{" + base + ",\"peak\":1}", true},                              // bpm and key missing: none
      {"{" + base + ",\"peak\":1,\"bpm\":null,\"key\":null}", true},    // null: none
      {" \t\r\n{" + base + ",\"peak\":1} \t\r\n", true},                // blanks around
      {"{" + base + ",\"peak\":1,\"later\":{\"a\":[1,2]}}", true},      // unknown member skipped
      {"{" + base + "}", false},                                        // peak missing
      {"{" + base + ",\"peak\":1} x", false},                           // trailing text
      {"{" + base + ",\"peak\":1}{}", false},                           // a second value
      {"{" + base + ",\"peak\":1,\"peak\":1}", false},                  // duplicated known member
      {"{" + base + ",\"peak\":1,\"Peak\":1}", true},                   // case matters: unknown
      {"{" + base + ",\"peak\":\"1\"}", false},                         // wrong type
      {"{" + base + ",\"peak\":1,\"key\":5}", false},                   // key must be a string
      {"{" + base + ",\"peak\":1,\"corrected\":0}", false},             // duplicated and not a boolean
      {"[]", false},
      {"\"text\"", false},
  };
  for (const auto& c : cases) {
    auto read = analysis_from_json(c.text);
    EXPECT_EQ(read.has_value(), c.ok) << c.text;
  }
}

TEST(AnalysisRecord, IntegersRefusedWhenWrittenAsFloats) {
  Analysis a = sample_record();
  Json value = analysis_json(a);
  // schemaVersion, sampleRate and channels accept neither 1.0 nor a negative value.
  for (const char* member : {"schemaVersion", "sampleRate", "channels"}) {
    Json changed = value;
    changed[member] = 1.0;
    EXPECT_FALSE(analysis_from_json(write_json(changed))) << member;
    changed[member] = -1;
    EXPECT_FALSE(analysis_from_json(write_json(changed))) << member;
  }
  Json wide = value;
  // sampleRate takes up to 4,294,967,295, the largest 32-bit unsigned value, and refuses one more.
  wide["sampleRate"] = 4294967296ULL;
  EXPECT_FALSE(analysis_from_json(write_json(wide)));
  wide["sampleRate"] = 4294967295ULL;
  EXPECT_TRUE(analysis_from_json(write_json(wide)));
  // Float members accept integers.
  Json whole = value;
  whole["durationSec"] = 3;
  auto read = analysis_from_json(write_json(whole));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->duration_sec, 3.0);
}

TEST(AnalysisRecord, ArrayFormHasExactlyFourteenElements) {
  const std::string fourteen =
      "1,2.5,8000,1,null,0.1,\"C major\",0.2,0.3,0.5,0.25,[0.5,1],\"h\",true";
  auto read = analysis_from_json("[" + fourteen + "]");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->sample_rate, 8000u);
  EXPECT_FALSE(read->bpm);
  EXPECT_EQ(read->key, "C major");
  EXPECT_EQ(read->peak, 0.5f);
  EXPECT_EQ(read->waveform, (std::vector<float>{0.5f, 1.0f}));
  EXPECT_TRUE(read->corrected);
  // Cutting at the last comma drops the final element, leaving thirteen.
  EXPECT_FALSE(analysis_from_json("[" + fourteen.substr(0, fourteen.rfind(',')) + "]"));  // 13
  EXPECT_FALSE(analysis_from_json("[" + fourteen + ",1]"));                                // 15
}

TEST(AnalysisRecord, FirstMemberAndLastMemberNeverMove) {
  Analysis a;
  a.source_hash = "zzz";
  a.waveform = {};
  // Even a default record starts with beatOffsetSec and ends with waveform, the first and last
  // names in sorted order.
  const std::string text = text_of(a);
  EXPECT_EQ(text.rfind("{\"beatOffsetSec\":", 0), 0u);
  EXPECT_TRUE(text.ends_with(",\"waveform\":[]}"));
}
