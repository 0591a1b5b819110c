/*
 * Drives a headless Chromium over a pair of pipes with the DevTools protocol: JSON messages, each
 * ended by a NUL. Start launches the browser and attaches a session to its page, and has to
 * succeed before Open, Evaluate or Screenshot are used. These all go through Call, which sends one
 * numbered command and reads until its answer comes. Receive cuts the byte stream into messages;
 * events that arrive meanwhile are noted in events_, where WaitFor looks first. Failures come back
 * as false with a text in error.
 */
#include "e2e/headless_browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace varnock::e2e {
namespace {

// The limit for one silent wait in Receive, not for a whole call: each piece of data that arrives
// starts it anew.
constexpr int kWaitMs = 60000;

bool Executable(const std::string& path) {
  return !path.empty() && ::access(path.c_str(), X_OK) == 0;
}

// Four characters of 6 bits make 24 bits, or three bytes: "TWFu" gives 77, 97, 110. Characters
// outside the alphabet, the padding "=" among them, are skipped.
std::vector<unsigned char> Base64Decoded(const std::string& text) {
  std::vector<unsigned char> bytes;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    if (c >= '0' && c <= '9') value = c - '0' + 52;
    if (c == '+') value = 62;
    if (c == '/') value = 63;
    if (value < 0) continue;
    bits = bits << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      bytes.push_back(static_cast<unsigned char>(bits >> 16));
      bytes.push_back(static_cast<unsigned char>(bits >> 8));
      bytes.push_back(static_cast<unsigned char>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Three characters left over carry 18 bits, two bytes and 2 spare bits; two carry 12, one byte
  // and 4 spare. The shifts drop the spare bits: "TWE=" gives 77 and 97.
  if (count == 3) {
    bytes.push_back(static_cast<unsigned char>(bits >> 10));
    bytes.push_back(static_cast<unsigned char>(bits >> 2));
  } else if (count == 2) {
    bytes.push_back(static_cast<unsigned char>(bits >> 4));
  }
  return bytes;
}

}  // namespace

std::string FindChromium() {
  if (const char* given = std::getenv("VARNOCK_CHROMIUM"); given != nullptr && *given != '\0') {
    // A path given explicitly is final: when it cannot be run the answer is empty, and PATH is not
    // searched for another browser.
    return Executable(given) ? given : "";
  }
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    for (const char* name : {"chromium", "chromium-browser"}) {
      // An empty element of PATH stands for the current folder.
      const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
      if (Executable(candidate)) return candidate;
    }
  }
  return {};
}

HeadlessBrowser::~HeadlessBrowser() {
  // A failed fork leaves -1 here, and kill with -1 would signal every process the user may reach.
  if (pid_ > 0) {
    nlohmann::json ignored;
    std::string error;
    // Closed politely, so that it removes its own temporary files; killed if it does not go.
    Call("Browser.close", nlohmann::json::object(), ignored, error, true);
    // Up to 100 waits of 50 ms, about five seconds. waitpid gives 0 while the browser still runs
    // and reaps it once it has ended, after which the kill with signal 0 below finds no process.
    for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(50000);
    if (::kill(pid_, 0) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Closed last, since the call to Browser.close above still needs both pipes.
  if (to_browser_ >= 0) ::close(to_browser_);
  if (from_browser_ >= 0) ::close(from_browser_);
}

// When a step after the fork fails, pid_ and the pipes stay set, and the destructor ends the
// browser.
bool HeadlessBrowser::Start(const std::string& chromium, const std::string& profile_folder,
                            std::string& error) {
  int commands[2];
  int answers[2];
  // Close-on-exec keeps the pipes' own descriptors out of the browser; the copies that dup2 makes
  // at 3 and 4 lack the flag and survive. Those two are where --remote-debugging-pipe reads
  // commands and writes answers.
  if (::pipe2(commands, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  std::vector<std::string> arguments = {chromium,
                                        "--headless",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--hide-scrollbars",
                                        "--remote-debugging-pipe",
                                        "--user-data-dir=" + profile_folder};
  // Chromium's sandbox refuses to run as root; any other user keeps it.
  if (::geteuid() == 0) arguments.push_back("--no-sandbox");
  arguments.push_back("about:blank");
  pid_ = ::fork();
  if (pid_ < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (pid_ == 0) {
    // Moved out of the way first: a pipe may itself be descriptor 3 or 4, which dup2 onto itself
    // would leave closed at exec.
    const int commands_in = ::fcntl(commands[0], F_DUPFD_CLOEXEC, 10);
    const int answers_out = ::fcntl(answers[1], F_DUPFD_CLOEXEC, 10);
    ::dup2(commands_in, 3);
    ::dup2(answers_out, 4);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(commands[0]);
  ::close(answers[1]);
  // The child's ends are closed in the parent by now; with the writing end of answers still open
  // here, Receive would get no end of file when the browser dies.
  to_browser_ = commands[1];
  from_browser_ = answers[0];

  nlohmann::json targets;
  // Sent to the browser itself, as there is no session yet. The wait for this first answer also
  // covers the browser's start-up.
  if (!Call("Target.getTargets", nlohmann::json::object(), targets, error, true)) return false;
  std::string page;
  for (const auto& target : targets.at("targetInfos")) {
    if (target.at("type") == "page") page = target.at("targetId");
  }
  if (page.empty()) {
    error = "the browser has no page";
    return false;
  }
  nlohmann::json attached;
  // With flatten, the page's messages travel on the same pipe, marked by a sessionId, instead of
  // being wrapped in others.
  if (!Call("Target.attachToTarget", {{"targetId", page}, {"flatten", true}}, attached, error,
            true)) {
    return false;
  }
  session_ = attached.at("sessionId");
  nlohmann::json ignored;
  // Without this the browser sends no page events, and WaitFor in Open would wait in vain for the
  // load.
  return Call("Page.enable", nlohmann::json::object(), ignored, error);
}

bool HeadlessBrowser::Open(const std::string& url, int width, int height, std::string& error) {
  nlohmann::json ignored;
  // Set before the navigation, so that the page is laid out at this size from the start; the scale
  // of 1 makes one image pixel per CSS pixel.
  if (!Call("Emulation.setDeviceMetricsOverride",
            {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}},
            ignored, error)) {
    return false;
  }
  // Forgets the load event of an earlier page, which would end the wait at once. It must happen
  // before the navigation, because Call may already note the new load event while it waits for its
  // answer.
  events_.clear();
  return Call("Page.navigate", {{"url", url}}, ignored, error) &&
         WaitFor("Page.loadEventFired", error);
}

bool HeadlessBrowser::Evaluate(const std::string& script, nlohmann::json& value,
                               std::string& error) {
  nlohmann::json result;
  if (!Call("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}}, result, error)) {
    return false;
  }
  // A script that throws still gets a regular answer, so Call succeeds and the exception has to be
  // looked for here.
  if (result.contains("exceptionDetails")) {
    error = "the script failed: " + result.at("exceptionDetails").dump();
    return false;
  }
  // A result without a value, such as undefined, becomes JSON null.
  value = result.at("result").value("value", nlohmann::json());
  return true;
}

bool HeadlessBrowser::Screenshot(std::vector<unsigned char>& png, std::string& error) {
  nlohmann::json result;
  if (!Call("Page.captureScreenshot", {{"format", "png"}}, result, error)) return false;
  png = Base64Decoded(result.at("data"));
  return true;
}

bool HeadlessBrowser::Call(const std::string& method, const nlohmann::json& params,
                           nlohmann::json& result, std::string& error, bool browser) {
  const int id = next_id_++;
  nlohmann::json command = {{"id", id}, {"method", method}, {"params", params}};
  if (!browser) command["sessionId"] = session_;
  // The NUL is appended to the string and counted in its size, so the loop below sends it as the
  // message's end.
  const std::string text = command.dump() + '\0';
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(to_browser_, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      error = "the browser does not take commands: " + std::string(std::strerror(errno));
      return false;
    }
    done += static_cast<std::size_t>(written);
  }
  for (;;) {
    nlohmann::json message;
    if (!Receive(message, error)) return false;
    // Only events carry a method. Their names are kept, their parameters dropped.
    if (message.contains("method")) {
      events_.push_back(message.at("method"));
      continue;
    }
    // An answer to some other command is dropped; commands run one at a time, so nobody waits for
    // it.
    if (message.value("id", 0) != id) continue;
    if (message.contains("error")) {
      error = method + ": " + message.at("error").dump();
      return false;
    }
    result = message.value("result", nlohmann::json::object());
    return true;
  }
}

// A found event stays in the list, so a second wait for the same name returns at once until Open
// clears it.
bool HeadlessBrowser::WaitFor(const std::string& event, std::string& error) {
  for (;;) {
    for (const std::string& seen : events_) {
      if (seen == event) return true;
    }
    nlohmann::json message;
    if (!Receive(message, error)) return false;
    if (message.contains("method")) events_.push_back(message.at("method"));
  }
}

bool HeadlessBrowser::Receive(nlohmann::json& message, std::string& error) {
  for (;;) {
    // One read may bring part of a message or several; what follows the first NUL stays in
    // received_ for the next call.
    const std::size_t end = received_.find('\0');
    if (end != std::string::npos) {
      // With exceptions turned off, bad JSON gives a discarded value. It is erased all the same,
      // so the next call starts at the following message.
      message = nlohmann::json::parse(received_.substr(0, end), nullptr, false);
      received_.erase(0, end + 1);
      if (message.is_discarded()) {
        error = "the browser sent something that is not JSON";
        return false;
      }
      return true;
    }
    // A hang-up is reported without being asked for; the read then returns 0, which tells a
    // browser that has gone from one that is merely silent.
    pollfd ready{from_browser_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kWaitMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) {
      error = "the browser did not answer within a minute";
      return false;
    }
    char buffer[65536];
    const ssize_t got = ::read(from_browser_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      error = "the browser went away";
      return false;
    }
    received_.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace varnock::e2e
