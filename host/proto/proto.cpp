/*
 * Decodes the host service's fixed-size little-endian reply payloads into packet structs, and
 * encodes request structs into caller buffers. Each public function checks the buffer against the
 * packet's fixed size, then lists the fields in wire order in a lambda, over a FieldReader or
 * FieldWriter. These cursors keep their first error and let later calls run, so a lambda reads as
 * a flat list with one error check at the end. Failures are logged and returned as errors.
 * Encoders return the packet's fixed size as the byte count, and text fields go through
 * setTextField.
 */
#include "host/proto/proto.h"

#include <system_error>

#include "host/proto/payload_cursor.h"
#include "logg/log.h"

namespace host::proto {
namespace {

// Cursors that remember their first failure, so a payload's fields read as a list.
class FieldReader {
public:
    FieldReader(const std::uint8_t* data, std::size_t size) : mReader(data, size) {}
    // After a failed field, a later and smaller field can still succeed on the bytes left; only
    // the first error is kept, so the decode still fails.
    void u8(std::uint8_t& v) { step(mReader.readU8(v)); }
    void u16(std::uint16_t& v) { step(mReader.readU16(v)); }
    void u32(std::uint32_t& v) { step(mReader.readU32(v)); }
    void u64(std::uint64_t& v) { step(mReader.readU64(v)); }
    void i64(std::int64_t& v) { step(mReader.readI64(v)); }
    // readF32 sets the float to 0.0 on failure, while the other kinds leave their destination as
    // it was.
    void f32(float& v) { step(mReader.readF32(v)); }
    void f64(double& v) { step(mReader.readF64(v)); }
    template <typename T, std::size_t N>
    void bytes(T (&v)[N]) {
        static_assert(sizeof(T) == 1);
        step(mReader.readBytes(v, N));
    }
    // Reads n floats in a row; any failure among them is recorded only if it comes first.
    void floats(float* v, int n) {
        for (int i = 0; i < n; ++i) f32(v[i]);
    }
    std::error_code error() const { return mError; }

private:
    // An error is recorded only while none is held, so the first failure wins and later successes
    // do not clear it.
    void step(std::error_code ec) {
        if (!mError) mError = ec;
    }
    PayloadReader mReader;
    std::error_code mError;
};

class FieldWriter {
public:
    FieldWriter(std::uint8_t* data, std::size_t size) : mWriter(data, size) {}
    void u8(std::uint8_t v) { step(mWriter.writeU8(v)); }
    void u64(std::uint64_t v) { step(mWriter.writeU64(v)); }
    void i64(std::int64_t v) { step(mWriter.writeI64(v)); }
    void f64(double v) { step(mWriter.writeF64(v)); }
    // Text fields are written through setTextField's rule: cut, NUL, zero fill.
    template <std::size_t N>
    void text(const char (&v)[N]) {
        // setTextField fills the whole local field and all N bytes are written, so the wire width
        // is the array's size whatever the text's length.
        char field[N];
        setTextField(field, textFieldView(v));
        step(mWriter.writeBytes(field, N));
    }
    std::error_code error() const { return mError; }

private:
    void step(std::error_code ec) {
        if (!mError) mError = ec;
    }
    PayloadWriter mWriter;
    std::error_code mError;
};

// A buffer smaller than fixedSize is rejected as invalid_argument before any field is read, with
// both sizes logged in hex. Bytes past those the fields read are ignored.
template <typename Record, typename Fields>
core::Result<void> decodeFixed(const char* name, std::size_t fixedSize, const std::uint8_t* data,
                               std::uint32_t size, Record& out, Fields&& fields) {
    if (size < fixedSize) {
        return logg::logErrorFmt(LOGG_HERE, std::make_error_code(std::errc::invalid_argument),
                                 "Buffer too small to decode '{}' packet to ({:#x} < {:#x})", name, size, fixedSize);
    }
    FieldReader reader(data, size);
    // The lambda returns the reader's first error; out may then hold the fields read before and
    // after the failure.
    if (auto ec = fields(reader, out)) return logg::logError(LOGG_HERE, ec, "error decoding payload");
    return {};
}

// On success returns fixedSize, not a count taken from the writer.
template <typename Record, typename Fields>
core::Result<std::size_t> encodeFixed(const char* name, std::size_t fixedSize, std::uint8_t* data,
                                      std::uint32_t capacity, const Record& in, Fields&& fields) {
    if (capacity < fixedSize) {
        return logg::logErrorFmt(LOGG_HERE, std::make_error_code(std::errc::invalid_argument),
                                 "Buffer too small to encode '{}' packet to ({:#x} < {:#x})", name, capacity,
                                 fixedSize);
    }
    FieldWriter writer(data, capacity);
    // The write lambdas return nothing; their errors are read from writer.error() afterwards.
    fields(writer, in);
    if (auto ec = writer.error()) return logg::logError(LOGG_HERE, ec, "error encoding payload");
    return fixedSize;
}

}  // namespace

core::Result<void> decodeGenericSubscribeReply0Packet(const std::uint8_t* data, std::uint32_t size,
                                                      GenericSubscribeReply0Packet& out) {
    return decodeFixed("GenericSubscribeReply0Packet", kGenericSubscribeReply0Size, data, size, out,
                       [](FieldReader& r, GenericSubscribeReply0Packet& p) {
                           // Wire order: u16 status, then u64 handle.
                           r.u16(p.status);
                           r.u64(p.handle);
                           return r.error();
                       });
}

core::Result<void> decodeGetConnectedDevices0Packet(const std::uint8_t* data, std::uint32_t size,
                                                    GetConnectedDevices0Packet& out) {
    return decodeFixed("GetConnectedDevices0Packet", kGetConnectedDevices0Size, data, size, out,
                       [](FieldReader& r, GetConnectedDevices0Packet& p) {
                           // The count is not checked against the size of devices here.
                           r.u8(p.count);
                           // All four entries travel whatever the count says.
                           for (auto& d : p.devices) {
                               r.u8(d.kind);
                               r.bytes(d.id);
                               r.bytes(d.text);
                           }
                           return r.error();
                       });
}

core::Result<void> decodeHmdLockResult0Packet(const std::uint8_t* data, std::uint32_t size,
                                              HmdLockResult0Packet& out) {
    return decodeFixed("HmdLockResult0Packet", kHmdLockResult0Size, data, size, out,
                       [](FieldReader& r, HmdLockResult0Packet& p) {
                           r.u16(p.status);
                           // glassesId is copied raw, and no terminator is added by the decoder.
                           r.bytes(p.glassesId);
                           r.u64(p.handle);
                           return r.error();
                       });
}

core::Result<void> decodeSetting0Packet(const std::uint8_t* data, std::uint32_t size, Setting0Packet& out) {
    return decodeFixed("Setting0Packet", kSetting0Size, data, size, out, [](FieldReader& r, Setting0Packet& p) {
        r.bytes(p.path);
        r.u8(p.type);
        r.bytes(p.stringValue);
        r.i64(p.integerValue);
        r.f64(p.floatValue);
        return r.error();
    });
}

core::Result<void> decodeWandDescriptions1Packet(const std::uint8_t* data, std::uint32_t size,
                                                 WandDescriptions1Packet& out) {
    // Set when the count is over kMaxWands. The lambda then returns no error, so decodeFixed logs
    // nothing, and this function reports its own message below.
    bool tooMany = false;
    auto result = decodeFixed(
        "WandDescriptions1Packet", kWandDescriptions1Size, data, size, out,
        [&tooMany](FieldReader& r, WandDescriptions1Packet& p) {
            r.u64(p.header0);
            r.u64(p.header1);
            r.u64(p.header2);
            r.bytes(p.id);
            r.u8(p.count);
            // Checked only when the header fields read cleanly, so a short buffer reports its read
            // error instead. When the count is too high, the wand entries are left unread.
            if (!r.error() && p.count > WandDescriptions1Packet::kMaxWands) {
                tooMany = true;
                return std::error_code();
            }
            // All eight entries travel whatever the count says.
            for (auto& w : p.wands) {
                r.u32(w.value0);
                r.u8(w.wandId);
                r.u8(w.byte5);
                r.u8(w.byte6);
                r.u16(w.value7);
                r.u32(w.value9);
                r.u32(w.value13);
                r.u32(w.value17);
                r.u64(w.value21);
                r.u64(w.value29);
                r.bytes(w.bytes37);
                r.bytes(w.bytes57);
                r.bytes(w.bytes89);
            }
            return r.error();
        });
    // tooMany is set only on a path where the lambda returned no error, so an ok result is needed
    // before the wand message is logged.
    if (result.ok() && tooMany) {
        return logg::logInternalErrorFmt(LOGG_HERE, "Cannot decode malformed WandDescriptions1Packet with {} wands, max is {}",
                                         out.count, WandDescriptions1Packet::kMaxWands);
    }
    return result;
}

core::Result<void> decodeWandStateStream0Packet(const std::uint8_t* data, std::uint32_t size,
                                                WandStateStream0Packet& out) {
    return decodeFixed("WandStateStream0Packet", kWandStateStream0Size, data, size, out,
                       [](FieldReader& r, WandStateStream0Packet& p) {
                           r.u8(p.wandId);
                           r.u64(p.sequence);
                           r.u64(p.flags);
                           r.u8(p.buttons);
                           r.u8(p.battery);
                           r.floats(p.analog, 3);
                           // The rotation travels in w, x, y, z order, whatever the struct's field
                           // order is.
                           r.f32(p.rotation.w);
                           r.f32(p.rotation.x);
                           r.f32(p.rotation.y);
                           r.f32(p.rotation.z);
                           r.floats(p.position1, 3);
                           r.floats(p.position2, 3);
                           r.floats(p.position3, 3);
                           return r.error();
                       });
}

core::Result<std::size_t> encodeGenericSerial0Packet(std::uint8_t* data, std::uint32_t capacity,
                                                     const GenericSerial0Packet& in) {
    // The payload is only the glasses id text field.
    return encodeFixed("GenericSerial0Packet", kGenericSerial0Size, data, capacity, in,
                       [](FieldWriter& w, const GenericSerial0Packet& p) { w.text(p.glassesId); });
}

core::Result<std::size_t> encodeGenericSubscribe0Packet(std::uint8_t* data, std::uint32_t capacity,
                                                        const GenericSubscribe0Packet& in) {
    return encodeFixed("GenericSubscribe0Packet", kGenericSubscribe0Size, data, capacity, in,
                       [](FieldWriter& w, const GenericSubscribe0Packet& p) {
                           w.text(p.glassesId);
                           w.u64(p.processId);
                       });
}

core::Result<std::size_t> encodeHmdLockRequest0Packet(std::uint8_t* data, std::uint32_t capacity,
                                                      const HmdLockRequest0Packet& in) {
    return encodeFixed("HmdLockRequest0Packet", kHmdLockRequest0Size, data, capacity, in,
                       [](FieldWriter& w, const HmdLockRequest0Packet& p) {
                           w.text(p.glassesId);
                           w.u64(p.processId);
                           w.u8(p.clientByte);
                           w.text(p.libraryVersion);
                           w.text(p.displayName);
                           w.text(p.applicationId);
                           w.text(p.applicationVersion);
                           w.u64(p.clientValue);
                       });
}

core::Result<std::size_t> encodeSetting0Packet(std::uint8_t* data, std::uint32_t capacity,
                                               const Setting0Packet& in) {
    return encodeFixed("Setting0Packet", kSetting0Size, data, capacity, in,
                       [](FieldWriter& w, const Setting0Packet& p) {
                           w.text(p.path);
                           w.u8(p.type);
                           w.text(p.stringValue);
                           w.i64(p.integerValue);
                           w.f64(p.floatValue);
                       });
}

// Writes nothing and returns 0 whatever the buffer, so a null or empty buffer is accepted.
core::Result<std::size_t> encodeEmptyRequest(std::uint8_t*, std::uint32_t, const EmptyRequest&) {
    return std::size_t{0};
}

}  // namespace host::proto
