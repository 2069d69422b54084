// Payloads of the host-service protocol: fixed-size little-endian records (and
// one FlatBuffers table) that follow the 16-byte message header. Each received
// payload has one decode entry point, each sent payload one encode entry point;
// both check the span once against the fixed size and then move the fields in
// wire order. A longer received payload is accepted; its tail is ignored.
//
// The header itself and the request/reply exchange belong to the service client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result.h"
#include "host/proto/text_field.h"

namespace host::proto {

enum class RequestId : std::uint16_t {
    GetConnectedDevices = 0x1000,
    Setting = 0x1301,
    WandDescriptions = 0x2105,
    SubscribeSensorData = 0x2120,
    SensorDataStreamEnables = 0x2121,
    SubscribeWandStream = 0x2200,
    HmdLock = 0x3000,
    HmdRelease = 0x3001,
};

// Type codes of Setting0Packet::type in a request, and in a reply that delivers a value.
enum SettingType : std::uint8_t {
    kSettingString = 0x20,
    kSettingInteger = 0x30,
    kSettingFloat = 0x40,
};

struct EmptyRequest {};

struct GenericSerial0Packet {
    char glassesId[kIdFieldSize];
};

struct GenericSubscribe0Packet {
    char glassesId[kIdFieldSize];
    std::uint64_t processId;
};

struct GenericSubscribeReply0Packet {
    std::uint16_t status;
    std::uint64_t handle;
};

struct ConnectedDevice {
    std::uint8_t kind;
    char id[kIdFieldSize];
    char text[kTextFieldSize];
};

struct GetConnectedDevices0Packet {
    static constexpr int kMaxDevices = 4;
    std::uint8_t count;
    ConnectedDevice devices[kMaxDevices];
};

struct HmdLockRequest0Packet {
    char glassesId[kIdFieldSize];
    std::uint64_t processId;
    std::uint8_t clientByte;
    char libraryVersion[kTextFieldSize];
    char displayName[kTextFieldSize];
    char applicationId[kTextFieldSize];
    char applicationVersion[kTextFieldSize];
    std::uint64_t clientValue;
};

struct HmdLockResult0Packet {
    std::uint16_t status;
    char glassesId[kIdFieldSize];
    std::uint64_t handle;
};

struct Setting0Packet {
    char path[kTextFieldSize];
    std::uint8_t type;
    char stringValue[kTextFieldSize];
    std::int64_t integerValue;
    double floatValue;
};

// One wand of WandDescriptions1Packet. Only wandId is interpreted by the client;
// the other fields are the service's and are kept as received.
struct WandDescription {
    std::uint32_t value0;     // wire offset 0
    std::uint8_t wandId;      // 4
    std::uint8_t byte5;       // 5
    std::uint8_t byte6;       // 6
    std::uint16_t value7;     // 7
    std::uint8_t bytes37[20]; // 37
    std::uint32_t value9;     // 9
    std::uint8_t bytes57[32]; // 57
    std::uint8_t bytes89[16]; // 89
    std::uint32_t value13;    // 13
    std::uint32_t value17;    // 17
    std::uint64_t value21;    // 21
    std::uint64_t value29;    // 29
};

struct WandDescriptions1Packet {
    static constexpr int kMaxWands = 8;
    char id[kIdFieldSize];
    std::uint8_t count;
    WandDescription wands[kMaxWands];
    std::uint64_t header0;
    std::uint64_t header1;
    std::uint64_t header2;
};

struct Quaternion {
    float x, y, z, w;
};

struct WandStateStream0Packet {
    std::uint64_t sequence;
    std::uint8_t wandId;
    std::uint64_t flags;
    std::uint8_t buttons;
    std::uint8_t battery;
    float analog[3];
    Quaternion rotation;  // wire order w, x, y, z
    float position1[3];
    float position2[3];
    float position3[3];
};

// The sensor-data stream's contents; sent as a FlatBuffers table of twelve scalars.
struct SdrStreamEnables {
    std::uint64_t timestamp = 0;
    std::uint8_t htImages = 0;
    std::uint8_t blobs = 0;
    std::uint8_t byte3 = 0;
    std::uint8_t cameraMode = 0;
    std::uint8_t scaleShift = 0;
    std::uint8_t byte6 = 0;
    std::uint8_t poses = 0;
    std::uint8_t byte8 = 0;
    std::uint8_t byte9 = 0;
    std::uint8_t ttImages = 0;
    std::uint8_t byte11 = 0;
};

// Wire sizes.
inline constexpr std::size_t kGenericSerial0Size = 32;
inline constexpr std::size_t kGenericSubscribe0Size = 40;
inline constexpr std::size_t kGenericSubscribeReply0Size = 10;
inline constexpr std::size_t kConnectedDeviceSize = 294;
inline constexpr std::size_t kGetConnectedDevices0Size = 1177;
inline constexpr std::size_t kHmdLockRequest0Size = 1093;
inline constexpr std::size_t kHmdLockResult0Size = 42;
inline constexpr std::size_t kSetting0Size = 539;
inline constexpr std::size_t kWandDescriptionSize = 105;
inline constexpr std::size_t kWandDescriptions1Size = 897;
inline constexpr std::size_t kWandStateStream0Size = 83;

core::Result<void> decodeGenericSubscribeReply0Packet(const std::uint8_t* data, std::uint32_t size,
                                                      GenericSubscribeReply0Packet& out);
core::Result<void> decodeGetConnectedDevices0Packet(const std::uint8_t* data, std::uint32_t size,
                                                    GetConnectedDevices0Packet& out);
core::Result<void> decodeHmdLockResult0Packet(const std::uint8_t* data, std::uint32_t size,
                                              HmdLockResult0Packet& out);
core::Result<void> decodeSetting0Packet(const std::uint8_t* data, std::uint32_t size, Setting0Packet& out);
core::Result<void> decodeWandDescriptions1Packet(const std::uint8_t* data, std::uint32_t size,
                                                 WandDescriptions1Packet& out);
core::Result<void> decodeWandStateStream0Packet(const std::uint8_t* data, std::uint32_t size,
                                                WandStateStream0Packet& out);

core::Result<std::size_t> encodeGenericSerial0Packet(std::uint8_t* data, std::uint32_t capacity,
                                                     const GenericSerial0Packet& in);
core::Result<std::size_t> encodeGenericSubscribe0Packet(std::uint8_t* data, std::uint32_t capacity,
                                                        const GenericSubscribe0Packet& in);
core::Result<std::size_t> encodeHmdLockRequest0Packet(std::uint8_t* data, std::uint32_t capacity,
                                                      const HmdLockRequest0Packet& in);
core::Result<std::size_t> encodeSetting0Packet(std::uint8_t* data, std::uint32_t capacity,
                                               const Setting0Packet& in);
core::Result<std::size_t> encodeEmptyRequest(std::uint8_t* data, std::uint32_t capacity, const EmptyRequest& in);

}  // namespace host::proto
