/*
 * Tests build_context_on_large_stack. The factory must run on a different thread whose stack is at
 * least 8 MiB, and its result must come back to the caller. A factory that throws must end the
 * process with code 101 after one exact line on standard error, which is checked in a forked
 * child.
 */
#include "lib/shell/context_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

using namespace halvane_lib;

TEST(ContextThread, TheContextIsBuiltOnAThreadOfItsOwnWithAnEightMiBStack) {
  std::size_t stack = 0;
  bool other_thread = false;
  pthread_t caller = pthread_self();
  // stack and other_thread are written on the building thread and read only after the call
  // returns.
  auto context = build_context_on_large_stack([&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    other_thread = !pthread_equal(caller, pthread_self());
    page::ApplicationContext built;
    built.development_build = true;
    return built;
  });
  ASSERT_TRUE(context);
  EXPECT_TRUE(context->development_build);
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024u * 1024u);
}

TEST(ContextThread, AFailingBuildEndsTheProcessWithCode101AndOneLine) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's standard error goes into the pipe so the parent can compare the exact text
    // written.
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    build_context_on_large_stack([]() -> page::ApplicationContext { throw std::runtime_error("broken"); });
    _exit(0);  // not reached when the failure ends the process
  }
  // The parent closes its write end so that read reaches end of file once the child exits.
  close(pipe_fds[1]);
  std::string said;
  char buffer[256];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(got));
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  EXPECT_EQ(said, "Halvane: the generated application context failed during its creation.\n");
}
