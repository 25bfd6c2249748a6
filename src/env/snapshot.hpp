#pragma once
// Snapshots: the complete state of a game or a batch of games as bytes, restored bit for bit.
//
// A snapshot is a header, a payload and a checksum:
//   "ZEBSNAP\0"  8 bytes
//   version      u32   kSnapshotVersion when written; a reader refuses newer versions and reads
//                      older ones as they were written (see SnapshotReader::version)
//   kind         u32   SnapshotKind: a single game or a batch
//   length       u64   bytes of payload
//   payload      the fields, little-endian: integers as such, doubles as their IEEE bits
//   checksum     u64   FNV-1a over 64-bit words of everything before it
// A reader checks all of the header, the length and the checksum before it hands out a field,
// so a truncated or altered snapshot is refused before anything is built from it. Every
// failure throws std::invalid_argument with a message that starts "snapshot: ".
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "env/random_draws.hpp"
#include "orbit/constants.hpp"

namespace zeb {

class ZEBSettings;

// 2: a batch's rules carry their fuel share weight (version 1 has none: weight 0).
constexpr std::uint32_t kSnapshotVersion = 2;

enum class SnapshotKind : std::uint32_t { game = 1, batch = 2 };

class SnapshotWriter {
public:
  explicit SnapshotWriter(SnapshotKind kind);

  void put(std::uint8_t value);
  void put(bool value);
  void put(std::int32_t value);
  void put(std::uint32_t value);
  void put(std::int64_t value);
  void put(std::uint64_t value);
  void put(double value);
  void put(const Vector3& value);
  void put(const std::string& value);
  // The engine's full state: its words and position.
  void put(const Mt19937& engine);

  // The finished snapshot: header, payload, checksum.
  std::string finish() const;

private:
  void putBytes(const void* data, std::size_t size);
  void putLittleEndian(std::uint64_t value, std::size_t size);
  SnapshotKind kind;
  std::string payload;
};

class SnapshotReader {
public:
  // Checks the header, the length and the checksum of `size` bytes at `data`, which must stay
  // alive while the reader is used.
  SnapshotReader(const char* data, std::size_t size, SnapshotKind kind);

  // The format version the snapshot was written in, at most kSnapshotVersion.
  std::uint32_t version() const { return format_version; }

  void get(std::uint8_t& value);
  void get(bool& value);
  void get(std::int32_t& value);
  void get(std::uint32_t& value);
  void get(std::int64_t& value);
  void get(std::uint64_t& value);
  void get(double& value);
  void get(Vector3& value);
  void get(std::string& value);
  void get(Mt19937& engine);

  // A count of records of at least `record_size` bytes each, refused when the rest of the
  // payload cannot hold them (so a forged count never allocates).
  std::uint64_t getCount(std::size_t record_size);
  // Throws unless every byte of the payload has been read.
  void finish() const;

private:
  void requireBytes(std::size_t size) const;
  void getBytes(void* data, std::size_t size);
  std::uint64_t getLittleEndian(std::size_t size);
  const char* cursor;
  const char* end;
  std::uint32_t format_version;
};

// Settings as (key, stored text) pairs, checked but not yet applied to a store.
using SettingTexts = std::vector<std::pair<std::string, std::string>>;

// Every registered setting as its stored text.
void putSettings(SnapshotWriter& out, const ZEBSettings& settings);
// Reads what putSettings wrote; throws for a key that the store does not know.
SettingTexts getSettings(SnapshotReader& in);
void applySettings(const SettingTexts& texts, ZEBSettings& settings);

}  // namespace zeb
