#pragma once
// ZEBSettings: the game's configuration, 39 typed keys held as text.
//
// Every value lives only as text (SettingEntry::value_text) and is parsed anew on every read:
//   ints   are written in decimal and read with strtol rules (saturating to 32 bits);
//   floats are written like printf("%g") (6 significant digits, classic locale) and read
//          with strtof rules, so a float reads back as single precision;
//   bools  are written "1"/"0" and read true only for "1", "true" or "True".
// Any setter may overwrite any registered key; any getter may read any key.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zeb {

// The registered keys, in registration order.
const std::vector<std::string>& registeredSettingKeys();

// The kind of value a registered key holds, that of its default (the game reads it so).
enum class SettingKind { integer, floating };
struct RegisteredSetting {
  std::string key;
  SettingKind kind;
};
// The registered keys with their kinds, in registration order.
const std::vector<RegisteredSetting>& registeredSettings();

struct SettingEntry {
  std::string key;
  std::string value_text;
  std::string default_text;
};

class ZEBSettings {
public:
  ZEBSettings();
  virtual ~ZEBSettings() = default;
  ZEBSettings(const ZEBSettings&) = delete;
  ZEBSettings& operator=(const ZEBSettings&) = delete;

  void set_int(const std::string& key, std::int32_t value);
  void set_float(const std::string& key, float value);
  void set_bool(const std::string& key, bool value);
  void set_string(const std::string& key, const std::string& value);

  // A missing key throws std::out_of_range when strict is false; when strict is true it
  // writes a diagnostic line to standard error and ends the process with status -1.
  std::int32_t get_int(const std::string& key, bool strict) const;
  float get_float(const std::string& key, bool strict) const;
  bool get_bool(const std::string& key, bool strict) const;
  std::string get_string(const std::string& key, bool strict) const;

  // Throws std::invalid_argument with the message of the first rule that fails.
  void validate() const;

  // Text forms and parsers shared by the store's setters and getters.
  static std::string int_to_text(std::int32_t value);
  static std::string float_to_text(float value);
  static std::int32_t text_to_int(const std::string& text);
  static float text_to_float(const std::string& text);
  static bool text_to_bool(const std::string& text);

private:
  template <typename T>
  void set_text(const std::string& key, const std::string& text,
                const std::map<std::string, T>& typed_defaults);
  const std::string& find_text(const std::string& key, bool strict) const;
  void register_key(const std::string& key, const std::string& text);

  std::map<std::string, std::int32_t> int_defaults;
  std::map<std::string, bool> bool_defaults;
  std::map<std::string, float> float_defaults;
  std::map<std::string, std::string> string_defaults;
  std::vector<SettingEntry> entries;
  std::vector<SettingEntry> extra_entries;
};

}  // namespace zeb
