// The simulated glasses behind a stand-in winusb.dll: the WinUsb_* entry points
// the product calls, and the test control interface of sim_glasses.h.
//
// The WinUSB types are declared here from what the product expects of them (the
// 9-byte interface descriptor, the pipe record, the 8-byte setup packet passed by
// value); no platform header supplies them. Pose packets are made by a device
// thread of the glasses at their due times and handed to a read that waits for
// them, as a USB stack completes a transfer and then wakes the thread blocked in
// it; everything else runs on the callers' threads: a read blocks until a packet
// is there, the glasses are unplugged or the IN pipe is aborted; a write held by
// the glasses blocks until the hold ends, the glasses are unplugged or the OUT
// pipe is aborted.
#define SIMGLASSES_BUILDING
#include "standins/winusb/sim_glasses.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "standins/winusb/device_pacing.h"

namespace {

#pragma pack(push, 1)
struct InterfaceDescriptor {
    UCHAR bLength, bDescriptorType, bInterfaceNumber, bAlternateSetting, bNumEndpoints, bInterfaceClass,
        bInterfaceSubClass, bInterfaceProtocol, iInterface;
};
struct SetupPacket {
    UCHAR RequestType;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Length;
};
#pragma pack(pop)
struct PipeInformation {
    int PipeType;
    UCHAR PipeId;
    USHORT MaximumPacketSize;
    UCHAR Interval;
};
static_assert(sizeof(InterfaceDescriptor) == 9 && sizeof(SetupPacket) == 8 && sizeof(PipeInformation) == 12);

constexpr DWORD kGenFailure = 31;
constexpr DWORD kAborted = 995;
constexpr DWORD kInvalidHandle = 6;
constexpr DWORD kInvalidParameter = 87;
constexpr DWORD kInsufficientBuffer = 122;
constexpr DWORD kNotEnoughMemory = 8;
constexpr DWORD kSemTimeout = 121;
// The one pipe policy the stand-in knows: a transfer not done within this many
// milliseconds (a ULONG; 0 for none) fails with ERROR_SEM_TIMEOUT.
constexpr ULONG kPipeTransferTimeout = 0x03;
constexpr std::size_t kCompletionRing = 8192;
// Pose packets no read has taken yet are kept for this long at most; glasses
// that fall further behind skip what they missed.
constexpr std::uint64_t kPoseBacklogNs = 100'000'000;
// A write issued within this long of the previous one's return is taken as
// back-to-back: the link gives it back the time the stand-in took to return.
constexpr std::uint64_t kBackToBackNs = 1'000'000;

// When each of the newest pose packets completed, for callers that time the
// glasses' hand-over. Written under the glasses' lock by the device thread as it
// hands a packet over and read without it, so that asking never holds up a read
// (a caller blocked on that lock would add its own wake-up to what it times).
class CompletionRing {
public:
    void record(std::uint64_t sequence, std::int64_t time) {
        Slot& slot = mSlots[sequence % kCompletionRing];
        slot.sequence.store(kWriting, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        slot.time.store(time, std::memory_order_relaxed);
        slot.sequence.store(sequence, std::memory_order_release);
    }
    // The time recorded for `sequence`, or -1 when it is not (or no longer) there.
    std::int64_t find(std::uint64_t sequence) const {
        const Slot& slot = mSlots[sequence % kCompletionRing];
        if (slot.sequence.load(std::memory_order_acquire) != sequence) return -1;
        const std::int64_t time = slot.time.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        return slot.sequence.load(std::memory_order_relaxed) == sequence ? time : -1;
    }

private:
    static constexpr std::uint64_t kWriting = ~std::uint64_t{0};
    struct Slot {
        std::atomic<std::uint64_t> sequence{kWriting};
        std::atomic<std::int64_t> time{-1};
    };
    Slot mSlots[kCompletionRing];
};

std::uint64_t hostNow() {
    LARGE_INTEGER counter, frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    const std::uint64_t c = counter.QuadPart, f = frequency.QuadPart;
    return (c / f) * 1000000000ull + ((c % f) * 1000000000ull) / f;
}

void spinUntil(std::uint64_t host) {
    while (hostNow() < host) YieldProcessor();
}

struct FileIdentity {
    DWORD volume = 0, high = 0, low = 0;
    bool operator==(const FileIdentity&) const = default;
};

// Whether two handles designate the same kernel object (Windows 10 and later).
bool sameObject(HANDLE a, HANDLE b) {
    using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
    static const Compare compare = [] {
        HMODULE module = GetModuleHandleW(L"kernelbase.dll");
        if (!module) module = GetModuleHandleW(L"kernel32.dll");
        return module ? reinterpret_cast<Compare>(reinterpret_cast<void (*)()>(GetProcAddress(module, "CompareObjectHandles"))) : nullptr;
    }();
    return compare && compare(a, b);
}

bool identityOf(HANDLE handle, FileIdentity& out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return false;
    out = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

struct Fault {
    DWORD error;
    std::uint32_t count;
};

struct Write {
    std::vector<std::uint8_t> bytes;  // empty when only times are kept
    std::uint32_t length;
    std::uint64_t completedAt;
};

struct Device {
    std::mutex mutex;
    std::condition_variable changed;

    std::wstring path;
    FileIdentity identity;

    std::vector<std::uint8_t> deviceDescriptor;
    std::vector<std::uint8_t> serialDescriptor;
    bool shortBufferFails = false;
    std::uint8_t interfaceNumber = 0;
    std::uint8_t endpointCount = 2;
    std::uint8_t pipeTypes[8] = {2, 2};
    std::uint8_t pipeIds[8] = {0x81, 0x02};
    std::map<std::string, Fault> faults;
    bool unplugged = false;

    double poseRate = 0;
    std::uint64_t poseEpoch = 0;  // host time of pose sequence 0's schedule
    std::uint64_t poseSequence = 0;
    std::deque<std::vector<std::uint8_t>> injected;
    // Pose packets made by the device thread that no read has taken yet.
    std::deque<std::vector<std::uint8_t>> poses;
    CompletionRing completions;
    // The device thread, started with the first pose rate; it sleeps on
    // `deviceWake` (auto-reset) and ends with `deviceStop`.
    std::thread deviceThread;
    HANDLE deviceWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    bool deviceStop = false;

    std::uint64_t created = hostNow();
    std::int64_t clockStart = 5000000000;
    double driftPpm = 0;
    std::int64_t jitter = 0;
    std::uint32_t replyLength = 8;
    std::int64_t replyDelay = 0;
    std::mt19937_64 random{12345};

    double linkSpeed = 0;
    std::uint64_t linkFreeAt = 0;
    // How long after the link's end of the last write that write returned, and when.
    std::uint64_t linkLateness = 0;
    std::uint64_t linkReturnedAt = 0;
    // Completed bulk OUT writes, counted outside the lock for waiters that must not hold up the writer.
    std::atomic<std::uint64_t> writesDone{0};
    std::uint32_t recordLimit = 16;
    bool recordBytes = true;
    std::deque<Write> writes;

    bool holdWrites = false;
    SimGlassesStats stats{};
    std::vector<HANDLE> attached;  // our own duplicates, closed with the glasses
    // Set, once and for good, when the glasses are unplugged in any process: a
    // named event of the glasses' file, which every process that has the glasses
    // opens.
    HANDLE unpluggedEverywhere = nullptr;

    ~Device() {
        for (HANDLE h : attached) CloseHandle(h);
        if (deviceWake) CloseHandle(deviceWake);
        if (unpluggedEverywhere) CloseHandle(unpluggedEverywhere);
    }

    // Takes one injected failure of `name`, if any.
    bool takeFault(const std::string& name, DWORD& error) {
        auto it = faults.find(name);
        if (it == faults.end() || it->second.count == 0) return false;
        error = it->second.error;
        if (it->second.count != 0xFFFFFFFFu) --it->second.count;
        return true;
    }

    std::uint64_t deviceTime(std::uint64_t host) const {
        const double elapsed = static_cast<double>(static_cast<std::int64_t>(host - created));
        return static_cast<std::uint64_t>(clockStart + static_cast<std::int64_t>(elapsed * (1.0 + driftPpm * 1e-6)));
    }
};

struct Interface {
    std::shared_ptr<Device> device;
    bool freed = false;
    // Raised, under the device's mutex, by each abort of the IN or the OUT pipe
    // through this interface: a transfer of this interface started before a raise
    // of its own pipe's count ends with ERROR_OPERATION_ABORTED. Another interface
    // on the same glasses (two reservations of stand-in glasses that share one
    // device) keeps its transfers.
    std::uint64_t readAborts = 0;
    std::uint64_t writeAborts = 0;
    // Bulk OUT transfer time-out set through this interface's pipe policy, in ms.
    ULONG writeTimeoutMs = 0;
};

std::mutex gRegistryMutex;
std::map<int, std::shared_ptr<Device>> gDevices;
int gNextId = 1;

std::shared_ptr<Device> find(int id) {
    std::lock_guard lock(gRegistryMutex);
    auto it = gDevices.find(id);
    return it == gDevices.end() ? nullptr : it->second;
}

std::vector<std::uint8_t> stringDescriptor(const wchar_t* text) {
    std::vector<std::uint8_t> out{0, 3};
    for (const wchar_t* p = text; *p; ++p) {
        out.push_back(static_cast<std::uint8_t>(*p & 0xFF));
        out.push_back(static_cast<std::uint8_t>((*p >> 8) & 0xFF));
    }
    out[0] = static_cast<std::uint8_t>(std::min<std::size_t>(out.size(), 255));
    return out;
}

void putU64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putF32(std::uint8_t* p, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Pose packet `sequence`, stamped with the device time `deviceTime`.
std::vector<std::uint8_t> posePacket(std::uint64_t sequence, double rate, std::uint64_t deviceTime) {
    const double t = static_cast<double>(sequence) / rate;
    const double pi = 3.14159265358979323846;
    const double angle = 0.5 * std::sin(2 * pi * 0.25 * t);
    std::vector<std::uint8_t> p(38, 0);
    p[0] = 4;
    putU64(&p[1], deviceTime);
    putF32(&p[9], static_cast<float>(std::cos(angle / 2)));   // w
    putF32(&p[13], 0.0f);                                     // x
    putF32(&p[17], static_cast<float>(std::sin(angle / 2)));  // y
    putF32(&p[21], 0.0f);                                     // z
    putF32(&p[25], static_cast<float>(0.05 * std::sin(2 * pi * 0.5 * t)));
    putF32(&p[29], 1.5f);
    putF32(&p[33], static_cast<float>(std::ldexp(static_cast<double>(sequence % (1u << 24)), -20)));
    p[37] = 1;
    return p;
}

// The glasses' device thread: makes each pose packet at its due time, stamps its
// completion and hands it to a read, waking the thread blocked in WinUsb_ReadPipe;
// a packet that finds no read waiting is kept for the next one. Holds the glasses
// alive until told to stop.
void runDevice(std::shared_ptr<Device> device) {
    Device& d = *device;
    std::unique_lock lock(d.mutex);
    while (!d.deviceStop) {
        if (d.poseRate <= 0 || d.unplugged) {
            lock.unlock();
            WaitForSingleObject(d.deviceWake, INFINITE);
            lock.lock();
            continue;
        }
        const double period = 1e9 / d.poseRate;
        const std::uint64_t due = d.poseEpoch + static_cast<std::uint64_t>(d.poseSequence * period);
        const std::uint64_t now = hostNow();
        if (now < due) {
            lock.unlock();
            standins::sleepTowards(d.deviceWake, due - now);
            lock.lock();
            continue;
        }
        // Glasses that fell far behind (a stalled device thread) skip what they missed.
        if (now - due > kPoseBacklogNs) d.poseEpoch = now - static_cast<std::uint64_t>(d.poseSequence * period);
        const std::uint64_t sequence = d.poseSequence++;
        d.poses.push_back(posePacket(sequence, d.poseRate, d.deviceTime(now)));
        // So do glasses whose reader stalled: only what is still fresh is kept.
        const auto keep = std::max<std::size_t>(1, static_cast<std::size_t>(d.poseRate * kPoseBacklogNs / 1e9));
        while (d.poses.size() > keep) d.poses.pop_front();
        d.completions.record(sequence, static_cast<std::int64_t>(hostNow()));
        d.changed.notify_all();
    }
}

// What every simulated glasses' file holds, so that any process can tell one.
constexpr char kFileMark[] = "vantrel simulated glasses\n";

// The event that tells every process having the glasses of this file that they
// were unplugged (manual-reset, made by whichever process comes first).
HANDLE openUnpluggedEvent(const FileIdentity& identity) {
    std::wstring name = L"vantrel-simglasses-unplugged";
    for (const DWORD part : {identity.volume, identity.high, identity.low}) name += L"-" + std::to_wstring(part);
    return CreateEventW(nullptr, TRUE, FALSE, name.c_str());
}

void markUnplugged(Device& d) {
    d.unplugged = true;
    d.changed.notify_all();
    SetEvent(d.deviceWake);
}

// In a process that took the glasses from another: unplugs them here when they
// are unplugged anywhere. Such glasses stay for the life of the process.
void watchForUnplugging(std::shared_ptr<Device> device) {
    if (!device->unpluggedEverywhere) return;
    std::thread([device] {
        WaitForSingleObject(device->unpluggedEverywhere, INFINITE);
        std::lock_guard lock(device->mutex);
        markUnplugged(*device);
    }).detach();
}

// Glasses with the defaults, not yet registered.
std::shared_ptr<Device> newDevice() {
    auto device = std::make_shared<Device>();
    device->deviceDescriptor = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01, 1, 2, 3, 1};
    device->serialDescriptor = stringDescriptor(L"SIMGLASSES-0001");
    return device;
}

// Glasses made in another process reach this one as a handle on their file:
// they become glasses of this process too, with the defaults. Called with the
// registry unlocked; the registry is searched again under its lock, so that two
// threads adopting the same file get the same glasses.
std::shared_ptr<Device> adopt(HANDLE file, const FileIdentity& identity) {
    char head[sizeof kFileMark - 1] = {};
    OVERLAPPED start{};  // read from the start, wherever the handle's position is
    DWORD got = 0;
    if (!ReadFile(file, head, sizeof head, &got, &start) || got != sizeof head ||
        std::memcmp(head, kFileMark, sizeof head) != 0) {
        return nullptr;
    }
    std::lock_guard lock(gRegistryMutex);
    for (auto& [id, d] : gDevices) {
        if (d->identity == identity) return d;
    }
    auto device = newDevice();
    device->identity = identity;
    device->unpluggedEverywhere = openUnpluggedEvent(identity);
    gDevices[gNextId++] = device;
    watchForUnplugging(device);
    return device;
}

// Runs a change of the glasses' settings under their lock; unknown ids are ignored.
template <typename F>
void configure(int id, F change) {
    auto d = find(id);
    if (!d) return;
    std::lock_guard lock(d->mutex);
    change(*d);
}

Interface* toInterface(void* handle) { return static_cast<Interface*>(handle); }

// Waits until the glasses' statistics meet the condition; 1 when they do, 0
// after the time-out or for an unknown id.
template <typename Condition>
int waitForStats(int id, std::uint32_t timeoutMs, Condition condition) {
    auto d = find(id);
    if (!d) return 0;
    std::unique_lock lock(d->mutex);
    return d->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return condition(d->stats); }) ? 1 : 0;
}

// The common start of an entry point: takes the glasses' lock and returns the
// error the call fails with (an injected failure, a freed handle, unplugged
// glasses), or 0.
DWORD enter(Interface* iface, const char* name, std::unique_lock<std::mutex>& lock) {
    lock = std::unique_lock(iface->device->mutex);
    Device& d = *iface->device;
    DWORD error;
    if (d.takeFault(name, error)) return error;
    if (iface->freed) return kInvalidHandle;
    if (d.unplugged) return kGenFailure;
    return 0;
}

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

}  // namespace

// ---------------------------------------------------------------------------
// WinUSB entry points.

extern "C" {

__declspec(dllexport) BOOL WINAPI WinUsb_Initialize(HANDLE deviceHandle, void** interfaceHandle) {
    if (!interfaceHandle) return fail(kInvalidParameter);
    if (deviceHandle == nullptr || deviceHandle == INVALID_HANDLE_VALUE) return fail(kInvalidHandle);
    FileIdentity identity;
    const bool isFile = identityOf(deviceHandle, identity);
    std::shared_ptr<Device> device;
    {
        std::lock_guard lock(gRegistryMutex);
        for (auto& [id, d] : gDevices) {
            if (isFile && d->identity == identity) device = d;
            for (HANDLE h : d->attached) {
                if (sameObject(h, deviceHandle)) device = d;
            }
        }
    }
    if (!device && isFile) device = adopt(deviceHandle, identity);
    if (!device) return fail(kNotEnoughMemory);  // not a device WinUSB serves
    std::lock_guard lock(device->mutex);
    DWORD error;
    if (device->takeFault("WinUsb_Initialize", error)) return fail(error);
    if (device->unplugged) return fail(kGenFailure);
    ++device->stats.openInterfaces;
    *interfaceHandle = new Interface{device};
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_Free(void* interfaceHandle) {
    Interface* iface = toInterface(interfaceHandle);
    if (!iface) return fail(kInvalidHandle);
    {
        std::lock_guard lock(iface->device->mutex);
        if (iface->freed) return fail(kInvalidHandle);
        iface->freed = true;
        --iface->device->stats.openInterfaces;
        iface->device->changed.notify_all();
    }
    // The record stays: a call racing with the free must still find it.
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_QueryInterfaceSettings(void* interfaceHandle, UCHAR alternate,
                                                                InterfaceDescriptor* out) {
    Interface* iface = toInterface(interfaceHandle);
    if (!iface || !out) return fail(kInvalidParameter);
    Device& d = *iface->device;
    std::unique_lock<std::mutex> lock;
    if (DWORD error = enter(iface, "WinUsb_QueryInterfaceSettings", lock)) return fail(error);
    if (alternate != 0) return fail(259);  // ERROR_NO_MORE_ITEMS
    *out = InterfaceDescriptor{9, 4, d.interfaceNumber, 0, d.endpointCount, 0xFF, 0, 0, 0};
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_QueryPipe(void* interfaceHandle, UCHAR alternate, UCHAR index,
                                                   PipeInformation* out) {
    Interface* iface = toInterface(interfaceHandle);
    if (!iface || !out) return fail(kInvalidParameter);
    Device& d = *iface->device;
    std::unique_lock<std::mutex> lock;
    if (DWORD error = enter(iface, "WinUsb_QueryPipe", lock)) return fail(error);
    if (alternate != 0 || index >= std::min<int>(d.endpointCount, 8)) return fail(259);
    *out = PipeInformation{d.pipeTypes[index], d.pipeIds[index], 512, 0};
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_GetDescriptor(void* interfaceHandle, UCHAR type, UCHAR index, USHORT language,
                                                       UCHAR* buffer, ULONG length, ULONG* transferred) {
    Interface* iface = toInterface(interfaceHandle);
    if (!iface || !transferred) return fail(kInvalidParameter);
    Device& d = *iface->device;
    std::lock_guard lock(d.mutex);
    DWORD error;
    if (d.takeFault("WinUsb_GetDescriptor", error) ||
        d.takeFault("WinUsb_GetDescriptor:" + std::to_string(type), error)) {
        return fail(error);
    }
    if (iface->freed) return fail(kInvalidHandle);
    if (d.unplugged) return fail(kGenFailure);
    std::vector<std::uint8_t> answer;
    if (type == 1) {
        answer = d.deviceDescriptor;
    } else if (type == 3 && index == 0) {
        answer = {4, 3, 0x09, 0x04};
    } else if (type == 3 && index == (d.deviceDescriptor.size() > 16 ? d.deviceDescriptor[16] : 0) &&
               language == 0x0409) {
        answer = d.serialDescriptor;
    } else {
        return fail(kGenFailure);  // the device stalls the request
    }
    if (answer.size() > length && d.shortBufferFails && type == 3) return fail(kInsufficientBuffer);
    const ULONG n = static_cast<ULONG>(std::min<std::size_t>(answer.size(), length));
    if (n) std::memcpy(buffer, answer.data(), n);
    *transferred = n;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_ReadPipe(void* interfaceHandle, UCHAR pipe, UCHAR* buffer, ULONG length,
                                                  ULONG* transferred, OVERLAPPED* overlapped) {
    Interface* iface = toInterface(interfaceHandle);
    if (!iface || overlapped) return fail(kInvalidParameter);
    Device& d = *iface->device;
    std::unique_lock lock(d.mutex);
    DWORD error;
    if (d.takeFault("WinUsb_ReadPipe", error)) return fail(error);
    if (!(pipe & 0x80)) return fail(kInvalidParameter);
    const std::uint64_t generation = iface->readAborts;
    ++d.stats.pendingReads;
    d.changed.notify_all();
    struct Pending {
        Device& d;
        ~Pending() {
            --d.stats.pendingReads;
            d.changed.notify_all();
        }
    } pending{d};

    for (;;) {
        if (iface->freed) return fail(kInvalidHandle);
        if (d.unplugged) return fail(kGenFailure);
        if (iface->readAborts != generation) return fail(kAborted);
        std::vector<std::uint8_t> packet;
        bool isPose = false;
        if (!d.injected.empty()) {
            packet = std::move(d.injected.front());
            d.injected.pop_front();
        } else if (!d.poses.empty()) {
            // Completed (and timed) by the device thread already, maybe while no read waited.
            packet = std::move(d.poses.front());
            d.poses.pop_front();
            isPose = true;
        } else {
            d.changed.wait(lock);
            continue;
        }
        const ULONG n = static_cast<ULONG>(std::min<std::size_t>(packet.size(), length));
        if (n) std::memcpy(buffer, packet.data(), n);
        if (transferred) *transferred = n;
        ++d.stats.readsCompleted;
        if (isPose) ++d.stats.posesSent;
        return TRUE;
    }
}

__declspec(dllexport) BOOL WINAPI WinUsb_WritePipe(void* interfaceHandle, UCHAR pipe, UCHAR* buffer, ULONG length,
                                                   ULONG* transferred, OVERLAPPED* overlapped) {
    // The link may carry the write from here on: the copy below is the stand-in's
    // own work, which a device does not do.
    std::uint64_t issued = hostNow();
    Interface* iface = toInterface(interfaceHandle);
    if (!iface || overlapped) return fail(kInvalidParameter);
    Device& d = *iface->device;
    std::unique_lock<std::mutex> lock;
    if (DWORD error = enter(iface, "WinUsb_WritePipe", lock)) return fail(error);
    if (pipe & 0x80) return fail(kInvalidParameter);
    // Only bytes that are kept are copied: a benchmark should see the link, not us
    // (a fresh megabyte-sized copy under Wine takes longer than the link at 400 MB/s).
    std::vector<std::uint8_t> copy;
    if (d.recordLimit > 0 && d.recordBytes) copy.assign(buffer, buffer + length);
    const std::uint64_t generation = iface->writeAborts;
    // A transfer time-out counts from the call, as the glasses' own wait does.
    const std::uint64_t deadline =
        iface->writeTimeoutMs ? issued + std::uint64_t{iface->writeTimeoutMs} * 1'000'000 : UINT64_MAX;
    if (d.holdWrites) {
        ++d.stats.pendingWrites;
        d.changed.notify_all();
        const auto held = [&] { return !d.holdWrites || d.unplugged || iface->writeAborts != generation; };
        bool released = true;
        if (deadline == UINT64_MAX) {
            d.changed.wait(lock, held);
        } else {
            for (std::uint64_t now = hostNow(); !(released = held()) && now < deadline; now = hostNow()) {
                d.changed.wait_for(lock, std::chrono::nanoseconds(deadline - now));
            }
        }
        --d.stats.pendingWrites;
        d.changed.notify_all();
        if (!released) return fail(kSemTimeout);
        if (d.unplugged) return fail(kGenFailure);
        if (iface->writeAborts != generation) return fail(kAborted);
        issued = hostNow();
    }
    if (d.linkSpeed > 0) {
        // How late this stand-in returned the last write (a wake-up after the
        // write's end) is its own doing, not the writer's: a write issued promptly
        // after that return, as back-to-back writes are, gets it back, so that the
        // link idles between them only as long as the writer took. Any other write
        // starts no earlier than it was issued.
        const bool backToBack = d.linkReturnedAt != 0 && issued >= d.linkReturnedAt &&
                                issued - d.linkReturnedAt <= kBackToBackNs;
        const std::uint64_t credit = backToBack ? std::min(issued, d.linkLateness) : 0;
        const std::uint64_t start = std::max(issued - credit, d.linkFreeAt);
        const std::uint64_t done = start + static_cast<std::uint64_t>(length / d.linkSpeed * 1e9);
        d.linkFreeAt = done;
        // Sleep while the end is far, then spin: a timed wait can overshoot by a scheduler tick,
        // which at a few milliseconds a packet would slow the link well below its speed.
        constexpr std::uint64_t kSpinNs = 2'000'000;
        for (;;) {
            if (d.unplugged) return fail(kGenFailure);
            if (iface->writeAborts != generation) return fail(kAborted);
            const std::uint64_t now = hostNow();
            if (now >= done) break;
            if (now >= deadline) {
                // Cut short: the link carried the write until the time-out.
                d.linkFreeAt = now;
                return fail(kSemTimeout);
            }
            const std::uint64_t until = std::min(done, deadline);
            if (until - now > kSpinNs) {
                d.changed.wait_for(lock, std::chrono::nanoseconds(until - now - kSpinNs));
            } else {
                lock.unlock();
                spinUntil(std::min(until, now + 200'000));
                lock.lock();
            }
        }
        d.linkLateness = hostNow() - done;
    }
    if (transferred) *transferred = length;
    ++d.stats.writes;
    d.stats.bytesWritten += length;
    const std::uint64_t completed = hostNow();
    if (d.recordLimit > 0) {
        d.writes.push_back({std::move(copy), length, completed});
        while (d.writes.size() > d.recordLimit) d.writes.pop_front();
    }
    d.linkReturnedAt = completed;
    d.writesDone.fetch_add(1, std::memory_order_release);
    WakeByAddressAll(&d.writesDone);
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_ControlTransfer(void* interfaceHandle, SetupPacket setup, UCHAR* buffer,
                                                         ULONG length, ULONG* transferred, OVERLAPPED* overlapped) {
    Interface* iface = toInterface(interfaceHandle);
    if (!iface || overlapped) return fail(kInvalidParameter);
    Device& d = *iface->device;
    std::unique_lock<std::mutex> lock;
    if (DWORD error = enter(iface, "WinUsb_ControlTransfer", lock)) return fail(error);
    const bool deviceTimeRequest = setup.RequestType == 0xA1 && setup.Request == 1 && setup.Value == 0 &&
                                   setup.Index == d.interfaceNumber && setup.Length == length;
    if (!deviceTimeRequest || length < 1) return fail(kGenFailure);  // the device stalls it

    std::uniform_int_distribution<std::int64_t> jitter(0, d.jitter);
    const std::uint64_t sampleAt = hostNow() + jitter(d.random);
    const std::int64_t after = jitter(d.random) + d.replyDelay;
    // Pose packets keep flowing while the exchange takes its time.
    lock.unlock();
    spinUntil(sampleAt);
    lock.lock();
    const std::uint64_t deviceTime = d.deviceTime(hostNow());
    lock.unlock();
    spinUntil(hostNow() + after);
    lock.lock();

    std::uint8_t reply[8];
    putU64(reply, deviceTime);
    const ULONG n = std::min<ULONG>({length, d.replyLength, 8});
    std::memcpy(buffer, reply, n);
    if (transferred) *transferred = n;
    ++d.stats.controlTransfers;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_SetPipePolicy(void* interfaceHandle, UCHAR pipe, ULONG policy,
                                                       ULONG length, void* value) {
    Interface* iface = toInterface(interfaceHandle);
    if (!iface) return fail(kInvalidParameter);
    Device& d = *iface->device;
    std::unique_lock<std::mutex> lock;
    if (DWORD error = enter(iface, "WinUsb_SetPipePolicy", lock)) return fail(error);
    bool known = false;
    for (int i = 0; i < std::min<int>(d.endpointCount, 8); ++i) known = known || d.pipeIds[i] == pipe;
    if (!known || policy != kPipeTransferTimeout || length != sizeof(ULONG) || !value) return fail(kInvalidParameter);
    ULONG timeout;
    std::memcpy(&timeout, value, sizeof timeout);
    // Only bulk OUT transfers honour it here; reads wait for the glasses' packets.
    if (!(pipe & 0x80)) iface->writeTimeoutMs = timeout;
    return TRUE;
}

__declspec(dllexport) BOOL WINAPI WinUsb_AbortPipe(void* interfaceHandle, UCHAR pipe) {
    Interface* iface = toInterface(interfaceHandle);
    if (!iface) return fail(kInvalidParameter);
    Device& d = *iface->device;
    std::lock_guard lock(d.mutex);
    if (iface->freed) return fail(kInvalidHandle);
    // Only the pipe named is aborted, and only a pipe the interface has.
    bool known = false;
    for (int i = 0; i < std::min<int>(d.endpointCount, 8); ++i) known = known || d.pipeIds[i] == pipe;
    if (!known) return fail(kInvalidParameter);
    ++(pipe & 0x80 ? iface->readAborts : iface->writeAborts);
    ++d.stats.aborts;
    d.changed.notify_all();
    return TRUE;
}

// ---------------------------------------------------------------------------
// Test control interface.

SIMGLASSES_API int simglasses_create(void) {
    wchar_t folder[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH, folder)) return 0;
    auto device = newDevice();
    int id;
    {
        std::lock_guard lock(gRegistryMutex);
        id = gNextId++;
    }
    device->path = std::wstring(folder) + L"simglasses-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                   std::to_wstring(id) + L".dev";
    HANDLE file = CreateFileW(device->path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    DWORD written = 0;
    const bool marked = WriteFile(file, kFileMark, sizeof kFileMark - 1, &written, nullptr) &&
                        written == sizeof kFileMark - 1;
    const bool known = identityOf(file, device->identity);
    CloseHandle(file);
    if (!marked || !known) {
        DeleteFileW(device->path.c_str());
        return 0;
    }
    device->unpluggedEverywhere = openUnpluggedEvent(device->identity);
    std::lock_guard lock(gRegistryMutex);
    gDevices[id] = device;
    return id;
}

SIMGLASSES_API void simglasses_destroy(int id) {
    std::shared_ptr<Device> device;
    {
        std::lock_guard lock(gRegistryMutex);
        auto it = gDevices.find(id);
        if (it == gDevices.end()) return;
        device = it->second;
        gDevices.erase(it);
    }
    {
        std::lock_guard lock(device->mutex);
        device->deviceStop = true;
    }
    SetEvent(device->deviceWake);
    if (device->deviceThread.joinable()) device->deviceThread.join();
    DeleteFileW(device->path.c_str());
}

SIMGLASSES_API uint32_t simglasses_devicePath(int id, wchar_t* out, uint32_t capacity) {
    auto d = find(id);
    if (!d) return 0;
    if (out && capacity) {
        const std::size_t n = std::min<std::size_t>(d->path.size(), capacity - 1);
        std::memcpy(out, d->path.data(), n * sizeof(wchar_t));
        out[n] = 0;
    }
    return static_cast<uint32_t>(d->path.size());
}

SIMGLASSES_API HANDLE simglasses_openDeviceHandle(int id) {
    auto d = find(id);
    if (!d) return INVALID_HANDLE_VALUE;
    return CreateFileW(d->path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

SIMGLASSES_API int simglasses_deviceHandleOpen(int id) {
    auto d = find(id);
    if (!d) return 0;
    // An exclusive open succeeds only while nobody else holds the file.
    HANDLE file = CreateFileW(d->path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
    CloseHandle(file);
    return 0;
}

SIMGLASSES_API void simglasses_attachHandle(int id, HANDLE object) {
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), object, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return;
    }
    configure(id, [&](Device& d) {
        d.attached.push_back(own);
        own = nullptr;
    });
    if (own) CloseHandle(own);
}

SIMGLASSES_API uint32_t simglasses_handleCount(HANDLE handle) {
    struct BasicInformation {
        ULONG attributes;
        ACCESS_MASK grantedAccess;
        ULONG handleCount;
        ULONG pointerCount;
        ULONG reserved[10];
    } info{};
    using Query = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const Query query =
        reinterpret_cast<Query>(
            reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    ULONG length = 0;
    if (!query || query(handle, 0 /* basic information */, &info, sizeof info, &length) != 0) return 0;
    return info.handleCount;
}

SIMGLASSES_API void simglasses_setSerial(int id, const wchar_t* serial) {
    configure(id, [&](Device& d) {
        d.serialDescriptor = stringDescriptor(serial);
    });
}

SIMGLASSES_API void simglasses_setSerialDescriptor(int id, const uint8_t* bytes, uint32_t length) {
    configure(id, [&](Device& d) {
        d.serialDescriptor.assign(bytes, bytes + length);
    });
}

SIMGLASSES_API void simglasses_setDeviceDescriptor(int id, const uint8_t* bytes, uint32_t length) {
    configure(id, [&](Device& d) {
        d.deviceDescriptor.assign(bytes, bytes + length);
    });
}

SIMGLASSES_API void simglasses_setShortBufferFails(int id, int fails) {
    configure(id, [&](Device& d) {
        d.shortBufferFails = fails != 0;
    });
}

SIMGLASSES_API void simglasses_setInterface(int id, uint8_t interfaceNumber, uint8_t endpointCount,
                                            const uint8_t* pipeTypes, const uint8_t* pipeIds) {
    configure(id, [&](Device& d) {
        d.interfaceNumber = interfaceNumber;
        d.endpointCount = endpointCount;
        for (int i = 0; i < 8; ++i) {
            const bool given = i < endpointCount;
            d.pipeTypes[i] = given && pipeTypes ? pipeTypes[i] : 0;
            d.pipeIds[i] = given && pipeIds ? pipeIds[i] : 0;
        }
    });
}

SIMGLASSES_API void simglasses_failNext(int id, const char* function, uint32_t error, uint32_t count) {
    auto d = find(id);
    if (!d || !function) return;
    std::lock_guard lock(d->mutex);
    d->faults[function] = Fault{error, count};
}

SIMGLASSES_API void simglasses_unplug(int id) {
    configure(id, [&](Device& d) {
        markUnplugged(d);
        if (d.unpluggedEverywhere) SetEvent(d.unpluggedEverywhere);
    });
}

SIMGLASSES_API void simglasses_setPoseRate(int id, double packetsPerSecond) {
    auto device = find(id);
    if (!device) return;
    std::lock_guard lock(device->mutex);
    Device& d = *device;
    d.poseRate = packetsPerSecond > 0 ? packetsPerSecond : 0;
    if (d.poseRate > 0) {
        d.poseEpoch = hostNow() - static_cast<std::uint64_t>(d.poseSequence * (1e9 / d.poseRate));
        if (!d.deviceThread.joinable() && !d.deviceStop) d.deviceThread = std::thread(runDevice, device);
    }
    SetEvent(d.deviceWake);
}

SIMGLASSES_API void simglasses_injectPacket(int id, const uint8_t* bytes, uint32_t length) {
    configure(id, [&](Device& d) {
        d.injected.emplace_back(bytes, bytes + length);
        d.changed.notify_all();
    });
}

SIMGLASSES_API int64_t simglasses_poseCompletionTime(int id, uint64_t sequence) {
    auto d = find(id);
    return d ? d->completions.find(sequence) : -1;
}

SIMGLASSES_API void simglasses_setClock(int id, int64_t startNs, double driftPpm, int64_t jitterNs) {
    configure(id, [&](Device& d) {
        d.clockStart = startNs;
        d.driftPpm = driftPpm;
        d.jitter = std::max<int64_t>(jitterNs, 0);
    });
}

SIMGLASSES_API void simglasses_setDeviceTimeReply(int id, uint32_t length, int64_t extraDelayNs) {
    configure(id, [&](Device& d) {
        d.replyLength = length;
        d.replyDelay = std::max<int64_t>(extraDelayNs, 0);
    });
}

SIMGLASSES_API uint64_t simglasses_deviceTimeAt(int id, uint64_t hostNs) {
    auto d = find(id);
    if (!d) return 0;
    std::lock_guard lock(d->mutex);
    return d->deviceTime(hostNs);
}

SIMGLASSES_API uint64_t simglasses_hostTimeNs(void) { return hostNow(); }

SIMGLASSES_API void simglasses_setLinkSpeed(int id, double bytesPerSecond) {
    configure(id, [&](Device& d) {
        d.linkSpeed = bytesPerSecond > 0 ? bytesPerSecond : 0;
    });
}

SIMGLASSES_API void simglasses_holdWrites(int id, int hold) {
    configure(id, [&](Device& d) {
        d.holdWrites = hold != 0;
        d.changed.notify_all();
    });
}

SIMGLASSES_API int simglasses_waitForPendingWrites(int id, uint32_t count, uint32_t timeoutMs) {
    return waitForStats(id, timeoutMs, [count](const SimGlassesStats& s) { return s.pendingWrites >= count; });
}

SIMGLASSES_API uint64_t simglasses_writesCompleted(int id) {
    auto d = find(id);
    return d ? d->writesDone.load(std::memory_order_acquire) : 0;
}

SIMGLASSES_API int simglasses_waitForWrites(int id, uint64_t count, uint32_t timeoutMs) {
    auto d = find(id);
    if (!d) return 0;
    const std::uint64_t end = hostNow() + std::uint64_t{timeoutMs} * 1'000'000;
    for (;;) {
        std::uint64_t seen = d->writesDone.load(std::memory_order_acquire);
        if (seen >= count) return 1;
        const std::uint64_t now = hostNow();
        if (now >= end) return 0;
        WaitOnAddress(&d->writesDone, &seen, sizeof seen, static_cast<DWORD>((end - now + 999'999) / 1'000'000));
    }
}

SIMGLASSES_API void simglasses_setWriteRecordLimit(int id, uint32_t count) {
    configure(id, [&](Device& d) {
        d.recordLimit = count;
        while (d.writes.size() > d.recordLimit) d.writes.pop_front();
    });
}

SIMGLASSES_API void simglasses_setWriteRecordBytes(int id, int keep) {
    configure(id, [&](Device& d) {
        d.recordBytes = keep != 0;
    });
}

SIMGLASSES_API uint32_t simglasses_writeCount(int id) {
    auto d = find(id);
    if (!d) return 0;
    std::lock_guard lock(d->mutex);
    return static_cast<uint32_t>(d->writes.size());
}

SIMGLASSES_API uint32_t simglasses_getWrite(int id, uint32_t index, uint8_t* out, uint32_t capacity) {
    auto d = find(id);
    if (!d) return 0;
    std::lock_guard lock(d->mutex);
    if (index >= d->writes.size()) return 0;
    const Write& write = d->writes[index];
    if (out) std::memcpy(out, write.bytes.data(), std::min<std::size_t>(write.bytes.size(), capacity));
    return write.length;
}

SIMGLASSES_API int64_t simglasses_writeCompletionTime(int id, uint32_t index) {
    auto d = find(id);
    if (!d) return -1;
    std::lock_guard lock(d->mutex);
    if (index >= d->writes.size()) return -1;
    return static_cast<int64_t>(d->writes[index].completedAt);
}

SIMGLASSES_API void simglasses_clearWrites(int id) {
    configure(id, [&](Device& d) {
        d.writes.clear();
    });
}

SIMGLASSES_API void simglasses_getStats(int id, SimGlassesStats* out) {
    auto d = find(id);
    if (!d || !out) return;
    std::lock_guard lock(d->mutex);
    *out = d->stats;
}

SIMGLASSES_API int simglasses_waitForPendingReads(int id, uint32_t count, uint32_t timeoutMs) {
    return waitForStats(id, timeoutMs, [count](const SimGlassesStats& s) { return s.pendingReads >= count; });
}

}  // extern "C"
