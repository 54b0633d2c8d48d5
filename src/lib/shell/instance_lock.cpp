/*
 * Keeps one process per data directory. The directory is created if needed and opened as a
 * descriptor. A non-blocking exclusive flock is then taken on that descriptor. Contention is
 * reported as held_elsewhere rather than as an error, and any other failure closes the descriptor
 * and fails.
 */
#include "lib/shell/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvane_lib {

Result<InstanceLock> lock_data_directory(const std::filesystem::path& directory) {
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return fail("Could not create " + directory.string() + ": " + error.message());
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("Could not open " + directory.string() + ": " + std::strerror(errno));
  // Interrupted calls are retried. EWOULDBLOCK means another open description already holds the
  // lock.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int why = errno;
    ::close(fd);
    if (why == EWOULDBLOCK) return InstanceLock::held_elsewhere;
    return fail("Could not lock " + directory.string() + ": " + std::strerror(why));
  }
  // Deliberately never closed: the lock lasts exactly as long as the process.
  return InstanceLock::acquired;
}

}  // namespace halvane_lib
