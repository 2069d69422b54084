// The WinUSB bulk interface against the simulated glasses (stand-in winusb.dll).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "standins/winusb/simulated_glasses.h"
#include "testsupport/log_capture.h"
#include "utils/usb/windows/os_bulk_interface.h"

namespace {

using standins::SimulatedGlasses;
using utils::handle::UniqueHandle;

// generic() gives codes in the generic category, such as invalid_argument. windows() keeps a raw
// system error number in the system category.
std::error_code generic(std::errc e) { return std::make_error_code(e); }
std::error_code windows(int e) { return {e, std::system_category()}; }

// Each test gets fresh simulated glasses and a fresh log capture. TearDown then demands that every
// WinUSB handle and device handle is closed. Test bodies therefore rely on their OsBulkInterface
// locals being destroyed before it runs.
class BulkInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(glasses.created()); }
    void TearDown() override {
        EXPECT_EQ(glasses.stats().openInterfaces, 0u) << "a WinUSB handle was left open";
        EXPECT_FALSE(glasses.handleOpen()) << "a device handle was left open";
    }
    // Every call takes a new device handle from the glasses and passes its ownership to the
    // interface. "glasses-7" is the name the expected log lines look for.
    core::Result<usb::OsBulkInterface> open() { return usb::OsBulkInterface::open("glasses-7", glasses.openHandle()); }
    std::vector<std::string> texts() const { return log.texts(); }
    // Clears the log first, so only the lines of this one failed open are compared. Each line is
    // matched in order by substring, and the count must match exactly.
    void expectOpenFails(std::error_code code, const std::vector<std::string>& messages) {
        log.clear();
        auto bulk = open();
        ASSERT_FALSE(bulk);
        EXPECT_EQ(bulk.error(), code) << bulk.error().message();
        const auto lines = texts();
        ASSERT_EQ(lines.size(), messages.size());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_NE(lines[i].find(messages[i]), std::string::npos) << lines[i];
        }
    }

    SimulatedGlasses glasses;
    testsupport::LogCapture log;
};

// 0x81 and 0x02 are the default IN and OUT pipes of the simulated glasses. A successful open logs
// nothing.
TEST_F(BulkInterfaceTest, OpensOnTheHandedOverHandle) {
    auto bulk = open();
    ASSERT_TRUE(bulk) << bulk.error().message();
    EXPECT_EQ(bulk->interfaceNumber(), 0);
    EXPECT_EQ(bulk->inPipe(), std::optional<std::uint8_t>(0x81));
    EXPECT_EQ(bulk->outPipe(), std::optional<std::uint8_t>(0x02));
    EXPECT_EQ(bulk->serialNumber(), "SIMGLASSES-0001");
    EXPECT_EQ(glasses.stats().openInterfaces, 1u);
    EXPECT_TRUE(glasses.handleOpen());
    EXPECT_TRUE(bulk->claim(usb::InterfaceDescription{}));
    EXPECT_TRUE(texts().empty());
}

TEST_F(BulkInterfaceTest, OpensOnAHandleToAnAttachedObject) {
    // As when a service hands over a duplicate of an object standing for the device.
    UniqueHandle event = UniqueHandle::nullInvalid(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event.valid());
    simglasses_attachHandle(glasses.id(), event.get());
    EXPECT_EQ(simglasses_handleCount(event.get()), 2u);  // ours and the stand-in's
    HANDLE duplicate = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event.get(), GetCurrentProcess(), &duplicate, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    {
        auto bulk = usb::OsBulkInterface::open("glasses-7", UniqueHandle::invalidValueInvalid(duplicate));
        ASSERT_TRUE(bulk) << bulk.error().message();
        EXPECT_EQ(bulk->serialNumber(), "SIMGLASSES-0001");
        // The duplicate held by the interface counts as one more while the interface lives.
        EXPECT_EQ(simglasses_handleCount(event.get()), 3u);
    }
    EXPECT_EQ(simglasses_handleCount(event.get()), 2u) << "the interface closed its handle";

    UniqueHandle unrelated = UniqueHandle::nullInvalid(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE stranger = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), unrelated.get(), GetCurrentProcess(), &stranger, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    // A duplicate of an event never attached to the glasses is refused as invalid_argument. The
    // count of 1 afterwards shows that the refused open closed its duplicate, leaving only the
    // test's own handle.
    auto refused = usb::OsBulkInterface::open("stranger", UniqueHandle::invalidValueInvalid(stranger));
    EXPECT_EQ(refused.error(), generic(std::errc::invalid_argument));
    EXPECT_EQ(simglasses_handleCount(unrelated.get()), 1u);
}

TEST_F(BulkInterfaceTest, MovingHandsOverEverything) {
    auto bulk = open();
    ASSERT_TRUE(bulk);
    // The move constructor and then move assignment both carry the single WinUSB handle. The open
    // count stays 1, the moved-from object reports an empty serial, and the final owner can still
    // write.
    usb::OsBulkInterface moved(std::move(bulk).value());
    EXPECT_EQ(moved.serialNumber(), "SIMGLASSES-0001");
    EXPECT_EQ(glasses.stats().openInterfaces, 1u);
    usb::OsBulkInterface target = std::move(moved);
    EXPECT_TRUE(moved.serialNumber().empty());
    EXPECT_EQ(glasses.stats().openInterfaces, 1u);
    usb::TransferToken token;
    const std::uint8_t byte = 1;
    EXPECT_TRUE(target.bulkWrite(token, &byte, 1));
}

TEST_F(BulkInterfaceTest, RefusesInvalidHandlesBeforeAnyWinUsbCall) {
    // The injected failure, with a count of 1, works as a tripwire: the first Initialize call
    // would consume it. Finding it still pending after all the refused opens proves none of them
    // reached WinUSB.
    simglasses_failNext(glasses.id(), "WinUsb_Initialize", 5, 1);  // would show if Initialize were reached
    const UniqueHandle::Kind kinds[] = {UniqueHandle::NullIsInvalid, UniqueHandle::InvalidValueIsInvalid};
    // Both null and INVALID_HANDLE_VALUE are refused under either validity kind. The check
    // therefore does not hinge on which value a UniqueHandle treats as invalid.
    for (auto kind : kinds) {
        for (HANDLE value : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
            log.clear();
            auto bulk = usb::OsBulkInterface::open("glasses-7", UniqueHandle(value, kind));
            ASSERT_FALSE(bulk);
            EXPECT_EQ(bulk.error(), generic(std::errc::invalid_argument));
            ASSERT_EQ(texts().size(), 1u);
            EXPECT_NE(texts()[0].find("tried to open device glasses-7 with invalid handle"), std::string::npos);
        }
    }
    auto empty = usb::OsBulkInterface::open("glasses-7", UniqueHandle());
    EXPECT_EQ(empty.error(), generic(std::errc::invalid_argument));
    // The injected failure is still waiting: Initialize was never called.
    expectOpenFails(windows(5), {"error initializing device glasses-7"});
}

// Initialize errors map three ways. ERROR_NOT_ENOUGH_MEMORY becomes invalid_argument with an
// "Invalid target" line. ERROR_GEN_FAILURE becomes no_such_device. ERROR_ACCESS_DENIED passes
// through unchanged as system error 5.
TEST_F(BulkInterfaceTest, MapsInitializeFailures) {
    struct Case {
        DWORD error;
        std::error_code code;
        const char* message;
    } cases[] = {
        {ERROR_NOT_ENOUGH_MEMORY, generic(std::errc::invalid_argument), "Invalid target for initialize glasses-7"},
        {ERROR_GEN_FAILURE, generic(std::errc::no_such_device), "error initializing device glasses-7"},
        {ERROR_ACCESS_DENIED, windows(5), "error initializing device glasses-7"},
    };
    for (const auto& c : cases) {
        simglasses_failNext(glasses.id(), "WinUsb_Initialize", c.error, 1);
        expectOpenFails(c.code, {c.message});
        // After each failed Initialize, the handed-over device handle must be closed as well.
        EXPECT_FALSE(glasses.handleOpen());
    }
}

TEST_F(BulkInterfaceTest, AHandleThatIsNoDeviceIsAnInvalidTarget) {
    wchar_t folder[MAX_PATH + 1];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"not-glasses-" + std::to_wstring(GetCurrentProcessId());
    // Share mode 0 and delete-on-close: the file disappears only once its one handle, the one
    // given to open, is closed. The attribute check at the end relies on this.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    auto bulk = usb::OsBulkInterface::open("stranger", UniqueHandle::invalidValueInvalid(file));
    EXPECT_EQ(bulk.error(), generic(std::errc::invalid_argument));
    EXPECT_TRUE(log.contains("Invalid target for initialize stranger"));
    // The open closed the handle, and with it the delete-on-close file.
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(BulkInterfaceTest, GlassesMadeInAnotherProcessAreTakenByTheirFile) {
    // Their file as the process that made them left it: the stand-in's mark, and
    // glasses that this process has never seen.
    wchar_t folder[MAX_PATH + 1];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"other-glasses-" + std::to_wstring(GetCurrentProcessId());
    // Delete-on-close removes the file when the test's own handle is closed as the test ends.
    UniqueHandle file = UniqueHandle::invalidValueInvalid(
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(file.valid());
    const char mark[] = "vantrel simulated glasses\n";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file.get(), mark, sizeof mark - 1, &written, nullptr));
    // Two opens on two duplicates of the same marked file both succeed. Each iteration's interface
    // closes its duplicate, so the test's handle keeps the file alive between them.
    for (int i = 0; i < 2; ++i) {
        HANDLE duplicate = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), file.get(), GetCurrentProcess(), &duplicate, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        auto bulk = usb::OsBulkInterface::open("elsewhere", UniqueHandle::invalidValueInvalid(duplicate));
        ASSERT_TRUE(bulk) << "open " << i << ": " << bulk.error().message();
        EXPECT_EQ(bulk->serialNumber(), "SIMGLASSES-0001");
    }
    EXPECT_TRUE(texts().empty());
}

// Each case sets the endpoint types (2 bulk, 3 interrupt, as in USB) and addresses, where bit 0x80
// marks IN. The three layouts with at most one bulk IN and one bulk OUT open. The other four are
// refused with the internal error and one log line each.
TEST_F(BulkInterfaceTest, EndpointLayouts) {
    struct Case {
        const char* name;
        std::uint8_t interfaceNumber;
        std::vector<std::uint8_t> types, ids;
        bool opens;
        const char* message;
    } cases[] = {
        {"none", 0, {}, {}, true, nullptr},
        {"in_only", 3, {2}, {0x83}, true, nullptr},
        {"out_first", 0, {2, 2}, {0x01, 0x82}, true, nullptr},
        {"interrupt", 2, {2, 3}, {0x81, 0x02},
         false, "USB device glasses-7 interface 2 has a non-bulk endpoint at index 1 (3); skipping"},
        {"three", 1, {2, 2, 2}, {0x81, 0x02, 0x83}, false, "USB device glasses-7 interface 1 has more than two endpoints"},
        {"two_in", 0, {2, 2}, {0x81, 0x82}, false, "USB device glasses-7 interface 0 has two IN endpoints; skipping"},
        {"two_out", 0, {2, 2}, {0x01, 0x02}, false, "USB device glasses-7 interface 0 has two OUT endpoints; skipping"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        simglasses_setInterface(glasses.id(), c.interfaceNumber, static_cast<std::uint8_t>(c.types.size()),
                                c.types.data(), c.ids.data());
        if (!c.opens) {
            // For the three-endpoint case every QueryPipe is made to fail with error 5. Getting
            // the internal error instead of error 5 shows the endpoint count was rejected before
            // any pipe was queried. The count-0 call afterwards clears the injection for the next
            // case.
            if (c.types.size() > 2) simglasses_failNext(glasses.id(), "WinUsb_QueryPipe", 5, 0xFFFFFFFF);
            expectOpenFails(logg::internalError(), {c.message});
            simglasses_failNext(glasses.id(), "WinUsb_QueryPipe", 0, 0);
            EXPECT_EQ(glasses.stats().openInterfaces, 0u);
            EXPECT_FALSE(glasses.handleOpen());
            continue;
        }
        auto bulk = open();
        ASSERT_TRUE(bulk) << bulk.error().message();
        EXPECT_EQ(bulk->interfaceNumber(), c.interfaceNumber);
        std::uint8_t buffer[64];
        usb::TransferToken token;
        // Direction comes from bit 0x80 of each address: set means IN, clear means OUT.
        const bool hasIn = std::find_if(c.ids.begin(), c.ids.end(), [](auto id) { return id & 0x80; }) != c.ids.end();
        const bool hasOut = std::find_if(c.ids.begin(), c.ids.end(), [](auto id) { return !(id & 0x80); }) != c.ids.end();
        // A direction the interface lacks gives operation_not_supported, and no transfer is made.
        if (!hasIn) {
            EXPECT_EQ(bulk->bulkRead(token, buffer, sizeof buffer).error(), generic(std::errc::operation_not_supported));
        }
        if (!hasOut) {
            EXPECT_EQ(bulk->bulkWrite(token, buffer, 4).error(), generic(std::errc::operation_not_supported));
        }
        if (hasIn) {
            // The three injected bytes complete the read. token.bytes reports the 3 actually
            // received, not the 64-byte buffer size.
            glasses.inject({1, 2, 3});
            ASSERT_TRUE(bulk->bulkRead(token, buffer, sizeof buffer));
            EXPECT_EQ(token.bytes, 3u);
        }
        if (hasOut) {
            ASSERT_TRUE(bulk->bulkWrite(token, buffer, 4));
            EXPECT_EQ(token.bytes, 4u);
        }
    }
}

// Failures of the interface and pipe queries map like Initialize's: ERROR_GEN_FAILURE becomes
// no_such_device and ERROR_ACCESS_DENIED stays 5. The pipe message names pipe index 0 and the
// interface number.
TEST_F(BulkInterfaceTest, QueryFailuresPassTheirCodeOn) {
    simglasses_failNext(glasses.id(), "WinUsb_QueryInterfaceSettings", ERROR_GEN_FAILURE, 1);
    expectOpenFails(generic(std::errc::no_such_device), {"error getting interface descriptor for device glasses-7"});
    simglasses_failNext(glasses.id(), "WinUsb_QueryPipe", ERROR_ACCESS_DENIED, 1);
    expectOpenFails(windows(5), {"error getting pipe descriptor 0 of device glasses-7 interface 0"});
}

TEST_F(BulkInterfaceTest, SerialNumberBufferGrowsOnInsufficientBuffer) {
    const std::wstring serial(60, L'Q');  // 122-byte descriptor: fits the third size, 128
    // 60 characters make a 2 + 120 = 122-byte descriptor. That is too big for 32 and 64 bytes, so
    // the open must grow its buffer twice and still decode all 60 characters.
    simglasses_setSerial(glasses.id(), serial.c_str());
    simglasses_setShortBufferFails(glasses.id(), 1);
    auto bulk = open();
    ASSERT_TRUE(bulk) << bulk.error().message();
    EXPECT_EQ(bulk->serialNumber(), std::string(60, 'Q'));
}

TEST_F(BulkInterfaceTest, SerialNumberThatNeverFitsIsTooLong) {
    // ":3" picks the string-descriptor requests, as ":1" picks the device descriptor. The matching
    // messages in SerialNumberFailures bear this pairing out.
    simglasses_failNext(glasses.id(), "WinUsb_GetDescriptor:3", ERROR_INSUFFICIENT_BUFFER, 4);
    expectOpenFails(windows(14), {"Serial number is too long", "Failed to get USB device serial number"});
    // Four tries (32, 64, 128, 256 bytes) used up the four failures exactly.
    auto bulk = open();
    EXPECT_TRUE(bulk) << bulk.error().message();
}

TEST_F(BulkInterfaceTest, SerialNumberIsDecodedFromWhatWasTransferred) {
    // Traced through the decoder. bLength 2 gives 0 units. bLength 5 gives limit 5 and 1 unit.
    // bLength 20 with 6 bytes transferred gives limit 6 and 2 units. 82 bytes cut to the 32-byte
    // buffer give limit 32 and 15 units.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> descriptor;
        std::string serial;
    } cases[] = {
        {"bLength_2", {2, 3, 'A', 0}, ""},
        {"bLength_5", {5, 3, 'A', 0, 'B', 0}, "A"},
        // Longer than what the device sent: the zeroes of the buffer are not text.
        {"bLength_beyond_transfer", {20, 3, 'A', 0, 'B', 0}, "AB"},
        // Cut by the device to the 32-byte buffer, with success.
        {"cut_to_buffer", [] {
             // 82 = 2 + 40 units of 2 bytes, letters cycling from a. Only the first 15, a to o,
             // survive the cut to 32 bytes.
             std::vector<std::uint8_t> d{82, 3};
             for (int i = 0; i < 40; ++i) d.insert(d.end(), {std::uint8_t('a' + i % 26), 0});
             return d;
         }(),
         "abcdefghijklmno"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        simglasses_setSerialDescriptor(glasses.id(), c.descriptor.data(), static_cast<std::uint32_t>(c.descriptor.size()));
        auto bulk = open();
        ASSERT_TRUE(bulk) << bulk.error().message();
        EXPECT_EQ(bulk->serialNumber(), c.serial);
    }
}

TEST_F(BulkInterfaceTest, SerialIndexZeroIsReadLikeAnyOther) {
    // Byte 16, iSerialNumber, is 0. The open still requests string 0 rather than treating 0 as "no
    // serial".
    std::vector<std::uint8_t> device{18, 1, 0, 2, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 0, 1};
    simglasses_setDeviceDescriptor(glasses.id(), device.data(), static_cast<std::uint32_t>(device.size()));
    auto bulk = open();
    ASSERT_TRUE(bulk) << bulk.error().message();
    // U+0409 takes the two-byte UTF-8 form: 0xC0|(0x409>>6)=0xD0 and 0x80|(0x409&0x3F)=0x89.
    EXPECT_EQ(bulk->serialNumber(), "\xD0\x89");  // the language list 0x0409, read as text
}

TEST_F(BulkInterfaceTest, SerialNumberFailures) {
    simglasses_failNext(glasses.id(), "WinUsb_GetDescriptor:1", ERROR_ACCESS_DENIED, 1);
    expectOpenFails(windows(5), {"Failed to get USB device descriptor", "Failed to get USB device serial number"});
    simglasses_failNext(glasses.id(), "WinUsb_GetDescriptor:3", ERROR_GEN_FAILURE, 1);
    // Here ERROR_GEN_FAILURE comes back raw as 31. On Initialize and the queries, the same error
    // maps to no_such_device instead.
    expectOpenFails(windows(31), {"Failed to get USB serial number", "Failed to get USB device serial number"});
    const std::uint8_t oneByte[] = {1};
    // A one-byte descriptor reaches the decoder, which needs two bytes. Its not_enough_memory is
    // passed on, and both log lines are written.
    simglasses_setSerialDescriptor(glasses.id(), oneByte, 1);
    expectOpenFails(generic(std::errc::not_enough_memory),
                    {"error decoding string descriptor", "Failed to get USB device serial number"});
}

TEST_F(BulkInterfaceTest, ControlInAsksForTheDeviceTime) {
    simglasses_setClock(glasses.id(), 123456789000, 0, 0);
    auto bulk = open();
    ASSERT_TRUE(bulk);
    std::uint8_t reply[8]{};
    const std::uint64_t before = simglasses_deviceTimeAt(glasses.id(), simglasses_hostTimeNs());
    // The reply is the device time as 8 little-endian bytes. It must lie between the device times
    // computed just before and just after the call.
    auto n = bulk->controlIn(1, 0, reply, sizeof reply, 0);
    const std::uint64_t after = simglasses_deviceTimeAt(glasses.id(), simglasses_hostTimeNs());
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 8u);
    std::uint64_t deviceTime = 0;
    // Builds the value from reply[7], the most significant byte, down to reply[0].
    for (int i = 7; i >= 0; --i) deviceTime = deviceTime << 8 | reply[i];
    EXPECT_GE(deviceTime, before);
    EXPECT_LE(deviceTime, after);

    // 65536 does not fit the 16-bit length of a control request, and 4294967296 is past 32 bits
    // for the last argument. Both are refused before any transfer, so only two of the four calls
    // reach the glasses.
    EXPECT_EQ(bulk->controlIn(1, 0, reply, 65536, 0).error(), generic(std::errc::invalid_argument));
    EXPECT_EQ(bulk->controlIn(1, 0, reply, 8, 4294967296).error(), generic(std::errc::invalid_argument));
    EXPECT_TRUE(bulk->controlIn(1, 0, reply, 8, 4294967295));
    EXPECT_EQ(glasses.stats().controlTransfers, 2u);
}

TEST_F(BulkInterfaceTest, TransfersMapFailures) {
    auto bulk = open();
    ASSERT_TRUE(bulk);
    std::uint8_t buffer[16]{};
    // The token starts at state 7 and bytes 99. This shows which fields a failed read leaves alone
    // and which a successful read resets: state to 0, bytes to the count.
    usb::TransferToken token{7, 99};
    simglasses_failNext(glasses.id(), "WinUsb_ReadPipe", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(bulk->bulkRead(token, buffer, sizeof buffer).error(), windows(5));
    EXPECT_EQ(token.state, 7);  // a failed transfer leaves the state alone
    simglasses_failNext(glasses.id(), "WinUsb_WritePipe", ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(bulk->bulkWrite(token, buffer, 4).error(), generic(std::errc::no_such_device));
    glasses.inject({4, 5});
    ASSERT_TRUE(bulk->bulkRead(token, buffer, sizeof buffer));
    EXPECT_EQ(token.state, 0);
    EXPECT_EQ(token.bytes, 2u);

    // Once the device is unplugged, every transfer and control request reports no_such_device. The
    // waits and the cancel still succeed, and none of it is logged.
    simglasses_unplug(glasses.id());
    EXPECT_EQ(bulk->bulkRead(token, buffer, sizeof buffer).error(), generic(std::errc::no_such_device));
    EXPECT_EQ(bulk->bulkWrite(token, buffer, 4).error(), generic(std::errc::no_such_device));
    EXPECT_EQ(bulk->controlIn(1, 0, buffer, 8, 0).error(), generic(std::errc::no_such_device));
    EXPECT_TRUE(bulk->waitForAnyCompletion());
    EXPECT_TRUE(bulk->waitForCompletion(token));
    EXPECT_TRUE(bulk->cancelTransfer(token));
    EXPECT_TRUE(texts().empty()) << "transfers report nothing themselves";
}

TEST_F(BulkInterfaceTest, WritesReachTheGlassesWhole) {
    auto bulk = open();
    ASSERT_TRUE(bulk);
    std::vector<std::uint8_t> packet(100000);
    // The i*7 pattern makes a reordered or split write show up in the byte comparison against the
    // one recorded write.
    for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<std::uint8_t>(i * 7);
    usb::TransferToken token;
    ASSERT_TRUE(bulk->bulkWrite(token, packet.data(), static_cast<std::uint32_t>(packet.size())));
    EXPECT_EQ(token.bytes, packet.size());
    const auto writes = glasses.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], packet);
}

// A write the glasses have not completed within its time-out fails, whether they
// take nothing or take it too slowly; one that completes in time is untouched.
TEST_F(BulkInterfaceTest, WritesFailOnceTheirTimeOutPasses) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    struct Case {
        const char* name;
        bool hold;
        double linkSpeed;  // bytes a second, 0 for no limit
        bool completes;
    };
    // With the 200 ms time-out, 100000 bytes at 100000 B/s need about a second, well past it. At
    // 10000000 B/s they need about 10 ms, well within it.
    const Case cases[] = {
        {"glasses that take nothing", true, 0, false},
        {"a link too slow for the write", false, 100000, false},
        {"a link that carries it in time", false, 10000000, true},
    };
    auto bulk = open();
    ASSERT_TRUE(bulk);
    ASSERT_TRUE(bulk->setWriteTimeout(200));
    const std::vector<std::uint8_t> packet(100000, 0x5a);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        simglasses_holdWrites(glasses.id(), c.hold ? 1 : 0);
        simglasses_setLinkSpeed(glasses.id(), c.linkSpeed);
        const auto writesBefore = glasses.stats().writes;
        usb::TransferToken token;
        const auto start = Clock::now();
        auto written = bulk->bulkWrite(token, packet.data(), static_cast<std::uint32_t>(packet.size()));
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        if (c.completes) {
            EXPECT_TRUE(written) << written.error().message();
            EXPECT_EQ(glasses.stats().writes, writesBefore + 1);
        } else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error(), windows(ERROR_SEM_TIMEOUT)) << written.error().message();
            // The failure must not come before the time-out, allowing 5 ms of timer slack. It must
            // also come well before a second, the time the slow link would need to finish.
            EXPECT_GE(took, milliseconds(195));
            EXPECT_LT(took, milliseconds(2000));
            // A timed-out write is not counted by the glasses.
            EXPECT_EQ(glasses.stats().writes, writesBefore);
        }
    }
    simglasses_holdWrites(glasses.id(), 0);
    simglasses_setLinkSpeed(glasses.id(), 0);

    // Without a time-out a held write stays held until the glasses take it.
    ASSERT_TRUE(bulk->setWriteTimeout(0));
    simglasses_holdWrites(glasses.id(), 1);
    auto held = std::async(std::launch::async, [&] {
        usb::TransferToken token;
        return bulk->bulkWrite(token, packet.data(), static_cast<std::uint32_t>(packet.size())).error();
    });
    // Waits until the write is pending at the glasses. The write must then still be blocked 400 ms
    // later, showing that a time-out of 0 means no time-out.
    ASSERT_TRUE(simglasses_waitForPendingWrites(glasses.id(), 1, 5000));
    EXPECT_EQ(held.wait_for(milliseconds(400)), std::future_status::timeout);
    simglasses_holdWrites(glasses.id(), 0);
    ASSERT_EQ(held.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // An empty error code means the write completed once the glasses took it.
    EXPECT_FALSE(held.get());
}

// Timings keep only the writes' lengths and completion times: no bytes are copied.
TEST_F(BulkInterfaceTest, WritesKeptWithoutTheirBytesKeepTheirLengthAndCompletionTime) {
    auto bulk = open();
    ASSERT_TRUE(bulk);
    // With byte recording off, the glasses keep each write's length and completion time but not
    // its bytes.
    simglasses_setWriteRecordBytes(glasses.id(), 0);
    const std::vector<std::uint8_t> first(3000, 1), second(20, 2), third{3, 3, 3};
    usb::TransferToken token;
    const std::uint64_t before = simglasses_hostTimeNs();
    ASSERT_TRUE(bulk->bulkWrite(token, first.data(), static_cast<std::uint32_t>(first.size())));
    ASSERT_TRUE(bulk->bulkWrite(token, second.data(), static_cast<std::uint32_t>(second.size())));
    const std::uint64_t after = simglasses_hostTimeNs();
    simglasses_setWriteRecordBytes(glasses.id(), 1);
    ASSERT_TRUE(bulk->bulkWrite(token, third.data(), static_cast<std::uint32_t>(third.size())));

    ASSERT_EQ(simglasses_writeCount(glasses.id()), 3u);
    // Filled with 9s, so any byte getWrite copied would show in the comparison below.
    std::uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // getWrite still reports the full length, 3000, even though the buffer holds only 8 bytes.
    EXPECT_EQ(simglasses_getWrite(glasses.id(), 0, out, sizeof out), first.size());
    EXPECT_EQ(simglasses_getWrite(glasses.id(), 1, out, sizeof out), second.size());
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + sizeof out), std::vector<std::uint8_t>(8, 9)) << "bytes were kept";
    const std::int64_t firstDone = simglasses_writeCompletionTime(glasses.id(), 0);
    const std::int64_t secondDone = simglasses_writeCompletionTime(glasses.id(), 1);
    // Completion times are host nanoseconds. Each must lie between the clock readings taken around
    // the writes, and the two must be in order.
    EXPECT_GE(firstDone, static_cast<std::int64_t>(before));
    EXPECT_LE(firstDone, secondDone);
    EXPECT_LE(secondDone, static_cast<std::int64_t>(after));
    EXPECT_EQ(glasses.writes().back(), third) << "writes after the switch back are kept whole";
}

TEST_F(BulkInterfaceTest, AbortEndsABlockedRead) {
    auto bulk = open();
    ASSERT_TRUE(bulk);
    auto reader = std::async(std::launch::async, [&] {
        std::uint8_t buffer[64];
        usb::TransferToken token;
        return bulk->bulkRead(token, buffer, sizeof buffer).error();
    });
    // The read has no data and blocks. Waiting until it is pending at the glasses ensures the
    // abort cannot come before the read starts.
    ASSERT_TRUE(simglasses_waitForPendingReads(glasses.id(), 1, 5000));
    ASSERT_TRUE(bulk->abortRead());
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), windows(ERROR_OPERATION_ABORTED));
}

// Each abort ends the transfers of its own pipe only.
TEST_F(BulkInterfaceTest, AbortEndsAWriteTheDeviceDoesNotTakeAndOnlyOnItsOwnPipe) {
    auto bulk = open();
    ASSERT_TRUE(bulk);
    // Held writes keep the write pending and the lack of data keeps the read pending, so both
    // threads block inside their transfers.
    simglasses_holdWrites(glasses.id(), 1);
    auto reader = std::async(std::launch::async, [&] {
        std::uint8_t buffer[64];
        usb::TransferToken token;
        return bulk->bulkRead(token, buffer, sizeof buffer).error();
    });
    auto writer = std::async(std::launch::async, [&] {
        const std::uint8_t packet[4] = {1, 2, 3, 4};
        usb::TransferToken token;
        return bulk->bulkWrite(token, packet, sizeof packet).error();
    });
    ASSERT_TRUE(simglasses_waitForPendingReads(glasses.id(), 1, 5000));
    ASSERT_TRUE(simglasses_waitForPendingWrites(glasses.id(), 1, 5000));

    // Aborting the write ends only the writer. The read must still be blocked 100 ms later.
    ASSERT_TRUE(bulk->abortWrite());
    ASSERT_EQ(writer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(writer.get(), windows(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the read was aborted too";

    // A second held write tests the other direction: aborting the read must leave this write
    // pending.
    auto held = std::async(std::launch::async, [&] {
        const std::uint8_t packet[4] = {5, 6, 7, 8};
        usb::TransferToken token;
        return bulk->bulkWrite(token, packet, sizeof packet).error();
    });
    ASSERT_TRUE(simglasses_waitForPendingWrites(glasses.id(), 1, 5000));
    ASSERT_TRUE(bulk->abortRead());
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), windows(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(held.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout) << "the write was aborted too";
    simglasses_holdWrites(glasses.id(), 0);
    ASSERT_EQ(held.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(held.get()) << "a released write completes";
    // Only the released write was taken. The aborted one never counted.
    EXPECT_EQ(glasses.stats().writes, 1u);
}

}  // namespace
