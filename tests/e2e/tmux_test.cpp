// What a person sees: a run inside tmux on an 80 x 25 terminal.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "platform/screen/screen_model.h"
#include "platform/screen/terminal_renderer.h"

namespace varnock::e2e {
namespace {

using demo::WriteHostFile;

// Makes one word for sh: the text goes in single quotes, and a quote inside it closes the word,
// adds an escaped quote and opens the word again. So it's becomes 'it'\''s'. Paths put into the
// command strings below go through here, since sh splits and expands them otherwise.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A tmux server of its own (a socket of its own for each object: a server that an earlier one
// killed may still be going away under its name).
class Tmux {
 public:
  Tmux() : socket_("varnock-test-" + std::to_string(getpid()) + "-" + std::to_string(++made_)) {}
  ~Tmux() { Call({"kill-server"}); }

  RunResult Call(std::vector<std::string> arguments, const RunOptions& options = {}) const {
    arguments.insert(arguments.begin(), {"/usr/bin/tmux", "-L", socket_});
    return RunProgram(arguments, {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "TZ=UTC0"},
                      options);
  }

  // Runs the shell command in a new session of the size, and returns once it has ended (it tells
  // the server so), however long that takes on a busy machine; the pane then stays.
  bool RunToEnd(int width, int height, const std::string& command) const {
    const std::string told = command + "; /usr/bin/tmux wait-for -S ended; sleep 600";
    if (Call({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), "sh",
              "-c", told})
            .status != 0) {
      return false;
    }
    // (A limit all the same, so that a command that never starts fails the test, not hangs it.)
    RunOptions options;
    options.time_limit_seconds = 300;
    return Call({"wait-for", "ended"}, options).status == 0;
  }

 private:
  static inline int made_ = 0;
  std::string socket_;
};

TEST(TmuxTest, TheScreenAsAPersonSeesIt) {
  if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  TestSystem system;
  system.SetAreas({system.Area("Main Files", "main", "main")});
  WriteHostFile(system.AreaFolder("main") / "new.zip", "n");
  // A name with ESC in the list: it must reach the terminal only as a glyph.
  WriteHostFile(system.AreaFolder("main") / "files.bbs", "NEW.ZIP fresh\r\n");
  const std::string command = "env ROBOFX='C:\\BBS' VARNOCK_DRIVE_C=" + Quote(system.drive().string()) +
                              " TZ=UTC0 " + Quote(VARNOCK_BINARY) +
                              " ALL /W; status=$?; echo; echo varnock-exit=$status";
  Tmux tmux;
  ASSERT_TRUE(tmux.RunToEnd(80, 30, command));
  // The pane shows the end at once, or soon after.
  std::string screen;
  for (int attempt = 0; attempt < 200; ++attempt) {
    screen = tmux.Call({"capture-pane", "-p", "-S", "-40"}).output;
    if (screen.find("varnock-exit=") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(screen.find("varnock-exit=0"), std::string::npos) << screen;
  const RunResult plain = tmux.Call({"capture-pane", "-p", "-S", "-40"});
  // Find the 25 rows by the banner's first row.
  std::size_t top = 0;
  while (top < plain.rows.size() && plain.rows[top].find("Varnock " VARNOCK_VERSION) != 0) ++top;
  ASSERT_LT(top + 14, plain.rows.size()) << plain.output;
  auto row = [&](int n) {
    std::string text = plain.rows[top + static_cast<std::size_t>(n) - 1];
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  };
  EXPECT_EQ(row(8), "Use Varnock [All] or [#] [/W].  All - All File Areas, # - Single File Area");
  EXPECT_EQ(row(10), "Processing Area(s) 1 To 1");
  EXPECT_EQ(row(11), "Working On Area # 1 - Main Files");
  EXPECT_EQ(row(13), "Adding New Entries From Files.Bbs");
  EXPECT_EQ(row(14), "Writing New Files.Bbs");

  // Colours: the usage line light green, the progress rows yellow (bright SGR 92 and 93).
  const RunResult coloured = tmux.Call({"capture-pane", "-p", "-e", "-S", "-40"});
  const std::size_t usage = coloured.output.find("Use Varnock");
  const std::size_t progress = coloured.output.find("Processing Area(s)");
  ASSERT_NE(usage, std::string::npos);
  ASSERT_NE(progress, std::string::npos);
  const std::string before_usage = coloured.output.substr(usage > 12 ? usage - 12 : 0, 12);
  const std::string before_progress = coloured.output.substr(progress - 12, 12);
  EXPECT_NE(before_usage.find("92"), std::string::npos) << before_usage;
  EXPECT_NE(before_progress.find("93"), std::string::npos) << before_progress;
}

// The renderer's bytes for changes that follow a glyph in the last column, shown by tmux: every
// change lands in its own cell, and the end leaves the cursor below the rows. (Terminals that wrap
// otherwise are modelled in the renderer's own tests.)
TEST(TmuxTest, ChangesAfterTheLastColumnLandInTheirCells) {
  if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  platform::ScreenModel model(25, 80);
  platform::TerminalRenderer renderer(25, 80, true);
  std::string bytes;
  renderer.Begin(bytes);
  model.SetCursorVisible(false);
  model.MarkAllChanged();
  renderer.DrawFrame(model, bytes);
  model.Write(std::string(80, 'a'), 2, 1, 7);
  model.Write("Y", 3, 80, 14);  // the last column of the next row
  model.Write("Z", 4, 1, 14);   // the first column of the row after
  model.Write("Q", 5, 80, 14);
  model.Write("R", 7, 80, 14);   // two rows down
  model.Write("S", 25, 80, 14);  // the last cell of the screen
  renderer.DrawFrame(model, bytes);
  renderer.Finish(model, bytes);
  TestSystem system;
  const std::string frame = (system.drive() / "frame.bin").string();
  WriteHostFile(frame, bytes);
  Tmux tmux;
  const std::string command = "cat " + Quote(frame) + "; echo frame-drawn";
  ASSERT_TRUE(tmux.RunToEnd(80, 30, command));
  RunResult shown;
  for (int attempt = 0; attempt < 200; ++attempt) {
    shown = tmux.Call({"capture-pane", "-p"});
    if (shown.output.find("frame-drawn") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_NE(shown.output.find("frame-drawn"), std::string::npos) << shown.output;
  ASSERT_GE(shown.rows.size(), 26u) << shown.output;
  for (int row = 1; row <= 25; ++row) {
    std::string text = shown.rows[static_cast<std::size_t>(row) - 1];
    while (!text.empty() && text.back() == ' ') text.pop_back();
    EXPECT_EQ(text, model.RowText(row)) << "row " << row;
  }
  EXPECT_EQ(shown.rows[25], "frame-drawn") << "the end leaves the cursor below the rows";
}

// varnock-inspect plan on a terminal: through $PAGER when it is set, lost lines in red unless
// NO_COLOR is set; plain without a pager.
TEST(TmuxTest, APlanOnATerminalGoesThroughThePagerInColour) {
  if (access("/usr/bin/tmux", X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
  TestSystem system;
  system.SetAreas({system.Area("Main Files", "main", "main")});
  WriteHostFile(system.AreaFolder("main") / "files.bbs", " a continuation line\r\n");
  const std::string environment =
      "env ROBOFX='C:\\BBS' VARNOCK_DRIVE_C=" + Quote(system.drive().string()) + " TZ=UTC0 ";
  const std::string plan = Quote(VARNOCK_INSPECT_BINARY) + " plan ALL /W";
  struct Case {
    const char* what;
    std::string settings;
    bool paged;
    bool coloured;
  };
  const std::vector<Case> cases = {
      {"pager and colours", "PAGER='sed s/^/paged:/'", true, true},
      {"pager, NO_COLOR", "PAGER='sed s/^/paged:/' NO_COLOR=1", true, false},
      {"no pager", "PAGER=", false, true},
  };
  for (const Case& c : cases) {
    const std::string command =
        environment + c.settings + " " + plan + "; status=$?; echo; echo plan-exit=$status";
    Tmux tmux;
    ASSERT_TRUE(tmux.RunToEnd(200, 30, command)) << c.what;
    RunResult shown;
    for (int attempt = 0; attempt < 200; ++attempt) {
      shown = tmux.Call({"capture-pane", "-p", "-e", "-S", "-40"});
      if (shown.output.find("plan-exit=") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(shown.output.find("plan-exit="), std::string::npos) << c.what << shown.output;
    EXPECT_NE(shown.output.find("plan-exit=1"), std::string::npos) << c.what << shown.output;
    EXPECT_NE(shown.output.find("Plan of varnock ALL /W"), std::string::npos) << c.what;
    EXPECT_EQ(shown.output.find("paged:") != std::string::npos, c.paged) << c.what << "\n"
                                                                         << shown.output;
    const std::size_t lost = shown.output.find("line 1 passed over (begins with a blank), lost");
    ASSERT_NE(lost, std::string::npos) << c.what << "\n" << shown.output;
    const std::string before_lost = shown.output.substr(lost > 12 ? lost - 12 : 0, 12);
    EXPECT_EQ(before_lost.find("31m") != std::string::npos, c.coloured)
        << c.what << ": " << before_lost;
  }
}

}  // namespace
}  // namespace varnock::e2e
