// A stand-in for chromium on the DevTools pipe (commands on fd 3, answers on fd 4): enough answers
// for the shell to start, a log of every command it got ($VESK_FAKE_LOG), and on request messages
// that real chromium sends at the edges: malformed ones, or our page target going away. With
// $VESK_FAKE_HOLD it is a slow start: it shows no window until that file exists, and then dies
// instead when the file says "fail".
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

namespace {

using nlohmann::json;

constexpr int kIn = 3;
constexpr int kOut = 4;
const std::string kPage = "PAGE";
const std::string kSession = "SESSION";

void send(const std::string& text) {
  const std::string framed = text + '\0';
  std::size_t sent = 0;
  while (sent < framed.size()) {
    const ssize_t n = ::write(kOut, framed.data() + sent, framed.size() - sent);
    if (n <= 0) std::exit(1);
    sent += static_cast<std::size_t>(n);
  }
}

void log_command(const json& msg) {
  const char* path = std::getenv("VESK_FAKE_LOG");
  if (path == nullptr) return;
  std::ofstream out(path, std::ios::app);
  out << msg.value("method", "");
  const json params = msg.value("params", json::object());
  if (params.contains("expression")) out << ' ' << params["expression"].get<std::string>();
  out << '\n';
}

// Shapes that no chromium sends, each aimed at a field the shell reads.
constexpr std::array kMalformed = {
    R"({"method":"Runtime.bindingCalled","params":{"name":"__veskBridge","executionContextId":"1"}})",
    R"({"method":"Runtime.bindingCalled","params":[]})",
    R"({"method":"Runtime.executionContextCreated","params":{"context":{"id":1,"auxData":{"frameId":7}}}})",
    R"({"method":"Page.frameNavigated","params":{"frame":[]}})",
    R"({"method":"Target.targetCreated","params":{"targetInfo":{"type":"page","targetId":5}}})",
    R"({"method":"Fetch.requestPaused","params":{"requestId":1,"request":{"url":null}}})",
    R"({"method":5,"params":{}})",
    R"({"method":"Page.windowOpen","params":"x"})",
    R"({"id":"1","result":{}})",
    R"(not json)",
};

void hold_the_start() {
  const char* hold = std::getenv("VESK_FAKE_HOLD");
  if (hold == nullptr) return;
  while (!std::filesystem::exists(hold)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string word;
  std::ifstream(hold) >> word;
  if (word == "fail") std::exit(1);
}

json answer(const json& msg, bool& quit) {
  const std::string method = msg.value("method", "");
  const json params = msg.value("params", json::object());
  static bool held = false;
  if (method == "Target.getTargets" && !std::exchange(held, true)) hold_the_start();
  if (method == "Target.getTargets")
    return {{"targetInfos", json::array({{{"type", "page"}, {"targetId", kPage}, {"url", "data:,"}}})}};
  if (method == "Target.attachToTarget") return {{"sessionId", kSession}};
  if (method == "Browser.getWindowForTarget") return {{"windowId", 1}, {"bounds", json::object()}};
  if (method == "Browser.close") quit = true;
  if (method != "Runtime.evaluate") return json::object();
  const std::string expr = params.value("expression", "");
  if (expr.starts_with("location.protocol")) return {{"result", {{"type", "boolean"}, {"value", true}}}};
  if (expr.starts_with("[screen.")) return {{"result", {{"value", json::array({0, 0, 1920, 1080, 1})}}}};
  if (expr == "vesk-fake:malformed") {
    for (const char* text : kMalformed) send(text);
    quit = true;  // and then the pipe closes, as when chromium goes
  } else if (expr == "vesk-fake:page-gone") {
    send(json{{"method", "Target.targetDestroyed"}, {"params", {{"targetId", kPage}}}}.dump());
  }
  return {{"result", json::object()}};
}

}  // namespace

int main() {
  std::string buffer;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t n = ::read(kIn, chunk.data(), chunk.size());
    if (n <= 0) return 0;
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    for (auto end = buffer.find('\0'); end != std::string::npos; end = buffer.find('\0')) {
      const json msg = json::parse(buffer.substr(0, end), nullptr, false);
      buffer.erase(0, end + 1);
      if (!msg.is_object() || !msg.contains("id")) continue;
      log_command(msg);
      bool quit = false;
      json reply = {{"id", msg["id"]}, {"result", answer(msg, quit)}};
      if (msg.contains("sessionId")) reply["sessionId"] = msg["sessionId"];
      send(reply.dump());
      if (quit) return 0;
    }
  }
}
