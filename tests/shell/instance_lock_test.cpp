#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/shell/instance_lock.hpp"

namespace halvane_lib {
namespace {

namespace fs = std::filesystem;

TEST(InstanceLock, SecondHolderOfTheSameDirectoryIsRefusedAnotherDirectoryIsNot) {
  fs::path base = fs::temp_directory_path() / ("halvane-lock-" + std::to_string(::getpid()));
  fs::remove_all(base);
  // The first holder is a child process, as a second start of the program would meet it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    auto lock = lock_data_directory(base / "data");
    char byte = (lock && *lock == InstanceLock::acquired) ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  EXPECT_TRUE(fs::is_directory(base / "data"));

  auto second = lock_data_directory(base / "data");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(*second, InstanceLock::held_elsewhere);
  auto other = lock_data_directory(base / "other");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, InstanceLock::acquired);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The lock ends with its holder.
  auto after = lock_data_directory(base / "data");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, InstanceLock::acquired);
  fs::remove_all(base);
}

}  // namespace
}  // namespace halvane_lib
