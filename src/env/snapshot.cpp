/*
 * Packs typed fields into a framed byte string and reads them back. The writer gathers fields in a
 * payload that finish wraps in header and checksum; the reader checks that frame in its
 * constructor, then moves a cursor through the payload. Fields carry no names or type marks, so
 * the get calls must repeat the types and order of the put calls. Settings are first read into a
 * list and applied to a store in a separate step.
 */
#include "env/snapshot.hpp"

#include <cstring>
#include <stdexcept>
#include <vector>

#include "settings/settings.hpp"

namespace zeb {

namespace {

constexpr char kMagic[8] = {'Z', 'E', 'B', 'S', 'N', 'A', 'P', '\0'};
// 8 + 4 + 4 + 8 = 24 bytes; the reader's fixed offsets 8, 12 and 16 depend on this layout.
constexpr std::size_t kHeaderSize = sizeof(kMagic) + 4 + 4 + 8;
constexpr std::size_t kChecksumSize = 8;

[[noreturn]] void refuse(const std::string& reason) {
  throw std::invalid_argument("snapshot: " + reason);
}

// Takes at most 8 bytes. Going through unsigned char prevents sign extension, by which a byte such
// as 0x80 could set all the higher bits.
std::uint64_t readLittleEndian(const char* data, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  return value;
}

// FNV-1a taken over 64-bit little-endian words (then the last bytes one by one): eight times
// faster than byte by byte, and still changed by any single altered bit.
std::uint64_t checksum(const char* data, std::size_t size) {
  constexpr std::uint64_t kPrime = 0x100000001b3ull;
  std::uint64_t hash = 0xcbf29ce484222325ull;
  std::size_t i = 0;
  // For 19 bytes, two words cover the first 16 and the loop below takes the last three singly.
  for (; i + 8 <= size; i += 8) hash = (hash ^ readLittleEndian(data + i, 8)) * kPrime;
  for (; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * kPrime;
  return hash;
}

// Little-endian, whatever the machine's byte order.
void appendLittleEndian(std::string& out, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Takes the raw number, not the enum, because a stored kind may match no enumerator.
const char* kindName(std::uint32_t kind) {
  switch (kind) {
    case static_cast<std::uint32_t>(SnapshotKind::game):
      return "a single game";
    case static_cast<std::uint32_t>(SnapshotKind::batch):
      return "a batch of games";
    default:
      return "an unknown kind of object";
  }
}

}  // namespace

SnapshotWriter::SnapshotWriter(SnapshotKind kind_in) : kind(kind_in) {}

void SnapshotWriter::putBytes(const void* data, std::size_t size) {
  payload.append(static_cast<const char*>(data), size);
}

void SnapshotWriter::put(std::uint8_t value) { payload.push_back(static_cast<char>(value)); }
// Stored as exactly 0 or 1, the two values the reader accepts.
void SnapshotWriter::put(bool value) { put(static_cast<std::uint8_t>(value ? 1 : 0)); }
void SnapshotWriter::put(std::int32_t value) { put(static_cast<std::uint32_t>(value)); }
void SnapshotWriter::put(std::uint32_t value) { putLittleEndian(value, 4); }
void SnapshotWriter::put(std::int64_t value) { put(static_cast<std::uint64_t>(value)); }
void SnapshotWriter::put(std::uint64_t value) { putLittleEndian(value, 8); }

void SnapshotWriter::putLittleEndian(std::uint64_t value, std::size_t size) {
  appendLittleEndian(payload, value, size);
}

void SnapshotWriter::put(double value) {
  std::uint64_t bits;
  // Copying the bits keeps what a text form could lose, such as the sign of zero or the bits of a
  // NaN.
  std::memcpy(&bits, &value, sizeof bits);
  put(bits);
}

void SnapshotWriter::put(const Vector3& value) {
  for (int k = 0; k < 3; ++k) put(value[k]);
}

void SnapshotWriter::put(const std::string& value) {
  // The length goes first, so the text may hold any byte, including zero.
  put(static_cast<std::uint64_t>(value.size()));
  putBytes(value.data(), value.size());
}

void SnapshotWriter::put(const Mt19937& engine) {
  // Written in one block: the words are most of a batch's snapshot.
  const std::size_t at = payload.size();
  // Grows the payload once by 2496 bytes, which the loop fills through a raw pointer; the position
  // then adds 4 more.
  payload.resize(at + 4 * Mt19937::state_size);
  char* out = &payload[at];
  for (std::uint32_t word : engine.words)
    for (int b = 0; b < 4; ++b) *out++ = static_cast<char>((word >> (8 * b)) & 0xff);
  put(engine.next);
}

std::string SnapshotWriter::finish() const {
  std::string out(kMagic, sizeof(kMagic));
  out.reserve(kHeaderSize + payload.size() + kChecksumSize);
  appendLittleEndian(out, kSnapshotVersion, 4);
  appendLittleEndian(out, static_cast<std::uint32_t>(kind), 4);
  appendLittleEndian(out, payload.size(), 8);
  out += payload;
  // The checksum is computed before the call appends it, so it covers the header and payload but
  // not itself.
  appendLittleEndian(out, checksum(out.data(), out.size()), kChecksumSize);
  return out;
}

SnapshotReader::SnapshotReader(const char* data, std::size_t size, SnapshotKind kind) {
  // The size is tested first, so the comparison never reads past a short input. Input with the
  // right first bytes but too little after them is reported as truncated, as is input shorter than
  // the magic itself.
  if (size < kHeaderSize + kChecksumSize || std::memcmp(data, kMagic, sizeof(kMagic)) != 0) {
    if (size >= sizeof(kMagic) && std::memcmp(data, kMagic, sizeof(kMagic)) != 0)
      refuse("these bytes are not a zeb snapshot");
    refuse("truncated: " + std::to_string(size) + " bytes is shorter than any snapshot");
  }
  const std::uint64_t version = readLittleEndian(data + 8, 4);
  if (version > kSnapshotVersion)
    refuse("format version " + std::to_string(version) + " is newer than this zeb reads (" +
           std::to_string(kSnapshotVersion) + "); upgrade zeb to restore it");
  if (version == 0) refuse("format version 0 does not exist");
  const std::uint64_t stored_kind = readLittleEndian(data + 12, 4);
  if (stored_kind != static_cast<std::uint32_t>(kind))
    refuse("this is a snapshot of " +
           std::string(kindName(static_cast<std::uint32_t>(stored_kind))) + ", not of " +
           kindName(static_cast<std::uint32_t>(kind)));
  const std::uint64_t length = readLittleEndian(data + 16, 8);
  // This cannot wrap, since anything under 32 bytes was refused above. An input of 40 bytes leaves
  // a body of 8, and the stored length must equal it exactly.
  const std::size_t body = size - kHeaderSize - kChecksumSize;
  if (length > body)
    refuse("truncated: " + std::to_string(size) + " bytes of " +
           std::to_string(kHeaderSize + length + kChecksumSize));
  if (length < body)
    refuse(std::to_string(body - length) + " unexpected bytes after the end of the snapshot");
  const std::size_t checked = kHeaderSize + length;
  if (checksum(data, checked) != readLittleEndian(data + checked, kChecksumSize))
    refuse("checksum mismatch: the snapshot has been altered or damaged");
  cursor = data + kHeaderSize;
  // The end lies before the checksum, so no field can be read out of it.
  end = data + checked;
  format_version = static_cast<std::uint32_t>(version);
}

void SnapshotReader::requireBytes(std::size_t size) const {
  // Compares sizes instead of advancing the cursor, since a pointer moved past the buffer would be
  // invalid.
  if (static_cast<std::size_t>(end - cursor) < size) refuse("a field runs past the end");
}

void SnapshotReader::getBytes(void* data, std::size_t size) {
  // Checked before copying, so a refused read leaves both the cursor and the destination
  // unchanged.
  requireBytes(size);
  std::memcpy(data, cursor, size);
  cursor += size;
}

void SnapshotReader::get(std::uint8_t& value) { getBytes(&value, 1); }

void SnapshotReader::get(bool& value) {
  std::uint8_t byte;
  get(byte);
  if (byte > 1) refuse("a flag holds " + std::to_string(byte) + ", not 0 or 1");
  value = byte == 1;
}

void SnapshotReader::get(std::int32_t& value) {
  std::uint32_t bits;
  get(bits);
  value = static_cast<std::int32_t>(bits);
}

void SnapshotReader::get(std::uint32_t& value) {
  value = static_cast<std::uint32_t>(getLittleEndian(4));
}

void SnapshotReader::get(std::int64_t& value) {
  std::uint64_t bits;
  get(bits);
  value = static_cast<std::int64_t>(bits);
}

void SnapshotReader::get(std::uint64_t& value) { value = getLittleEndian(8); }

std::uint64_t SnapshotReader::getLittleEndian(std::size_t size) {
  // Room for the widest integer; callers ask for 4 or 8 bytes.
  char bytes[8];
  getBytes(bytes, size);
  return readLittleEndian(bytes, size);
}

void SnapshotReader::get(double& value) {
  std::uint64_t bits;
  get(bits);
  std::memcpy(&value, &bits, sizeof value);
}

void SnapshotReader::get(Vector3& value) {
  for (int k = 0; k < 3; ++k) get(value[k]);
}

void SnapshotReader::get(std::string& value) {
  // A character takes one byte, so the length is checked against the bytes left before the string
  // is resized.
  value.resize(getCount(1));
  getBytes(&value[0], value.size());
}

void SnapshotReader::get(Mt19937& engine) {
  // This one check covers all 2496 bytes of words, because the loop below reads from the cursor
  // directly.
  requireBytes(4 * Mt19937::state_size);
  // Filled apart and assigned last, so a refused position leaves the caller's engine as it was.
  Mt19937 restored;
  for (std::uint32_t& word : restored.words) {
    word = static_cast<std::uint32_t>(readLittleEndian(cursor, 4));
    cursor += 4;
  }
  get(restored.next);
  // A position of 624 is valid: it means that the words are used up and the next draw regenerates
  // them.
  if (restored.next > Mt19937::state_size)
    refuse("the random engine's position " + std::to_string(restored.next) + " is past its " +
           std::to_string(Mt19937::state_size) + " words");
  engine = restored;
}

std::uint64_t SnapshotReader::getCount(std::size_t record_size) {
  std::uint64_t count;
  get(count);
  // Divides the bytes left rather than multiplying the count, which could overflow: 100 bytes left
  // allow at most 6 records of 16. The record size must not be zero.
  if (count > static_cast<std::uint64_t>(end - cursor) / record_size)
    refuse("a count of " + std::to_string(count) + " runs past the end");
  return count;
}

// To be called after the last field; leftover bytes mean that the reads did not match what was
// written.
void SnapshotReader::finish() const {
  if (cursor != end)
    refuse(std::to_string(end - cursor) + " bytes of the payload were not read");
}

void putSettings(SnapshotWriter& out, const ZEBSettings& settings) {
  const std::vector<std::string>& keys = registeredSettingKeys();
  // The count goes first, then each key followed by its text, the order getSettings reads.
  out.put(static_cast<std::uint64_t>(keys.size()));
  for (const std::string& key : keys) {
    out.put(key);
    out.put(settings.get_string(key, false));
  }
}

SettingTexts getSettings(SnapshotReader& in) {
  const std::vector<std::string>& known = registeredSettingKeys();
  // Even an empty key with an empty text takes 16 bytes, for their two 8-byte lengths.
  SettingTexts texts(in.getCount(16));
  for (auto& [key, text] : texts) {
    in.get(key);
    in.get(text);
    bool registered = false;
    for (const std::string& name : known) registered = registered || name == key;
    // Checked while reading, so an unknown key is refused before any setting reaches a store.
    if (!registered) refuse("unknown setting '" + key + "'");
  }
  return texts;
}

// Checks no keys itself; it takes the pairs in list order, as getSettings returned them.
void applySettings(const SettingTexts& texts, ZEBSettings& settings) {
  for (const auto& [key, text] : texts) settings.set_string(key, text);
}

}  // namespace zeb
