/*
 * Tests the SHA-256 helpers. It checks known digests of short texts, that hashing a file
 * descriptor over several reads gives the same digest as hashing the text, and that a cancel flag
 * already set stops the hash before any read.
 */
#include "common/sha256.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

using namespace halvane_lib;

TEST(Sha256, TextDigest) {
  // Standard SHA-256 digests of "abc" and of the empty text.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, FileDigestMatchesTextDigestAcrossManyReads) {
  auto path = std::filesystem::temp_directory_path() / ("hv-sha-" + std::to_string(::getpid()));
  // Three full read buffers plus 17 bytes, so hashing takes several reads and the last one is
  // partial.
  std::string bytes(kHashReadSize * 3 + 17, 'x');
  std::ofstream(path, std::ios::binary) << bytes;
  int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  auto digest = sha256_fd(fd);
  ::close(fd);
  std::filesystem::remove(path);
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, sha256_hex(bytes));
}

TEST(Sha256, CancelIsSeenBeforeReading) {
  std::atomic<bool> cancel{true};
  // /dev/zero never reaches end of file, so only the cancel flag can make this hash return.
  int fd = ::open("/dev/zero", O_RDONLY);
  auto digest = sha256_fd(fd, &cancel);
  ::close(fd);
  ASSERT_FALSE(digest);
  EXPECT_EQ(digest.error().why, HashStop::cancelled);
}
