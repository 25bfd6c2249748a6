/*
 * Keeps settings as text: setters format a value, getters parse the stored text as the type asked
 * for, whichever setter wrote it. The constructor fills the typed default maps from one table and
 * then registers each key with its default text. Lookups go through `entries` first and
 * `extra_entries` second; the latter takes keys that have a typed default but were not registered.
 * Number formatting and parsing must therefore agree, or a value would change between set and get.
 */
#include "settings/settings.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <stdexcept>

#if defined(__GLIBC__) || defined(__APPLE__)
#include <locale.h>
#if defined(__APPLE__)
#include <xlocale.h>
#endif
#define ZEB_HAVE_STRTOF_L 1
#endif

#include "settings/diagnostic_log.hpp"
#include "settings/key_error.hpp"

namespace zeb {

namespace {

// A double holds every int32 exactly, so one column serves both kinds; is_int decides which
// default map and which SettingKind a row gets.
struct KeyDefault {
  const char* key;
  bool is_int;
  double value;
};

// Registration order is the order of `entries`.
const KeyDefault kRegisteredKeys[] = {
    {"random_seed", true, 42},
    {"year", true, 2027},
    {"month", true, 9},
    {"day", true, 1},
    {"hour", true, 16},
    {"minute", true, 0},
    {"second", false, 0},
    {"sma_base", false, 42164},
    {"ecc_base", false, 0},
    {"incl_base", false, 0},
    {"RA_base", false, 0},
    {"w_base", false, 0},
    {"TA_base", false, 0},
    {"dv_init_red", false, 0.2},
    {"dv_init_blue", false, 0.2},
    {"dv_max_per_step_red", false, 0.01},
    {"dv_max_per_step_blue", false, 0.01},
    {"capture_distance", false, 5},
    {"timestep", false, 10},
    {"terminal_time", false, 3600},
    {"sma_perturb_max", false, 10},
    {"dist_init_offset_min", false, 1},
    {"dist_init_offset_max", false, 20},
    {"reward_time_weight", false, -0.01},
    {"reward_formation_weight", false, 0.04},
    {"reward_fuel_weight", false, -0.05},
    {"reward_capture_weight", false, 10},
    {"reward_timeout_weight", false, -2},
    {"reward_fuelout_weight", false, -1},
    {"reward_phase_dist_weight", false, 1},
    {"reward_far_sma_penalty_scale", false, 10},
    {"reward_far_drift_scale", false, 5},
    {"reward_far_drift_max", false, 2},
    {"reward_far_angle_weight", false, 0.5},
    {"reward_near_energy_scale", false, 10},
    {"reward_near_energy_weight", false, 0.05},
    {"reward_dist_capture_bonus", false, 0.1},
    {"reward_dist_min", false, -1},
    {"reward_alpha_scale", false, 1},
};

// Linear scan, first exact match (length and bytes) wins.
SettingEntry* find_entry(std::vector<SettingEntry>& table, const std::string& key) {
  for (auto& entry : table)
    if (entry.key == key) return &entry;
  return nullptr;
}

const SettingEntry* find_entry(const std::vector<SettingEntry>& table, const std::string& key) {
  // The cast only lets both overloads share one scan, which writes nothing; the result is const
  // again on return. Found pointers go stale once the table grows.
  return find_entry(const_cast<std::vector<SettingEntry>&>(table), key);
}

#ifdef ZEB_HAVE_STRTOF_L
// The "C" locale, so that a locale set by the host program never changes how numbers parse.
locale_t classic_c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}
#endif

}  // namespace

const std::vector<std::string>& registeredSettingKeys() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> names;
    for (const auto& item : kRegisteredKeys) names.emplace_back(item.key);
    return names;
  }();
  return keys;
}

const std::vector<RegisteredSetting>& registeredSettings() {
  static const std::vector<RegisteredSetting> settings = [] {
    std::vector<RegisteredSetting> entries;
    for (const auto& item : kRegisteredKeys)
      entries.push_back({item.key, item.is_int ? SettingKind::integer : SettingKind::floating});
    return entries;
  }();
  return settings;
}

ZEBSettings::ZEBSettings() {
  for (const auto& item : kRegisteredKeys) {
    if (item.is_int)
      int_defaults[item.key] = static_cast<std::int32_t>(item.value);
    else
      float_defaults[item.key] = static_cast<float>(item.value);
  }
  // Needs the maps filled by the loop above, since at() throws for an absent key. The text is made
  // from the narrowed value: 0.2 becomes a float and then "0.2".
  for (const auto& item : kRegisteredKeys) {
    const std::string key = item.key;
    register_key(key, item.is_int ? int_to_text(int_defaults.at(key))
                                  : float_to_text(float_defaults.at(key)));
  }
}

void ZEBSettings::register_key(const std::string& key, const std::string& text) {
  // Registering a key again resets both its value and its default but keeps its place in the
  // order.
  if (SettingEntry* entry = find_entry(entries, key)) {
    entry->value_text = text;
    entry->default_text = text;
    return;
  }
  entries.push_back(SettingEntry{key, text, text});
}

std::string ZEBSettings::int_to_text(std::int32_t value) { return std::to_string(value); }

std::string ZEBSettings::float_to_text(float value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  // Six significant digits survive: 42164 stays "42164", but 1234567 becomes "1.23457e+06" and
  // reads back as 1234570.
  out << static_cast<double>(value);  // default stream format: %g, precision 6
  return out.str();
}

std::int32_t ZEBSettings::text_to_int(const std::string& text) {
  // Parsing stops at the first character that does not fit, so "2027.5" gives 2027 and text
  // without a leading number gives 0. Values beyond 32 bits are clamped: "3000000000" gives
  // 2147483647.
  const long parsed = std::strtol(text.c_str(), nullptr, 10);
  if (parsed > INT32_MAX) return INT32_MAX;
  if (parsed < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(parsed);
}

float ZEBSettings::text_to_float(const std::string& text) {
#ifdef ZEB_HAVE_STRTOF_L
  // Under a locale with a decimal comma, strtof() would stop at the point and read "0.2" as 0.
  return strtof_l(text.c_str(), nullptr, classic_c_locale());
#else
  return std::strtof(text.c_str(), nullptr);
#endif
}

bool ZEBSettings::text_to_bool(const std::string& text) {
  // Matching is exact, so "TRUE", "2" and "1.0" are all false.
  return text == "1" || text == "true" || text == "True";
}

template <typename T>
void ZEBSettings::set_text(const std::string& key, const std::string& text,
                           const std::map<std::string, T>& typed_defaults) {
  // A registered key accepts text from any setter; typed_defaults is consulted only for keys
  // outside `entries`. Thus set_int("second", 5) stores "5", which get_float() reads as 5.
  if (SettingEntry* entry = find_entry(entries, key)) {
    entry->value_text = text;
    return;
  }
  if (typed_defaults.find(key) == typed_defaults.end())
    throw UnknownSettingError("The key " + key +
                              " you are trying to set does not exist or has incorrect value "
                              "type.\n");
  if (SettingEntry* extra = find_entry(extra_entries, key))
    extra->value_text = text;
  else
    extra_entries.push_back(SettingEntry{key, text, std::string()});
}

void ZEBSettings::set_int(const std::string& key, std::int32_t value) {
  set_text(key, int_to_text(value), int_defaults);
}

void ZEBSettings::set_float(const std::string& key, float value) {
  set_text(key, float_to_text(value), float_defaults);
}

void ZEBSettings::set_bool(const std::string& key, bool value) {
  set_text(key, value ? "1" : "0", bool_defaults);
}

void ZEBSettings::set_string(const std::string& key, const std::string& value) {
  set_text(key, value, string_defaults);
}

// Returns a reference into the table, valid until that entry is changed or the table grows;
// get_string() hands out a copy.
const std::string& ZEBSettings::find_text(const std::string& key, bool strict) const {
  const SettingEntry* entry = find_entry(entries, key);
  if (!entry) entry = find_entry(extra_entries, key);
  if (entry) return entry->value_text;
  if (!strict) throw MissingKeyError("ZEBSettings: unknown key '" + key + "'");
  // Level 2 is above the threshold of 0, so the line is written, and end() flushes it before the
  // exit. std::exit() does not unwind the stack, so callers cannot catch this case.
  LogLine line(2, "No value found for key: ");
  line << key << ". " << "Make sure all the settings files are loaded.";
  line.end();
  std::exit(-1);
}

std::int32_t ZEBSettings::get_int(const std::string& key, bool strict) const {
  return text_to_int(find_text(key, strict));
}

float ZEBSettings::get_float(const std::string& key, bool strict) const {
  return text_to_float(find_text(key, strict));
}

bool ZEBSettings::get_bool(const std::string& key, bool strict) const {
  return text_to_bool(find_text(key, strict));
}

std::string ZEBSettings::get_string(const std::string& key, bool strict) const {
  return find_text(key, strict);
}

}  // namespace zeb
