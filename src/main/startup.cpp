#include "main/startup.hpp"

#include <pthread.h>

#include <cstring>
#include <memory>

#include "recorder/commands.hpp"
#include "shell/os_error.hpp"

namespace vesk::host {

namespace {

constexpr std::size_t kContextStack = std::size_t{8} * 1024 * 1024;

// Scheme and host of an absolute URL, lower-cased the way a URL parser leaves them; none when the
// text is not an absolute URL with a host.
struct SchemeHost {
  std::string scheme;
  std::string host;
  std::string port;
};

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<SchemeHost> scheme_host(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  SchemeHost out;
  for (const char c : url.substr(0, colon)) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) == 0 && c != '+' && c != '-' && c != '.') return std::nullopt;
    out.scheme += static_cast<char>(std::tolower(u));
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return out;
  rest.remove_prefix(2);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (!rest.starts_with('[')) {
    if (const auto c = rest.find(':'); c != std::string_view::npos) {
      out.port = std::string(rest.substr(c + 1));
      rest = rest.substr(0, c);
    }
  }
  // Only the hosts of special schemes are lower-cased by a URL parser.
  const bool fold = is_special(out.scheme);
  for (const char c : rest) {
    out.host += fold ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
  }
  // A file URL's host "localhost" is parsed away: the file is on this machine, with no host.
  if (out.scheme == "file" && out.host == "localhost") out.host.clear();
  return out;
}

struct Job {
  const std::function<config::AppContext()>& build;
  std::optional<config::AppContext> result;
};

// Nothing may leave the thread: an exception past its start function ends the process with an
// abort, not with the start-up failure's exit code.
void* build_job(void* raw) {
  auto* job = static_cast<Job*>(raw);
  try {
    job->result.emplace(job->build());
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}

}  // namespace

shell::PermissionAnswer local_origin_gate(std::string_view current_url, shell::PermissionKind kind) {
  if (kind != shell::PermissionKind::microphone && kind != shell::PermissionKind::camera) {
    return shell::PermissionAnswer::fallback;
  }
  const auto parts = scheme_host(current_url);
  if (!parts) return shell::PermissionAnswer::fallback;
  // The program's own page, or one on "localhost" such as a local development server; the page is
  // served over http, so there is no scheme of the shell's own to count.
  if (parts->host == "localhost" || parts->host == shell::kLocalHost) return shell::PermissionAnswer::allow;
  return shell::PermissionAnswer::fallback;
}

void on_run_event(shell::App& app, shell::RunEvent event) {
  if (event != shell::RunEvent::exit) return;
  recorder::finish_at_exit(app.state<recorder::RecState>());
}

config::AppContext builtin_context() {
  return config::build_app_context(config::AssetTable(config::builtin_assets()));
}

Result<std::optional<config::AppContext>> build_context_on_big_stack(
    const std::function<config::AppContext()>& build) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  Job job{build, std::nullopt};
  pthread_t thread{};
  const int rc = pthread_create(&thread, &attr, build_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return err("unable to create thread with 8MiB stack: " + shell::os_error(rc));
  }
  pthread_setname_np(thread, "vesk-context");
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

bool is_self_test(int argc, const char* const* argv) {
  return argc == 4 && std::strcmp(argv[1], "--self-test-recorder") == 0;
}

}  // namespace vesk::host
