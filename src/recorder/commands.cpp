#include "recorder/commands.hpp"

namespace vesk::recorder {

struct Recording {};

RecState::RecState() = default;
RecState::~RecState() = default;

bool rec_supported() {
  return false;
}
Result<nlohmann::ordered_json> rec_sources() {
  return err("not ready");
}
Result<StartArgs> read_start_args(const nlohmann::json&) {
  return err("not ready");
}
Result<nlohmann::ordered_json> rec_start(RecState&, const StartArgs&) {
  return err("not ready");
}
nlohmann::ordered_json rec_status(RecState&) {
  return nullptr;
}
void rec_set_mic(RecState&, bool) {}
Result<nlohmann::ordered_json> rec_stop(RecState&) {
  return err("Not recording.");
}
void finish_at_exit(RecState&) {}

}  // namespace vesk::recorder
