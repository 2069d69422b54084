/*
 * Hand-builds FlatBuffers records with a FlatBufferBuilder, without generated code: each field is
 * addressed by its numeric id through slot. Every record is wrapped in a root table holding a
 * one-byte type at field 0 and the record table at field 1. Writer wraps the builder. Strings,
 * vectors and sub-tables must be finished before their parent table is started, because the
 * builder cannot nest table construction. Each public function fills one record kind from its
 * argument and adds filler values for fields whose content is arbitrary. imageRegions splits one
 * image into a run of region records, one per band of rows.
 */
#include "standins/sdr_records/sdr_records.h"

#include <algorithm>
#include <cstring>

#include <flatbuffers/flatbuffers.h>

namespace standins::sdr_records {

namespace {

namespace fb = flatbuffers;

// The first two vtable entries hold the vtable and table sizes, so field id n sits at byte 4+2n.
// Id 3 gives 10.
constexpr fb::voffset_t slot(int id) { return static_cast<fb::voffset_t>(4 + 2 * id); }

// Values for the fields the client only verifies: anything of the right size.
template <std::size_t N>
std::array<float, N> filler(float base) {
    std::array<float, N> v{};
    // Consecutive values from base: filler<3>(10.0f) gives {10, 11, 12}.
    for (std::size_t i = 0; i < N; ++i) v[i] = base + static_cast<float>(i);
    return v;
}

class Writer {
public:
    Writer() : mB(1024) {}

    fb::FlatBufferBuilder& b() { return mB; }

    // A struct of N floats (alignment 4) as field id of the table being built.
    template <std::size_t N>
    void floats(int id, const std::array<float, N>& v) {
        mB.Align(sizeof(float));
        // The builder fills from the back, so the pushed bytes become the newest data. TrackField
        // then records the current size as this field's position, which is how a struct field is
        // placed inline in the open table.
        mB.PushBytes(reinterpret_cast<const std::uint8_t*>(v.data()), N * sizeof(float));
        mB.TrackField(slot(id), mB.GetSize());
    }
    template <typename T>
    void scalar(int id, T value) {
        mB.AddElement<T>(slot(id), value);
    }
    void offset(int id, fb::uoffset_t at) {
        // An offset of 0 means the object was not built, so the field is left out entirely.
        if (at != 0) mB.AddOffset(slot(id), fb::Offset<void>(at));
    }

    // A vector of fixed-size elements given as their bytes back to back.
    fb::uoffset_t vectorOf(const Bytes& elements, std::size_t elementSize, std::size_t alignment) {
        const std::size_t count = elements.size() / elementSize;
        // The whole byte run is reserved as alignment-sized units, so the padding matches the
        // element alignment. EndVector then stores the element count as the length. Three 8-byte
        // blobs with alignment 4 give StartVector(6, 4) and a length of 3.
        mB.StartVector(elements.size() / alignment, alignment);
        if (!elements.empty()) mB.PushBytes(elements.data(), elements.size());
        return mB.EndVector(count);
    }
    fb::uoffset_t string(const std::string& s) { return mB.CreateString(s).o; }

    fb::uoffset_t startTable() { return mB.StartTable(); }
    fb::uoffset_t endTable(fb::uoffset_t start) { return mB.EndTable(start); }

    Bytes finish(std::uint8_t type, fb::uoffset_t record) {
        const auto start = mB.StartTable();
        // The record offset is added before the type byte; the vtable entries do not depend on
        // this order.
        offset(1, record);
        mB.AddElement<std::uint8_t>(slot(0), type);
        const fb::Offset<fb::Table> root(mB.EndTable(start));
        mB.Finish(root);
        // Returns a copy, so the bytes outlive this Writer.
        return Bytes(mB.GetBufferPointer(), mB.GetBufferPointer() + mB.GetSize());
    }

private:
    fb::FlatBufferBuilder mB;
};

template <std::size_t N>
void appendFloats(Bytes& out, const std::array<float, N>& v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(v.data());
    // Copies the floats in host byte order, which equals FlatBuffers' little-endian layout on
    // little-endian hosts.
    out.insert(out.end(), p, p + N * sizeof(float));
}

fb::uoffset_t lensTable(Writer& w, const LensCalibration& c) {
    const auto start = w.startTable();
    // Only present optionals become fields, so an empty LensCalibration yields a table with no
    // fields.
    if (c.principalPoint) w.floats(1, *c.principalPoint);
    if (c.skew) w.scalar<float>(2, *c.skew);
    if (c.distortionCenter) w.floats(3, *c.distortionCenter);
    if (c.distortion) w.floats(4, *c.distortion);
    if (c.aux) w.floats(5, *c.aux);
    if (c.distortionScale) w.scalar<float>(6, *c.distortionScale);
    if (c.focalLength) w.scalar<float>(7, *c.focalLength);
    if (c.unreadFields) {
        w.floats(8, filler<12>(80.0f));
        w.floats(9, filler<12>(90.0f));
        w.floats(10, filler<20>(100.0f));
    }
    return w.endTable(start);
}

fb::uoffset_t poseTable(Writer& w, float base) {
    const auto start = w.startTable();
    w.floats(0, filler<3>(base));
    w.floats(1, filler<3>(base + 10.0f));
    w.floats(2, filler<4>(base + 20.0f));
    return w.endTable(start);
}

fb::uoffset_t stringsTable(Writer& w, const char* a, const char* b, const char* c) {
    // The strings are created before StartTable, because no object can be built while a table is
    // open.
    const auto sa = w.string(a), sb = w.string(b), sc = w.string(c);
    const auto start = w.startTable();
    w.offset(0, sa);
    w.offset(1, sb);
    w.offset(2, sc);
    return w.endTable(start);
}

}  // namespace

Bytes trackerCalibration(const TrackerCalibration& c) {
    Writer w;
    // Every sub-table is built before the record table starts; a missing htCamera leaves ht as 0,
    // so field 16 is omitted.
    fb::uoffset_t ht = c.htCamera ? lensTable(w, *c.htCamera) : 0;
    fb::uoffset_t lens14 = 0, lens15 = 0, lens17 = 0, pose18 = 0, pose19 = 0, text20 = 0, flag21 = 0;
    if (c.unreadFields) {
        // Members not named in the initializer stay empty optionals.
        const LensCalibration other{.principalPoint = Vec2{1.0f, 2.0f}, .distortionScale = 5.0f, .unreadFields = true};
        lens14 = lensTable(w, other);
        lens15 = lensTable(w, other);
        lens17 = lensTable(w, other);
        pose18 = poseTable(w, 180.0f);
        pose19 = poseTable(w, 190.0f);
        text20 = w.string("calibration 20");
        const auto start = w.startTable();
        // Field 21 is a nested table holding a single byte field set to 1.
        w.scalar<std::uint8_t>(0, 1);
        flag21 = w.endTable(start);
    }
    const auto start = w.startTable();
    if (c.cameraPose) w.floats(5, *c.cameraPose);
    w.offset(16, ht);
    if (c.unreadFields) {
        w.floats(1, filler<7>(10.0f));
        w.floats(3, filler<7>(30.0f));
        w.floats(7, filler<7>(70.0f));
        w.floats(8, filler<15>(80.0f));
        w.floats(9, filler<7>(90.0f));
        w.floats(10, filler<21>(100.0f));
        w.floats(11, filler<21>(110.0f));
        w.floats(12, filler<21>(120.0f));
        w.offset(14, lens14);
        w.offset(15, lens15);
        w.offset(17, lens17);
        w.offset(18, pose18);
        w.offset(19, pose19);
        w.offset(20, text20);
        w.offset(21, flag21);
        // A 64-bit scalar, which the builder aligns to 8 bytes within the table.
        w.scalar<std::uint64_t>(22, 0x2222222222222222ull);
    }
    return w.finish(kTrackerCalibration, w.endTable(start));
}

Bytes cameraBlobFrame(std::int64_t timestamp, const std::vector<Vec2>& blobs) {
    Writer w;
    Bytes packed;
    for (const auto& b : blobs) appendFloats(packed, b);
    // Each blob is an 8-byte struct of two floats with alignment 4. With no blobs, field 2 is
    // still present as an empty vector.
    const auto vector = w.vectorOf(packed, 8, 4);
    const auto start = w.startTable();
    w.scalar<std::int64_t>(0, timestamp);
    w.offset(2, vector);
    w.scalar<std::uint32_t>(3, 3);
    w.scalar<std::uint8_t>(4, 4);
    return w.finish(kCameraBlobFrame, w.endTable(start));
}

Bytes imuFrame(const std::optional<std::vector<OlderImuSample>>& older,
               const std::optional<std::vector<ImuSample>>& current) {
    Writer w;
    fb::uoffset_t olderVector = 0, currentVector = 0;
    if (current) {
        Bytes packed;
        for (const auto& s : *current) packed.insert(packed.end(), s.begin(), s.end());
        // A present but empty list still gives an empty vector, while an absent optional leaves
        // its field out. Current samples are 40-byte elements and older ones 32-byte, both aligned
        // to 8.
        currentVector = w.vectorOf(packed, 40, 8);
    }
    if (older) {
        Bytes packed;
        for (const auto& s : *older) packed.insert(packed.end(), s.begin(), s.end());
        olderVector = w.vectorOf(packed, 32, 8);
    }
    const auto start = w.startTable();
    w.offset(0, olderVector);
    w.offset(1, currentVector);
    return w.finish(kImuFrame, w.endTable(start));
}

Bytes cameraImageRegion(const ImageRegion& r) {
    Writer w;
    fb::uoffset_t tile = 0;
    if (r.tile) {
        const auto& t = *r.tile;
        // A vector of single bytes. Absent pixels leave field 7 out, which differs from an empty
        // pixel vector.
        const fb::uoffset_t pixels = t.pixels ? w.vectorOf(*t.pixels, 1, 1) : 0;
        const auto start = w.startTable();
        w.scalar<std::uint16_t>(0, t.imageWidth);
        w.scalar<std::uint16_t>(1, t.imageHeight);
        w.scalar<std::uint8_t>(2, t.pixelFormat);
        w.scalar<std::uint16_t>(3, t.x);
        w.scalar<std::uint16_t>(4, t.y);
        w.scalar<std::uint16_t>(5, t.width);
        w.scalar<std::uint16_t>(6, t.height);
        w.offset(7, pixels);
        tile = w.endTable(start);
    }
    const auto start = w.startTable();
    w.scalar<std::int64_t>(0, r.timestamp);
    w.scalar<std::uint8_t>(1, r.first ? 1 : 0);
    w.scalar<std::uint8_t>(2, r.last ? 1 : 0);
    w.offset(3, tile);
    w.scalar<std::uint8_t>(4, r.format);
    // Field 5 always carries the constant 5.
    w.scalar<std::uint32_t>(5, 5);
    return w.finish(kCameraImageRegion, w.endTable(start));
}

Bytes streamConfigChange(const StreamConfig& c) {
    Writer w;
    auto& b = w.b();
    const auto start = w.startTable();
    b.AddElement<std::int64_t>(slot(0), c.timestamp, 0);
    const std::uint8_t fields[12] = {0,       c.htImages, c.blobs, c.byte3, c.cameraMode, c.scaleShift,
                                     c.byte6, c.poses,    c.byte8, c.byte9, c.ttImages,   c.byte11};
    // The three-argument form omits a value equal to the default 0, as force_defaults is off by
    // default. A zero config byte is therefore absent rather than stored. fields[0] only pads the
    // array so each index matches its id, because id 0 holds the timestamp.
    for (int id = 11; id >= 1; --id) b.AddElement<std::uint8_t>(slot(id), fields[id], 0);
    return w.finish(kStreamConfigChange, w.endTable(start));
}

Bytes visualPoseUpdate(const PoseUpdate& u) {
    Writer w;
    const auto start = w.startTable();
    w.scalar<std::int64_t>(0, u.timestamp);
    if (u.firstPosition) w.floats(1, *u.firstPosition);
    if (u.firstRotation) w.floats(2, *u.firstRotation);
    if (u.secondPosition) w.floats(3, *u.secondPosition);
    if (u.secondRotation) w.floats(4, *u.secondRotation);
    return w.finish(kVisualPoseUpdate, w.endTable(start));
}

Bytes projectedBlobFrame() {
    Writer w;
    Bytes points, blobs;
    // Builds three 12-byte points {0,1,2}, {10,11,12}, {20,21,22} and two 8-byte blobs {0,1},
    // {10,11}.
    for (int i = 0; i < 3; ++i) appendFloats(points, filler<3>(static_cast<float>(10 * i)));
    for (int i = 0; i < 2; ++i) appendFloats(blobs, filler<2>(static_cast<float>(10 * i)));
    const auto blobVector = w.vectorOf(blobs, 8, 4);
    const auto pointVector = w.vectorOf(points, 12, 4);
    const auto start = w.startTable();
    w.scalar<std::uint64_t>(0, 7);
    w.scalar<std::uint32_t>(1, 7);
    w.offset(2, pointVector);
    w.offset(3, blobVector);
    return w.finish(kProjectedBlobFrame, w.endTable(start));
}

Bytes deviceInfo() {
    Writer w;
    const auto first = stringsTable(w, "glasses", "1.2.3", "serial");
    const auto second = stringsTable(w, "board", "4.5.6", "revision");
    const auto start = w.startTable();
    w.offset(0, first);
    w.offset(1, second);
    return w.finish(kDeviceInfo, w.endTable(start));
}

Bytes textRecord(const std::string& text) {
    Writer w;
    const auto s = w.string(text);
    const auto start = w.startTable();
    w.offset(0, s);
    w.scalar<std::uint32_t>(1, 9);
    return w.finish(kTextRecord, w.endTable(start));
}

Bytes wandDebugUpdate(std::size_t entries) {
    Writer w;
    std::vector<fb::uoffset_t> tables;
    for (std::size_t i = 0; i < entries; ++i) {
        const auto s = w.string("wand " + std::to_string(i));
        const auto start = w.startTable();
        w.scalar<std::uint32_t>(0, static_cast<std::uint32_t>(i));
        w.offset(1, s);
        tables.push_back(w.endTable(start));
    }
    auto& b = w.b();
    b.StartVector(tables.size(), sizeof(fb::uoffset_t));
    // The builder writes back to front, so the offsets are pushed in reverse. That leaves
    // tables[0] first in the finished vector.
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) b.PushElement(fb::Offset<void>(*it));
    const auto vector = b.EndVector(tables.size());
    const auto start = w.startTable();
    w.offset(0, vector);
    return w.finish(kWandDebugUpdate, w.endTable(start));
}

// A root holding only the type byte. Offset 0 leaves field 1 absent.
Bytes recordWithoutTable(std::uint8_t type) { return Writer().finish(type, 0); }

Bytes recordWithEmptyTable(std::uint8_t type) {
    Writer w;
    const auto start = w.startTable();
    return w.finish(type, w.endTable(start));
}

std::vector<Bytes> imageRegions(std::int64_t timestamp, std::uint8_t format, std::uint16_t width,
                                std::uint16_t height, const Bytes& pixels, std::uint16_t tileRows) {
    // Format 2 takes two bytes per pixel, every other format one. A tileRows of 0 is raised to 1
    // so the loop always advances.
    const std::size_t rowBytes = std::size_t{width} * (format == 2 ? 2 : 1);
    const std::uint32_t step = std::max<std::uint16_t>(tileRows, 1);
    std::vector<Bytes> out;
    std::uint32_t y = 0;
    // Example: height 10 with tileRows 4 gives tiles at y 0, 4 and 8 with 4, 4 and 2 rows. Only
    // the y 8 tile is last, since 8+4 >= 10. A height of 0 still gives one region with no rows,
    // marked both first and last.
    do {
        const std::uint32_t rows = y < height ? std::min<std::uint32_t>(step, height - y) : 0;
        const std::size_t begin = std::min(y * rowBytes, pixels.size());
        // Both bounds are clamped to the pixel buffer, so a short buffer gives shorter or empty
        // tiles rather than reading past it.
        const std::size_t end = std::min(begin + rows * rowBytes, pixels.size());
        ImageTile tile{.imageWidth = width,
                       .imageHeight = height,
                       .pixelFormat = format,
                       .x = 0,
                       .y = static_cast<std::uint16_t>(y),
                       .width = width,
                       .height = static_cast<std::uint16_t>(rows),
                       .pixels = Bytes(pixels.begin() + static_cast<std::ptrdiff_t>(begin),
                                       pixels.begin() + static_cast<std::ptrdiff_t>(end))};
        out.push_back(cameraImageRegion(
            {.timestamp = timestamp, .first = y == 0, .last = y + step >= height, .format = format, .tile = tile}));
        y += step;
    } while (y < height);
    return out;
}

}  // namespace standins::sdr_records
