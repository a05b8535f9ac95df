// vesk-relay: serves the page and forwards sealed frames between the members of a room.
#include <sys/resource.h>

#include <algorithm>
#include <iostream>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "module_preload.hpp"
#include "options.hpp"
#include "server.hpp"

namespace {

// Many idle members each hold a descriptor; the soft limit is often far below what is allowed.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

int run(int argc, char** argv) {
  auto parsed = relay::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (auto* error = std::get_if<std::string>(&parsed)) {
    std::cerr << *error << "\n";
    return 2;
  }
  const auto& options = std::get<relay::Options>(parsed);
  raise_descriptor_limit();

  const unsigned threads =
      options.threads != 0 ? options.threads : std::clamp(std::thread::hardware_concurrency(), 1U, 4U);
  relay::Loops loops(threads);
  auto shared = std::make_shared<relay::Shared>(loops);
  shared->web = std::filesystem::canonical(options.web);
  shared->pages.emplace(shared->web);
  shared->preload = relay::page_preload(shared->web, shared->web / "index.html");
  shared->config_json = nlohmann::json{{"iceServers", options.ice}}.dump();
  shared->idle_timeout = std::chrono::seconds(options.idle_timeout_seconds);
  if (options.tls_cert) {
    try {
      auto& tls = shared->tls.emplace(boost::asio::ssl::context::tls_server);
      tls.set_options(boost::asio::ssl::context::default_workarounds | boost::asio::ssl::context::no_tlsv1 |
                      boost::asio::ssl::context::no_tlsv1_1);
      tls.use_certificate_chain_file(options.tls_cert->string());
      tls.use_private_key_file(options.tls_key->string(), boost::asio::ssl::context::pem);
    } catch (const std::exception& e) {
      std::cerr << "vesk-relay: cannot load the TLS certificate or key: " << e.what() << "\n";
      return 1;
    }
  }

  boost::asio::ip::tcp::endpoint bound;
  try {
    bound = relay::start_listening(loops, options, shared);
  } catch (const std::exception& e) {
    std::cerr << "vesk-relay: cannot listen on " << options.host << ":" << options.port << ": " << e.what()
              << "\n";
    return 1;
  }
  boost::asio::signal_set signals(loops.first(), SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { loops.stop(); });

  const std::string host =
      bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
  std::cout << "vesk-relay listening on " << (shared->tls ? "https" : "http") << "://" << host << ":"
            << bound.port() << std::endl;

  // Compressing the page at its best takes a while: it happens beside the first requests, and a
  // request for a file not done yet compresses that one itself.
  const std::jthread warm([&pages = *shared->pages](const std::stop_token& stop) { pages.warm(stop); });
  loops.run();
  relay::flush_log();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "vesk-relay: " << e.what() << "\n";
    return 1;
  }
}
