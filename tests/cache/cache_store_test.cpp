/*
 * Exercises run, the store under the cache command, on a real temporary directory, with the
 * FailingOps and clock seams used to make single steps of a write fail. The tests pin down the
 * on-disk format: one file per key, holding compact text with sorted members. They also cover the
 * key and value size limits and lenient reading, which turns an unreadable file into null without
 * touching it. Further cases cover refusing symbolic links, which directory entries count as keys,
 * and what a failed or concurrent write leaves behind.
 */
#include "cache/cache_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>

#include "cache_test_support.hpp"

using namespace halvane_lib;
using namespace halvane_lib::cache;
using halvane_test::CacheTempDir;
using halvane_test::read_file;
using halvane_test::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kAccess = "Could not access the local cache. Check disk space and app permissions.";

// Records a failure but still returns a placeholder, so one bad answer does not stop a table of
// cases.
Json ok(const Result<Json>& answer) {
  EXPECT_TRUE(answer) << (answer ? "" : answer.error());
  return answer ? *answer : Json("<failed>");
}

// The same as ok, but for answers expected to be refusals; it returns "<succeeded>" when the
// request did not fail.
std::string refusal(const Result<Json>& answer) {
  EXPECT_FALSE(answer) << (answer ? answer->dump() : "");
  return answer ? "<succeeded>" : answer.error();
}

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// nested_arrays(3) is "[[[]]]". Depth 128 is one level past what a read accepts.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A JSON string whose compact text is exactly `bytes` long.
std::string string_value_text(std::size_t bytes) { return "\"" + std::string(bytes - 2, 'v') + "\""; }

class CacheStore : public ::testing::Test {
 protected:
  // Each helper sends one request to the fixture's cache directory with the default seams.
  Result<Json> get(const std::string& key) { return run(dir.cache(), Get{key}); }
  Result<Json> set(const std::string& key, Json value) { return run(dir.cache(), Set{key, std::move(value)}); }
  Result<Json> remove(const std::string& key) { return run(dir.cache(), Delete{key}); }
  Result<Json> keys(std::optional<std::string> prefix = std::nullopt) { return run(dir.cache(), Keys{prefix}); }
  Result<Json> clear() { return run(dir.cache(), Clear{}); }

  CacheTempDir dir;
};

}  // namespace

// After each removal, the next operation creates the directory again, whatever the operation is.
TEST_F(CacheStore, AFreshCacheIsEmptyAndEveryOperationCreatesTheDirectory) {
  EXPECT_EQ(ok(get("a")), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(dir.cache()));
  fs::remove(dir.cache());
  EXPECT_EQ(ok(keys()), Json::array());
  fs::remove(dir.cache());
  EXPECT_EQ(ok(remove("a")), Json(nullptr));
  fs::remove(dir.cache());
  EXPECT_EQ(ok(clear()), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(dir.cache()));
}

// Missing parents are created too. After the whole tree is removed, reads find nothing rather than
// failing.
TEST_F(CacheStore, CreatesMissingParentsAndComesBackAfterTheDirectoryIsRemoved) {
  fs::path deep = dir.root() / "x" / "y" / "records-v1";
  EXPECT_EQ(ok(run(deep, Set{"k", 1})), Json(nullptr));
  fs::remove_all(dir.root() / "x");
  EXPECT_EQ(ok(run(deep, Get{"k"})), Json(nullptr));
  EXPECT_EQ(ok(run(deep, Keys{})), Json::array());
}

// Members b, a are written as a, b with no spaces; 6b.json is the file of key "k".
TEST_F(CacheStore, StoresTheCompactTextWithMembersInByteOrder) {
  Json value = parse_json_strict(R"({"b": 1, "a": [true, null]})").value();
  EXPECT_EQ(ok(set("k", value)), Json(nullptr));
  EXPECT_EQ(read_file(dir.cache() / "6b.json"), R"({"a":[true,null],"b":1})");
  EXPECT_EQ(ok(get("k")).dump(), R"({"a":[true,null],"b":1})");
  // The write goes through a temporary file, which is gone by the time set answers.
  EXPECT_EQ(entries(dir.cache()), std::set<std::string>{"6b.json"});  // no temporary file stays

  EXPECT_EQ(ok(set("k", "second")), Json(nullptr));
  EXPECT_EQ(ok(get("k")), Json("second"));
  EXPECT_EQ(ok(remove("k")), Json(nullptr));
  EXPECT_EQ(ok(get("k")), Json(nullptr));
  EXPECT_FALSE(fs::exists(dir.cache() / "6b.json"));
}

// Listing sorts by bytes: "" comes first, then the 0 byte, then 'a' and 'z', and last 0xC3, which
// is above every ASCII byte.
TEST_F(CacheStore, KeysOfAnyBytesRoundTrip) {
  const std::string keys_to_store[] = {"", "\xC3\x84", std::string(120, 'z'), "a/../b", std::string("\0x", 2)};
  for (const auto& key : keys_to_store) {
    ASSERT_EQ(ok(set(key, key.size())), Json(nullptr));
    EXPECT_EQ(ok(get(key)), Json(key.size()));
  }
  EXPECT_EQ(ok(keys()),
            Json(std::vector<std::string>{"", std::string("\0x", 2), "a/../b", std::string(120, 'z'), "\xC3\x84"}));
  // One byte over the limit is refused by set, get and delete alike.
  EXPECT_EQ(refusal(set(std::string(121, 'z'), 1)), "Cache key exceeds 120 bytes.");
  EXPECT_EQ(refusal(get(std::string(121, 'z'))), "Cache key exceeds 120 bytes.");
  EXPECT_EQ(refusal(remove(std::string(121, 'z'))), "Cache key exceeds 120 bytes.");
}

TEST_F(CacheStore, FilesThatDoNotHoldExactlyOneReadableValueReadAsNull) {
  // The listing creates the directory first, so files can be written into it.
  ASSERT_TRUE(keys());
  struct Case {
    const char* what;
    std::string text;
    Json expected;
  };
  // Only the blanks JSON allows (space, tab, CR, LF) may surround the value; a form feed or a
  // byte-order mark makes the file unreadable. Nesting of 127 levels reads, while 128 does not.
  const Case cases[] = {
      {"empty", "", nullptr},
      {"not json", "not json", nullptr},
      {"two values", "1 2", nullptr},
      {"128 levels", nested_arrays(128), nullptr},
      {"byte-order mark", "\xEF\xBB\xBF[1]", nullptr},
      {"invalid UTF-8 in a string", "\"\xFF\"", nullptr},
      {"form feed around", "\f[1]", nullptr},
      {"blanks around", " [1]\n", Json::array({1})},
      {"tab and CR around", "\t\r\n\"x\" ", Json("x")},
      {"127 levels", nested_arrays(127), parse_json_strict(nested_arrays(127)).value()},
  };
  for (const auto& c : cases) {
    write_file(dir.cache() / "61.json", c.text);
    EXPECT_EQ(ok(get("a")), c.expected) << c.what;
    // A read never rewrites or deletes a file it cannot use.
    EXPECT_EQ(read_file(dir.cache() / "61.json"), c.text) << c.what << ": left untouched";
  }
}

TEST_F(CacheStore, SixteenMebibytesIsTheLimitOnBothPaths) {
  ASSERT_TRUE(keys());
  // string_value_text(n) is exactly n bytes, so this file is at the limit and reads. One byte more
  // reads as null, and the file stays on disk.
  write_file(dir.cache() / "61.json", string_value_text(kMaxValueBytes));
  EXPECT_EQ(ok(get("a")).get_ref<const std::string&>().size(), kMaxValueBytes - 2);
  write_file(dir.cache() / "61.json", string_value_text(kMaxValueBytes + 1));
  EXPECT_EQ(ok(get("a")), Json(nullptr));
  EXPECT_EQ(fs::file_size(dir.cache() / "61.json"), kMaxValueBytes + 1);

  // n - 2 characters plus the two quotes make text of exactly the limit. One more character is
  // refused, and the stored value stays.
  EXPECT_EQ(ok(set("b", std::string(kMaxValueBytes - 2, 'w'))), Json(nullptr));
  EXPECT_EQ(fs::file_size(dir.cache() / "62.json"), kMaxValueBytes);
  EXPECT_EQ(refusal(set("b", std::string(kMaxValueBytes - 1, 'x'))), "Cache value exceeds 16 MiB.");
  EXPECT_EQ(ok(get("b")).get_ref<const std::string&>().front(), 'w');
  EXPECT_EQ(entries(dir.cache()), (std::set<std::string>{"61.json", "62.json"}));
}

TEST_F(CacheStore, ASymbolicLinkNamedLikeAKeyFileIsNeverFollowedOrTouched) {
  ASSERT_TRUE(keys());
  fs::path outside = dir.root() / "outside.json";
  write_file(outside, "[\"outside\"]");
  fs::create_symlink(outside, dir.cache() / "61.json");

  // Through a symlink named like a key file, get sees nothing, set is refused, delete and clear
  // leave the link alone, and keys does not list it. The file it points at is unchanged.
  EXPECT_EQ(ok(get("a")), Json(nullptr));
  EXPECT_EQ(refusal(set("a", 1)), "Refusing to write a symbolic link in the cache.");
  EXPECT_EQ(ok(remove("a")), Json(nullptr));
  EXPECT_EQ(ok(keys()), Json::array());
  EXPECT_EQ(ok(clear()), Json(nullptr));
  EXPECT_TRUE(fs::is_symlink(dir.cache() / "61.json"));
  EXPECT_EQ(read_file(outside), "[\"outside\"]");
  EXPECT_EQ(entries(dir.cache()), std::set<std::string>{"61.json"});
}

TEST_F(CacheStore, ASymbolicLinkAsTheCacheDirectoryRefusesEveryOperation) {
  fs::path real = dir.root() / "real";
  fs::create_directory(real);
  // When the cache path itself is a symlink, every operation is refused and nothing is written
  // through it.
  fs::create_symlink(real, dir.cache());
  const CacheRequest requests[] = {Get{"a"}, Set{"a", 1}, Delete{"a"}, Keys{}, Clear{}};
  for (const auto& request : requests) {
    EXPECT_EQ(refusal(run(dir.cache(), request)), "The cache directory must not be a symbolic link.");
  }
  EXPECT_TRUE(fs::is_empty(real));
}

TEST_F(CacheStore, AFileInPlaceOfTheDirectoryIsAnAccessFailure) {
  // A regular file where the directory should be answers the access message rather than the
  // symlink one.
  write_file(dir.cache(), "");
  EXPECT_EQ(refusal(get("a")), kAccess);
  EXPECT_EQ(refusal(keys()), kAccess);
}

TEST_F(CacheStore, ADirectoryNamedLikeAKeyFileIsIgnoredAndMakesTheWriteFailCleanly) {
  ASSERT_EQ(ok(set("b", "kept")), Json(nullptr));
  // A directory named like key a reads as absent and is not listed. Writing a fails with no
  // temporary left behind, and clear leaves the directory while removing 62.json.
  fs::create_directory(dir.cache() / "61.json");
  EXPECT_EQ(ok(get("a")), Json(nullptr));
  EXPECT_EQ(ok(keys()), Json::array({"b"}));
  EXPECT_EQ(refusal(set("a", 1)), kAccess);
  EXPECT_EQ(entries(dir.cache()), (std::set<std::string>{"61.json", "62.json"}));  // no temporary left
  EXPECT_EQ(ok(get("b")), Json("kept"));
  EXPECT_EQ(ok(clear()), Json(nullptr));
  EXPECT_TRUE(fs::is_directory(dir.cache() / "61.json"));
  EXPECT_EQ(entries(dir.cache()), std::set<std::string>{"61.json"});
}

TEST_F(CacheStore, ForeignFilesAreNeitherListedNorCleared) {
  ASSERT_TRUE(keys());
  // Only canonical names count. Wrong case, temporaries, other suffixes and ff.json are neither
  // listed nor removed, while .json is the empty key and 6162.json is "ab".
  const std::string foreign[] = {"61.JSON", "6A.json", ".write-1-2-3.tmp", "notes.txt", "ff.json"};
  for (const auto& name : foreign) write_file(dir.cache() / name, "1");
  write_file(dir.cache() / ".json", "\"empty key\"");
  write_file(dir.cache() / "6162.json", "2");

  EXPECT_EQ(ok(keys()), Json::array({"", "ab"}));
  EXPECT_EQ(ok(get("")), Json("empty key"));
  EXPECT_EQ(ok(clear()), Json(nullptr));
  EXPECT_EQ(entries(dir.cache()), std::set<std::string>(std::begin(foreign), std::end(foreign)));
}

TEST_F(CacheStore, KeysFilterByBytePrefixAndSortInByteOrder) {
  for (const char* key : {"b", "ab", "A", "a"}) ASSERT_TRUE(set(key, 1));
  struct Case {
    std::optional<std::string> prefix;
    Json expected;
  };
  // Prefixes compare bytes, so "A" (0x41) sorts before "a" and is not matched by the prefix "a".
  // An empty prefix behaves the same as none.
  const Case cases[] = {
      {"a", Json::array({"a", "ab"})},
      {std::nullopt, Json::array({"A", "a", "ab", "b"})},
      {"", Json::array({"A", "a", "ab", "b"})},
      {"ab", Json::array({"ab"})},
      {"abc", Json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(ok(keys(c.prefix)), c.expected) << c.prefix.value_or("<none>");
}

namespace {

// Fails one step of the durable write, so the failure paths can be seen without a full disk.
class FailingOps : public FileOps {
 public:
  // step names the one file operation to fail; all the others go to the real FileOps.
  explicit FailingOps(std::string step) : step_(std::move(step)) {}
  int open(const char* path, int flags, mode_t mode) override {
    if (step_ == "create") return errno = ENOSPC, -1;
    return FileOps::open(path, flags, mode);
  }
  ssize_t write(int fd, const void* data, std::size_t size) override {
    if (step_ == "write") return errno = ENOSPC, -1;
    // A write that returns 0 still ends in the access message in the test below.
    if (step_ == "no progress") return 0;
    return FileOps::write(fd, data, size);
  }
  int fsync(int fd) override {
    if (step_ == "fsync") return errno = EIO, -1;
    // The directory is the second thing flushed.
    if (step_ == "directory fsync" && ++fsyncs_ == 2) return errno = EIO, -1;
    return FileOps::fsync(fd);
  }
  int rename(const char* from, const char* to) override {
    if (step_ == "rename") return errno = EXDEV, -1;
    return FileOps::rename(from, to);
  }

 private:
  std::string step_;
  // Counts fsync calls on this object, so each write needs a fresh FailingOps.
  int fsyncs_ = 0;
};

}  // namespace

TEST_F(CacheStore, AFailedWriteKeepsTheOldValueAndLeavesNoTemporaryFile) {
  // Each of these steps fails before the rename completes, so the old value stays and no temporary
  // file remains.
  for (const char* step : {"create", "write", "no progress", "fsync", "rename"}) {
    ASSERT_TRUE(set("a", "old"));
    FailingOps ops(step);
    CacheSeams seams;
    seams.ops = &ops;
    EXPECT_EQ(refusal(run(dir.cache(), Set{"a", "new"}, seams)), kAccess) << step;
    EXPECT_EQ(ok(get("a")), Json("old")) << step;
    EXPECT_EQ(entries(dir.cache()), std::set<std::string>{"61.json"}) << step;
  }
}

TEST_F(CacheStore, AFailedDirectoryFlushStillAnswersTheFailureWithTheNewValueInPlace) {
  ASSERT_TRUE(set("a", "old"));
  FailingOps ops("directory fsync");
  CacheSeams seams;
  seams.ops = &ops;
  // The directory flush comes after the rename, so the new value is already in place even though
  // set answers a failure.
  EXPECT_EQ(refusal(run(dir.cache(), Set{"a", "new"}, seams)), kAccess);
  EXPECT_EQ(ok(get("a")), Json("new"));
  EXPECT_EQ(entries(dir.cache()), std::set<std::string>{"61.json"});
}

TEST_F(CacheStore, AClockBeforeTheEpochRefusesTheWriteWithoutTouchingTheDisk) {
  ASSERT_TRUE(set("a", "old"));
  CacheSeams seams;
  // A time 5 seconds before the epoch is refused, with the old value kept and no extra entry
  // created.
  seams.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(-5)); };
  EXPECT_EQ(refusal(run(dir.cache(), Set{"a", "new"}, seams)), "System clock unavailable.");
  EXPECT_EQ(ok(get("a")), Json("old"));
  EXPECT_EQ(entries(dir.cache()), std::set<std::string>{"61.json"});
}

TEST_F(CacheStore, AReaderAlwaysSeesOneWholeValueWhileTheKeyIsReplaced) {
  // Two 1 MiB values made of different digits make any torn or mixed read show up as matching
  // neither.
  const Json first = std::string(1 << 20, '1');
  const Json second = std::string(1 << 20, '2');
  ASSERT_TRUE(set("k", first));
  std::atomic<bool> done{false};
  // The writer and the reader do not share a lock here, as another process would not.
  std::thread writer([&] {
    // The writer alternates over 40 rounds, starting with second on round 0.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(set("k", i % 2 ? first : second));
    done = true;
  });
  int reads = 0;
  // The reader keeps going until the writer is done and at least 10 reads have been made.
  while (!done.load() || reads < 10) {
    Json seen = ok(get("k"));
    ASSERT_TRUE(seen == first || seen == second) << "a mixture or nothing at read " << reads;
    ++reads;
  }
  writer.join();
}
