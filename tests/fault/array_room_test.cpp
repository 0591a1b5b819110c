// A run that cannot have the room for the file-base array: the blinking message, and nothing written.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/run.h"
#include "e2e/e2e_support.h"
#include "platform/kit/record_array.h"

namespace varnock::fault {
namespace {

TEST(ArrayRoomTest, NoRoomForTheArrayShowsTheMessageAndExitsWithOne) {
  e2e::TestSystem system;
  system.SetAreas({system.Area("Main", "main", "main")});
  demo::WriteHostFile(system.AreaFolder("main") / "files.bbs", "A.ZIP a\r\n");
  demo::WriteHostFile(system.AreaFolder("main") / "a.zip", "a");

  int screen_pipe[2];
  ASSERT_EQ(pipe(screen_pipe), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(screen_pipe[1], STDOUT_FILENO);
    close(screen_pipe[0]);
    setenv("ROBOFX", "C:\\BBS", 1);
    setenv("VARNOCK_DRIVE_C", system.drive().c_str(), 1);
    unsetenv("TERM");
    SetArrayRoomLimit(1024);  // far less than 1025 elements of 146 bytes
    char name[] = "varnock";
    char all[] = "ALL";
    char* argv[] = {name, all, nullptr};
    RunVarnock(2, argv);
  }
  close(screen_pipe[1]);
  std::string screen;
  char buffer[4096];
  ssize_t got;
  while ((got = read(screen_pipe[0], buffer, sizeof buffer)) > 0) {
    screen.append(buffer, static_cast<std::size_t>(got));
  }
  close(screen_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // The screen was cleared: only the message remains; the summary after it tells the end.
  const std::string summary = e2e::SplitOffSummary(screen);
  EXPECT_EQ(screen, "Could Not Allocate Enough Memory For Array!\n");
  EXPECT_NE(summary.find("exit status 1 (ended early)"), std::string::npos) << summary;
  EXPECT_TRUE(e2e::FindHost(system.robodata(), "main.fbs").empty());
  EXPECT_EQ(demo::ReadHostFile(system.AreaFolder("main") / "files.bbs"), "A.ZIP a\r\n");
}

}  // namespace
}  // namespace varnock::fault
