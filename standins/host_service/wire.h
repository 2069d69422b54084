// The stand-in host service's side of the wire: the message header and every
// payload it sends or reads, built by byte offset from the protocol's record
// tables. Kept apart from the client's codec on purpose, so that a mistake in
// one is not copied into the other.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standins::host_service {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kIdField = 32;
inline constexpr std::size_t kTextField = 261;

// Request ids the stand-in answers.
inline constexpr std::uint16_t kListGlasses = 0x1000;
inline constexpr std::uint16_t kSetting = 0x1301;
inline constexpr std::uint16_t kListWands = 0x2105;
inline constexpr std::uint16_t kSubscribeSensorData = 0x2120;
inline constexpr std::uint16_t kSensorDataEnables = 0x2121;
inline constexpr std::uint16_t kSubscribeWands = 0x2200;
inline constexpr std::uint16_t kLock = 0x3000;
inline constexpr std::uint16_t kRelease = 0x3001;

// Payload sizes of the replies.
inline constexpr std::size_t kConnectedDevicesSize = 1177;
inline constexpr std::size_t kSettingSize = 539;
inline constexpr std::size_t kWandDescriptionsSize = 897;
inline constexpr std::size_t kSubscribeReplySize = 10;
inline constexpr std::size_t kLockResultSize = 42;
// Offsets of the handle fields in their reply payloads.
inline constexpr std::size_t kSubscribeReplyHandleOffset = 2;
inline constexpr std::size_t kLockResultHandleOffset = 34;

void putLe(Bytes& b, std::size_t offset, std::uint64_t value, int width);
void putBe(Bytes& b, std::size_t offset, std::uint64_t value, int width);
// Text cut to fieldSize - 1 characters; the rest of the field stays zero.
void putText(Bytes& b, std::size_t offset, const std::string& text, std::size_t fieldSize);
std::uint64_t getLe(const std::uint8_t* p, int width);
std::uint64_t getBe(const std::uint8_t* p, int width);
// The field's bytes up to its first NUL, or all of them.
std::string getText(const std::uint8_t* p, std::size_t fieldSize);

struct Header {
    std::uint32_t major = 0;
    std::uint32_t minor = 1;
    std::uint32_t patch = 0;
    std::uint8_t flags = 0;
    std::uint8_t reserved = 0;
    std::uint16_t requestId = 0;
};

Bytes encodeHeader(const Header& header);
std::optional<Header> decodeHeader(const std::uint8_t* data, std::size_t size);

// A reply: header then payload. An error reply carries the code big-endian.
Bytes message(std::uint16_t id, const Bytes& payload);
Bytes errorMessage(std::uint16_t id, std::uint64_t code);

struct Device {
    std::uint8_t kind = 2;
    std::string id;
    std::string text;
};
// count is written as given (the client caps it); four entries always follow.
Bytes encodeConnectedDevices(const std::vector<Device>& devices, std::optional<std::uint8_t> count = {});

struct SettingRecord {
    std::string path;
    std::uint8_t type = 0;
    std::string stringValue;
    std::int64_t integerValue = 0;
    double floatValue = 0.0;
};
Bytes encodeSetting(const SettingRecord& setting);
std::optional<SettingRecord> decodeSetting(const std::uint8_t* data, std::size_t size);

Bytes encodeWandDescriptions(const std::string& glassesId, const std::vector<std::uint8_t>& wandIds);
Bytes encodeSubscribeReply(std::uint16_t status, std::uint64_t handle);
Bytes encodeLockResult(std::uint16_t status, const std::string& glassesId, std::uint64_t handle);
Bytes encodeStatus(std::uint16_t status);

struct SubscribeRequest {
    std::string glassesId;
    std::uint64_t processId = 0;
};
std::optional<SubscribeRequest> decodeSubscribe(const std::uint8_t* data, std::size_t size);
std::optional<std::string> decodeSerial(const std::uint8_t* data, std::size_t size);

struct LockRequest {
    std::string glassesId;
    std::uint64_t processId = 0;
    std::uint8_t clientByte = 0;
    std::string libraryVersion;
    std::string displayName;
    std::string applicationId;
    std::string applicationVersion;
    std::uint64_t clientValue = 0;
};
std::optional<LockRequest> decodeLock(const std::uint8_t* data, std::size_t size);

// One wand-stream message (83 bytes, no header). Arrays are in wire order:
// analog values 1, 2, 3; rotation w, x, y, z; positions x, y, z.
inline constexpr std::size_t kWandStateSize = 83;
struct WandState {
    std::uint8_t wandId = 0;
    std::uint64_t sequence = 0;
    std::uint64_t flags = 0;
    std::uint8_t buttons = 0;
    std::uint8_t battery = 0;
    std::array<float, 3> analog{};
    std::array<float, 4> rotation{};
    std::array<float, 3> position1{};
    std::array<float, 3> position2{};
    std::array<float, 3> position3{};
};
Bytes encodeWandState(const WandState& state);

// Bits of WandState::flags.
inline constexpr std::uint64_t kWandConnected = 1u << 0;
inline constexpr std::uint64_t kWandDisconnected = 1u << 1;
inline constexpr std::uint64_t kWandButtonsValid = 1u << 2;
inline constexpr std::uint64_t kWandPoseValid = 1u << 3;
inline constexpr std::uint64_t kWandBatteryValid = 1u << 4;
inline constexpr std::uint64_t kWandAnalogValid = 1u << 5;

// The messages of one wand stream as the service numbers them: each takes the
// next sequence number unless a gap is asked for.
class WandScript {
public:
    explicit WandScript(std::uint64_t firstSequence = 0) : mNext(firstSequence) {}

    Bytes connect(std::uint8_t wandId);
    Bytes disconnect(std::uint8_t wandId);
    // The state as given, with the next sequence number.
    Bytes message(WandState state);
    // The next message's number jumps ahead as if `lost` messages were lost.
    void skip(std::uint64_t lost) { mNext += lost; }
    // A message cut to `size` bytes; it takes no sequence number.
    Bytes shortMessage(std::uint8_t wandId, std::size_t size) const;
    std::uint64_t nextSequence() const { return mNext; }

private:
    std::uint64_t mNext;
};

// The sensor-data stream-enables request as the service reads it: a FlatBuffers
// table of twelve scalars (field 0 a uint64, fields 1 to 11 one byte each).
struct StreamEnables {
    std::uint64_t timestamp = 0;
    std::array<std::uint8_t, 12> bytes{};  // fields 1 to 11; [0] unused
    std::uint16_t stored = 0;              // bit i: field i is in the table
};
// Empty when the bytes are not a well-formed table.
std::optional<StreamEnables> decodeStreamEnables(const std::uint8_t* data, std::size_t size);

}  // namespace standins::host_service
