#include "store/settings_file.hpp"

#include <atomic>
#include <mutex>

#include "store/data_dir.hpp"
#include "store/json_file.hpp"
#include "store/record_reader.hpp"

namespace tw {
namespace {

// Two patches of different preferences applied at once would each start from
// the same stored file, and the later save would undo the earlier one.
std::mutex patch_lock;
std::atomic<void (*)()> pause_inside{nullptr};

template <typename T>
void take(T& field, const std::optional<T>& value) {
  if (value) field = *value;
}

}  // namespace

void set_settings_patch_pause_for_tests(void (*pause)()) { pause_inside.store(pause); }

Settings load_settings() {
  return load_json_opt(data_dir_join("settings.json"), SETTINGS_FILE_LIMIT, record_reader(parse_settings)).value_or(Settings{});
}

Result<Settings> apply_settings_patch(const SettingsPatch& patch) {
  std::lock_guard lock(patch_lock);
  // Settings that exist but cannot be read now are not replaced by defaults.
  auto stored = load_json_for_update(data_dir_join("settings.json"), SETTINGS_FILE_LIMIT, record_reader(parse_settings));
  if (!stored) return std::move(stored).error();
  Settings settings = std::move(stored).value().value_or(Settings{});
  if (auto pause = pause_inside.load()) pause();
  take(settings.theme, patch.theme);
  take(settings.conversations, patch.conversations);
  take(settings.autostart, patch.autostart);
  take(settings.closeToTray, patch.closeToTray);
  if (const auto error = save_json_atomic(data_dir_join("settings.json"), settings, serialize_settings))
    return storage_error(*error);
  return settings;
}

}  // namespace tw
