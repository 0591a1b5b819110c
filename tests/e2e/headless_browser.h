// Headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe: the
// browser reads commands on its descriptor 3 and answers on 4, each message JSON ended by a NUL),
// for tests that look at a page as a browser lays it out: at any viewport width (the window of
// headless Chromium cannot be narrower than 500 px, the emulated viewport can), with its script.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace varnock::e2e {

// The Chromium to use: $VARNOCK_CHROMIUM when set, else chromium or chromium-browser on the PATH;
// empty when there is none.
std::string FindChromium();

class HeadlessBrowser {
 public:
  HeadlessBrowser() = default;
  ~HeadlessBrowser();
  HeadlessBrowser(const HeadlessBrowser&) = delete;
  HeadlessBrowser& operator=(const HeadlessBrowser&) = delete;

  // Starts the browser with a fresh profile in `profile_folder` and attaches to its page. False
  // with the reason in `error`.
  bool Start(const std::string& chromium, const std::string& profile_folder, std::string& error);

  // Loads `url` in a viewport `width` x `height` CSS pixels wide, and waits for its load event.
  bool Open(const std::string& url, int width, int height, std::string& error);
  // Evaluates a script in the page; its value (JSON-able) in `value`.
  bool Evaluate(const std::string& script, nlohmann::json& value, std::string& error);
  // A PNG of the viewport.
  bool Screenshot(std::vector<unsigned char>& png, std::string& error);

 private:
  // Sends a command (to the page unless `browser`) and waits for its answer, at most 60 s.
  bool Call(const std::string& method, const nlohmann::json& params, nlohmann::json& result,
            std::string& error, bool browser = false);
  // Waits for an event of the page (one that came before counts), at most 60 s.
  bool WaitFor(const std::string& event, std::string& error);
  bool Receive(nlohmann::json& message, std::string& error);

  int pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int next_id_ = 1;
  std::string session_;
  std::string received_;
  std::vector<std::string> events_;
};

}  // namespace varnock::e2e
