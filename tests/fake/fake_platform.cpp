/*
 * Backs the fake window, shell, tray and system with plain fields that a test sets beforehand and
 * reads afterwards. An operation that can fail asks its own object's Failures base for an injected
 * error under a literal name, and on an error returns without applying its effect. FakeWindow goes
 * through record(), so its call list keeps failed calls too. FakeSystem notes a checked operation
 * only once the check has passed, except for written and restarts. File reads and writes go on to
 * the POSIX adapter and touch the real disk.
 */
#include "fake/fake_platform.h"

#include <stdexcept>

#include "platform/adapters/posix_files.h"

namespace zorvi::platform::fake {

// The error stays in force for every later call until heal(), not just the next one. Failing the
// same operation again replaces the text.
void Failures::fail(std::string operation, std::string error) {
  errors_.insert_or_assign(std::move(operation), std::move(error));
}

// Healing an operation that was not set to fail does nothing.
void Failures::heal(std::string_view operation) {
  if (const auto found = errors_.find(operation); found != errors_.end()) errors_.erase(found);
}

// Names are compared exactly and not validated, so a misspelt one passed to fail() has no effect.
// Each fake has its own map: failing "show" on one window leaves the others working.
Status Failures::check(std::string_view operation) const {
  const auto found = errors_.find(operation);
  if (found == errors_.end()) return {};
  return std::unexpected(found->second);
}

Status FakeWindow::record(std::string_view operation) {
  // Noted before the check, so that a failed call still appears in the order of calls.
  calls.emplace_back(operation);
  return check(operation);
}

Status FakeWindow::show() {
  auto status = record("show");
  if (status) visible = true;
  return status;
}

Status FakeWindow::hide() {
  auto status = record("hide");
  // The comma keeps both assignments under the if: a hidden window loses focus as well, and a
  // failed hide changes neither.
  if (status) visible = false, focused = false;
  return status;
}

Status FakeWindow::unminimize() {
  auto status = record("unminimize");
  if (status) minimized = false;
  return status;
}

Status FakeWindow::set_focus() {
  auto status = record("set_focus");
  if (status) focused = true;
  return status;
}

Status FakeWindow::set_position(std::int32_t new_x, std::int32_t new_y) {
  auto status = record("set_position");
  if (status) x = new_x, y = new_y;
  return status;
}

Result<Size> FakeWindow::outer_size() {
  if (auto status = record("outer_size"); !status) return std::unexpected(status.error());
  return size;
}

Result<std::optional<Monitor>> FakeWindow::current_monitor() {
  if (auto status = record("current_monitor"); !status) return std::unexpected(status.error());
  // An empty monitor is a success that found none, which callers must tell apart from an injected
  // error.
  return monitor;
}

Status FakeWindow::move_to_current_desktop() {
  return record("move_to_current_desktop");
}

Status FakeWindow::emit(std::string_view event, const nlohmann::json& payload) {
  auto status = record("emit");
  // The call list only says "emit"; the event's name and payload are kept here, and only on
  // success.
  if (status) emitted.push_back({std::string(event), payload});
  return status;
}

FakeWindow& FakeShell::add_window(std::string label) {
  auto window = std::make_unique<FakeWindow>(label);
  // Taken before the pointer moves into the map. The window itself stays where it is on the heap,
  // so the reference holds, but adding the same label again destroys the window it refers to.
  auto& added = *window;
  windows_.insert_or_assign(std::move(label), std::move(window));
  return added;
}

void FakeShell::remove_window(std::string_view label) {
  if (const auto found = windows_.find(label); found != windows_.end()) windows_.erase(found);
}

// For tests, where a missing window is a mistake and throws; window() answers the same lookup with
// null.
FakeWindow& FakeShell::at(std::string_view label) {
  const auto found = windows_.find(label);
  if (found == windows_.end()) throw std::out_of_range("no fake window " + std::string(label));
  return *found->second;
}

Window* FakeShell::window(std::string_view label) {
  const auto found = windows_.find(label);
  return found != windows_.end() ? found->second.get() : nullptr;
}

Result<std::optional<Monitor>> FakeShell::primary_monitor() {
  if (auto status = check("primary_monitor"); !status) return std::unexpected(status.error());
  return primary;
}

void FakeShell::exit(int code) {
  // Unlike a real exit this returns, so the caller's code after it still runs.
  exits.push_back(code);
}

Status FakeTray::build(TrayConfig config) {
  if (auto status = check("build"); !status) return status;
  // Replaces the whole configuration, dropping earlier set_item changes; a failed build keeps the
  // previous one.
  built = std::move(config);
  return {};
}

Status FakeTray::set_item(std::string_view id, std::string_view text, bool visible) {
  if (auto status = check("set_item"); !status) return status;
  // An injected error wins over this one, and a missing build over an unknown id.
  if (!built) return std::unexpected(std::string("not built"));
  for (auto& item : built->menu) {
    if (item.id != id) continue;
    item.text = text;
    item.visible = visible;
    return {};
  }
  return std::unexpected("no item " + std::string(id));
}

Status FakeTray::set_attention(std::size_t count, std::string_view text) {
  if (auto status = check("set_attention"); !status) return status;
  attention = count;
  tooltip = text;
  return {};
}

Result<std::filesystem::path> FakeSystem::resource_dir() {
  if (auto status = check("resource_dir"); !status) return std::unexpected(status.error());
  return resources;
}

Result<std::optional<std::string>> FakeSystem::read_file(const std::filesystem::path& file,
                                                         std::size_t max_bytes) {
  if (auto status = check("read_file"); !status) return std::unexpected(status.error());
  return posix::read_file(file, max_bytes);
}

Status FakeSystem::write_file_atomically(const std::filesystem::path& file,
                                         std::string_view content) {
  // Noted before both failure points, so a test can see the attempt whichever step fails.
  written.push_back(file);
  if (auto status = check("write_file"); !status) return status;
  return posix::write_file_atomically(
      file, content, [this](const std::filesystem::path& from, const std::filesystem::path& to) {
        // Checked only when the adapter reaches the move, so "replace_file" can fail a write that
        // "write_file" let through.
        if (auto status = check("replace_file"); !status) return status;
        return posix::replace_file(from, to);
      });
}

Result<NotificationState> FakeSystem::notification_state() {
  if (auto status = check("notification_state"); !status) return std::unexpected(status.error());
  return state;
}

Status FakeSystem::play_sound_file(const std::filesystem::path& file) {
  if (auto status = check("play_sound_file"); !status) return status;
  sound_files_played.push_back(file);
  return {};
}

Status FakeSystem::play_default_sound() {
  if (auto status = check("play_default_sound"); !status) return status;
  ++default_sounds_played;
  return {};
}

Status FakeSystem::autostart_enable(const std::vector<std::string>& args) {
  if (auto status = check("autostart_enable"); !status) return status;
  autostart = args;
  return {};
}

Status FakeSystem::autostart_disable() {
  if (auto status = check("autostart_disable"); !status) return status;
  autostart.reset();
  return {};
}

Result<bool> FakeSystem::autostart_is_enabled() {
  if (auto status = check("autostart_is_enabled"); !status) return std::unexpected(status.error());
  // Presence alone counts: enabling with an empty argument list still reads as enabled.
  return autostart.has_value();
}

Status FakeSystem::open_url(const std::string& url, const std::optional<std::string>& with) {
  if (auto status = check("open_url"); !status) return status;
  opened_urls.emplace_back(url, with);
  return {};
}

Status FakeSystem::reveal_item_in_dir(const std::filesystem::path& path) {
  if (auto status = check("reveal_item_in_dir"); !status) return status;
  revealed.push_back(path);
  return {};
}

Status FakeSystem::restart() {
  // Counted even when the restart is made to fail.
  ++restarts;
  return check("restart");
}

}  // namespace zorvi::platform::fake
