#include "standins/host_service/wire.h"

#include <cstring>

#include <flatbuffers/flatbuffers.h>

namespace standins::host_service {

void putLe(Bytes& b, std::size_t offset, std::uint64_t value, int width) {
    // Lowest byte first: 0x1234 at width 2 becomes 34 12. at() throws std::out_of_range past the
    // end.
    for (int i = 0; i < width; ++i) b.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

void putBe(Bytes& b, std::size_t offset, std::uint64_t value, int width) {
    // Highest byte first: 0x1234 at width 2 becomes 12 34.
    for (int i = 0; i < width; ++i) b.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
}

void putText(Bytes& b, std::size_t offset, const std::string& text, std::size_t fieldSize) {
    // Text stops at an embedded NUL and is cut so that at least one zero ends the field: "abcdef"
    // in a 4-byte field becomes "abc" then a zero.
    const std::size_t nul = text.find('\0');
    std::size_t n = nul == std::string::npos ? text.size() : nul;
    if (n > fieldSize - 1) n = fieldSize - 1;
    for (std::size_t i = 0; i < fieldSize; ++i) b.at(offset + i) = i < n ? static_cast<std::uint8_t>(text[i]) : 0;
}

std::uint64_t getLe(const std::uint8_t* p, int width) {
    std::uint64_t v = 0;
    // Reads width bytes without a size check; the caller must have them.
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

std::uint64_t getBe(const std::uint8_t* p, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

std::string getText(const std::uint8_t* p, std::size_t fieldSize) {
    const void* nul = std::memchr(p, 0, fieldSize);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - p) : fieldSize;
    return std::string(reinterpret_cast<const char*>(p), n);
}

Bytes encodeHeader(const Header& h) {
    // Layout: major, minor and patch as four bytes each at 0, 4 and 8, flags at 12, reserved at
    // 13, request id at 14 and 15.
    Bytes b(kHeaderSize, 0);
    putBe(b, 0, h.major, 4);
    putBe(b, 4, h.minor, 4);
    putBe(b, 8, h.patch, 4);
    b[12] = h.flags;
    b[13] = h.reserved;
    putBe(b, 14, h.requestId, 2);
    return b;
}

std::optional<Header> decodeHeader(const std::uint8_t* data, std::size_t size) {
    if (size < kHeaderSize) return std::nullopt;
    Header h;
    h.major = static_cast<std::uint32_t>(getBe(data, 4));
    h.minor = static_cast<std::uint32_t>(getBe(data + 4, 4));
    h.patch = static_cast<std::uint32_t>(getBe(data + 8, 4));
    h.flags = data[12];
    h.reserved = data[13];
    h.requestId = static_cast<std::uint16_t>(getBe(data + 14, 2));
    return h;
}

Bytes message(std::uint16_t id, const Bytes& payload) {
    Header h;
    h.requestId = id;
    // A default Header: version 0.1.0 with flags 0.
    Bytes b = encodeHeader(h);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes errorMessage(std::uint16_t id, std::uint64_t code) {
    Header h;
    h.requestId = id;
    // Flags 1 marks an error reply: the header is followed by an 8-byte code, 24 bytes in all.
    h.flags = 1;
    Bytes b = encodeHeader(h);
    b.resize(kHeaderSize + 8);
    putBe(b, kHeaderSize, code, 8);
    return b;
}

Bytes encodeConnectedDevices(const std::vector<Device>& devices, std::optional<std::uint8_t> count) {
    Bytes b(kConnectedDevicesSize, 0);
    // Without a count, at most four devices are counted and written. Each entry is 294 bytes (kind
    // 1, id 32, text 261), and 1 + 4 * 294 gives the 1177-byte size.
    b[0] = count ? *count : static_cast<std::uint8_t>(devices.size() > 4 ? 4 : devices.size());
    for (std::size_t i = 0; i < devices.size() && i < 4; ++i) {
        const std::size_t base = 1 + 294 * i;
        b[base] = devices[i].kind;
        putText(b, base + 1, devices[i].id, kIdField);
        putText(b, base + 33, devices[i].text, kTextField);
    }
    return b;
}

Bytes encodeSetting(const SettingRecord& s) {
    // Path 0 to 260, type 261, string 262 to 522, integer 523 to 530, float 531 to 538.
    Bytes b(kSettingSize, 0);
    putText(b, 0, s.path, kTextField);
    b[261] = s.type;
    putText(b, 262, s.stringValue, kTextField);
    putLe(b, 523, static_cast<std::uint64_t>(s.integerValue), 8);
    std::uint64_t bits = 0;
    // The double's bit pattern is stored as is, little-endian.
    std::memcpy(&bits, &s.floatValue, 8);
    putLe(b, 531, bits, 8);
    return b;
}

std::optional<SettingRecord> decodeSetting(const std::uint8_t* data, std::size_t size) {
    if (size < kSettingSize) return std::nullopt;
    SettingRecord s;
    s.path = getText(data, kTextField);
    s.type = data[261];
    s.stringValue = getText(data + 262, kTextField);
    s.integerValue = static_cast<std::int64_t>(getLe(data + 523, 8));
    const std::uint64_t bits = getLe(data + 531, 8);
    std::memcpy(&s.floatValue, &bits, 8);
    return s;
}

Bytes encodeWandDescriptions(const std::string& glassesId, const std::vector<std::uint8_t>& wandIds) {
    Bytes b(kWandDescriptionsSize, 0);
    // Bytes 0 to 23 stay zero. The count sits at 56, then up to eight 105-byte entries start at
    // 57, each with its wand id at offset 4; 57 + 8 * 105 = 897.
    putText(b, 24, glassesId, kIdField);
    const std::size_t n = wandIds.size() > 8 ? 8 : wandIds.size();
    b[56] = static_cast<std::uint8_t>(n);
    for (std::size_t i = 0; i < n; ++i) b[57 + 105 * i + 4] = wandIds[i];
    return b;
}

Bytes encodeSubscribeReply(std::uint16_t status, std::uint64_t handle) {
    Bytes b(kSubscribeReplySize, 0);
    putLe(b, 0, status, 2);
    putLe(b, kSubscribeReplyHandleOffset, handle, 8);
    return b;
}

Bytes encodeLockResult(std::uint16_t status, const std::string& glassesId, std::uint64_t handle) {
    Bytes b(kLockResultSize, 0);
    putLe(b, 0, status, 2);
    putText(b, 2, glassesId, kIdField);
    putLe(b, kLockResultHandleOffset, handle, 8);
    return b;
}

Bytes encodeStatus(std::uint16_t status) {
    Bytes b(2, 0);
    putLe(b, 0, status, 2);
    return b;
}

std::optional<SubscribeRequest> decodeSubscribe(const std::uint8_t* data, std::size_t size) {
    // 40 bytes: the 32-byte id, then an 8-byte process id.
    if (size < 40) return std::nullopt;
    return SubscribeRequest{getText(data, kIdField), getLe(data + 32, 8)};
}

std::optional<std::string> decodeSerial(const std::uint8_t* data, std::size_t size) {
    if (size < kIdField) return std::nullopt;
    return getText(data, kIdField);
}

std::optional<LockRequest> decodeLock(const std::uint8_t* data, std::size_t size) {
    // Four 261-byte texts start at 41, 302, 563 and 824, and the 8-byte value at 1085 ends the
    // record at 1093.
    if (size < 1093) return std::nullopt;
    LockRequest r;
    r.glassesId = getText(data, kIdField);
    r.processId = getLe(data + 32, 8);
    r.clientByte = data[40];
    r.libraryVersion = getText(data + 41, kTextField);
    r.displayName = getText(data + 302, kTextField);
    r.applicationId = getText(data + 563, kTextField);
    r.applicationVersion = getText(data + 824, kTextField);
    r.clientValue = getLe(data + 1085, 8);
    return r;
}

namespace {

void putFloat(Bytes& b, std::size_t offset, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putLe(b, offset, bits, 4);
}

template <std::size_t N>
void putFloats(Bytes& b, std::size_t offset, const std::array<float, N>& values) {
    for (std::size_t i = 0; i < N; ++i) putFloat(b, offset + 4 * i, values[i]);
}

}  // namespace

Bytes encodeWandState(const WandState& s) {
    // Id 0, sequence 1 to 8, flags 9 to 16, buttons 17, battery 18, then floats: analog from 19,
    // rotation from 31, and the three positions from 47, 59 and 71, ending at 83.
    Bytes b(kWandStateSize, 0);
    b[0] = s.wandId;
    putLe(b, 1, s.sequence, 8);
    putLe(b, 9, s.flags, 8);
    b[17] = s.buttons;
    b[18] = s.battery;
    putFloats(b, 19, s.analog);
    putFloats(b, 31, s.rotation);
    putFloats(b, 47, s.position1);
    putFloats(b, 59, s.position2);
    putFloats(b, 71, s.position3);
    return b;
}

Bytes WandScript::connect(std::uint8_t wandId) {
    WandState state;
    state.wandId = wandId;
    state.flags = kWandConnected;
    return message(state);
}

Bytes WandScript::disconnect(std::uint8_t wandId) {
    WandState state;
    state.wandId = wandId;
    state.flags = kWandDisconnected;
    return message(state);
}

Bytes WandScript::message(WandState state) {
    // Takes the current number, then advances the counter.
    state.sequence = mNext++;
    return encodeWandState(state);
}

Bytes WandScript::shortMessage(std::uint8_t wandId, std::size_t size) const {
    WandState state;
    state.wandId = wandId;
    // The counter is not advanced, so the next full message gets the same number. A size above 83
    // leaves the record whole.
    state.sequence = mNext;
    Bytes bytes = encodeWandState(state);
    bytes.resize(size < bytes.size() ? size : bytes.size());
    return bytes;
}

std::optional<StreamEnables> decodeStreamEnables(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(flatbuffers::uoffset_t)) return std::nullopt;
    flatbuffers::Verifier verifier(data, size);
    // Zero means the root offset did not verify.
    const flatbuffers::uoffset_t root = verifier.VerifyOffset(0);
    if (root == 0) return std::nullopt;
    const auto* table = reinterpret_cast<const flatbuffers::Table*>(data + root);
    if (!table->VerifyTableStart(verifier)) return std::nullopt;
    // The vtable slot of field id: field 0 at 4, field 11 at 26.
    const auto slot = [](int id) { return static_cast<flatbuffers::voffset_t>(4 + 2 * id); };
    if (!table->VerifyField<std::uint64_t>(verifier, slot(0), 8)) return std::nullopt;
    for (int id = 1; id < 12; ++id) {
        if (!table->VerifyField<std::uint8_t>(verifier, slot(id), 1)) return std::nullopt;
    }
    verifier.EndTable();
    StreamEnables out;
    out.timestamp = table->GetField<std::uint64_t>(slot(0), 0);
    for (int id = 0; id < 12; ++id) {
        // A bit is set for each field present; with fields 0 and 3 present, stored is 9. Absent
        // fields read as 0.
        if (table->CheckField(slot(id))) out.stored = static_cast<std::uint16_t>(out.stored | (1u << id));
        if (id > 0) out.bytes[id] = table->GetField<std::uint8_t>(slot(id), 0);
    }
    return out;
}

}  // namespace standins::host_service
