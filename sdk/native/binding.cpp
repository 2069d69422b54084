/*
 * Implements the shared half of the class binding over the flat q7_ API: the glasses handle that
 * releases its reservation, listing glasses and wands in growing buffers, reserving with heap-held
 * records, and the wand headset's reader thread. The wand thread reads the wand stream and passes
 * each event to handleWandEvent, which updates two maps under separate mutexes; holdsWand and
 * wandReport read those maps from other threads. When a read reports the stream ended,
 * dropEndedWandStream makes every known wand disconnected and clears the reports. StreamRecovery
 * then paces the new subscription, after which the wand list may be asked for again. Destroying a
 * headset stops the thread before it unsubscribes and releases the glasses.
 */
#include "sdk/native/binding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "logg/log.h"

namespace vantrel {

BadResultAccess::BadResultAccess() : std::logic_error("bad result access") {}

void throwBadResultAccess() { throw BadResultAccess(); }

// The self-move check keeps a handle from releasing its own reservation; otherwise it releases its
// current pair, takes the other's and zeroes it, so only one handle ever releases a pair.
GlassesHandle& GlassesHandle::operator=(GlassesHandle&& other) noexcept {
    if (this != &other) {
        reset();
        mHmd = other.mHmd;
        other.mHmd = 0;
    }
    return *this;
}

// Zeroing after the release makes a second reset, or the destructor after one, do nothing.
void GlassesHandle::reset() noexcept {
    if (mHmd != 0) q7_hmdRelease(mHmd);
    mHmd = 0;
}

namespace details {
namespace {

constexpr std::size_t kFirstListSize = 261;
// The list buffer is doubled only while it is not larger than this.
constexpr std::size_t kLargestListToDouble = 16384;

// The wand list starts with room for this many ids and is doubled while the flat
// API answers Q7_ERROR_BUFFER_OVERFLOW, up to this many.
constexpr std::size_t kFirstWandListSize = 4;
constexpr std::size_t kLargestWandList = 16384;

// Copies the raw bytes with no terminator; the caller must already have checked that the text fits
// the record's buffer.
void copyText(Q7_String& record, const std::string& text) {
    std::memcpy(record.buffer, text.data(), text.size());
    record.length = static_cast<std::uint32_t>(text.size());
}

// Lines on standard output reach a pipe at once rather than when its buffer fills.
void printLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

Result<std::vector<std::string>> listGlasses(ListFunction list) {
    // Buffer sizes go 261, 522, 1044 and so on; doubling happens only while the size is at most
    // 16384, so 16704 is the last size tried before overflow is returned.
    std::vector<char> buffer(kFirstListSize);
    Q7_Result result = list(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    while (result == Q7_ERROR_BUFFER_OVERFLOW) {
        if (buffer.size() > kLargestListToDouble) return failure<std::vector<std::string>>(Q7_ERROR_BUFFER_OVERFLOW);
        // assign zero-fills the larger buffer, so nothing from the last attempt is left in it.
        buffer.assign(buffer.size() * 2, 0);
        result = list(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
    }
    if (result != Q7_SUCCESS) return failure<std::vector<std::string>>(result);

    std::vector<std::string> ids;
    const char* const end = buffer.data() + buffer.size();
    const char* position = buffer.data();
    // A NUL in the first byte is an empty list: no glasses.
    if (*position == '\0') return ids;
    // Each id runs up to its NUL, and the list ends at an empty id, i.e. two NULs in a row:
    // "a\0b\0\0" gives {"a", "b"}.
    do {
        const char* const nul = std::find(position, end, '\0');
        ids.emplace_back(position, nul);
        // With no NUL left, or a NUL in the last byte, there is no room for the closing empty id.
        if (nul == end || nul + 1 == end) return failure<std::vector<std::string>>(Q7_ERROR_DECODE);
        position = nul + 1;
    } while (*position != '\0');
    return ids;
}

std::string paramText(const Q7_Param& param) {
    const Q7_String& text = param.value.stringValue;
    return std::string(text.buffer, std::min<std::size_t>(text.length, sizeof text.buffer));
}

ClientBase::~ClientBase() { q7_shutdown(); }

Result<std::vector<std::string>> ClientBase::listHeadsets() { return listGlasses(q7_sysListHmd); }

Result<GlassesHandle> ClientBase::reserve(const std::string& glassesId, const std::string& displayName,
                                          std::uint8_t clientByte) const {
    // Both lengths are checked before any flat API call, so a text that is too long never reaches
    // q7_sysReserveHmd.
    if (glassesId.size() > kMaxRecordText) return failure<GlassesHandle>(Q7_ERROR_STRING_OVERFLOW);
    struct Records {
        Q7_String id;
        Q7_ClientInfo info;
    };
    // 64 KiB: on the heap, zero-filled.
    const auto records = std::make_unique<Records>();
    copyText(records->id, glassesId);
    records->info.clientByte = clientByte;
    records->info.clientValue = 0;
    if (displayName.size() > kMaxRecordText) return failure<GlassesHandle>(Q7_ERROR_STRING_OVERFLOW);
    copyText(records->info.displayName, displayName);
    copyText(records->info.applicationId, applicationId);
    copyText(records->info.applicationVersion, applicationVersion);

    Q7_Hmd hmd = 0;
    // hmd is used only on success; wrapping it makes the reservation go back when the handle is
    // dropped.
    if (const Q7_Result result = q7_sysReserveHmd(&records->id, &records->info, &hmd); result != Q7_SUCCESS) {
        return failure<GlassesHandle>(result);
    }
    return GlassesHandle(hmd);
}

// due is the last try plus 1 s. When not due, the thread sleeps at most 100 ms, so the loop sees
// its running flag again; e.g. a last try 300 ms ago means a 100 ms sleep and false.
bool StreamRecovery::tryDue() {
    const auto now = Clock::now();
    const auto due = mLastTry + kResubscribeInterval;
    if (now >= due) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(due - now, kPauseAfterReadError));
    return false;
}

// The flag ends the thread within one 100 ms read. The join comes before the unsubscribe, so the
// stream is not being read while it goes; the id is dropped only when the unsubscribe succeeds.
WandHeadset::~WandHeadset() {
    mWandThreadRunning = false;
    if (mWandThread.joinable()) mWandThread.join();
    if (mWandStream && q7_wndUnsubscribe(*mWandStream) == Q7_SUCCESS) mWandStream.reset();
    // The maps go next, the glasses (released) last.
}

// mWandStream is set before the thread starts because the thread reads it at once; on failure no
// thread is started.
Result<void> WandHeadset::startWandThread() {
    Q7_WandStream stream = 0;
    if (const Q7_Result result = q7_hmdSubscribeWands(mGlassesHandle.get(), &stream); result != Q7_SUCCESS) {
        return failure<void>(result);
    }
    mWandStream = stream;
    mWandThread = std::thread(&WandHeadset::wandThread, this);
    return {};
}

void WandHeadset::wandThread() {
    using Clock = StreamRecovery::Clock;
    StreamRecovery recovery;
    // When the wand list is next to be asked for, while a stream subscribed again
    // has not had it yet.
    std::optional<Clock::time_point> listDue;
    while (mWandThreadRunning) {
        if (recovery.hasEnded()) {
            // tryDue has already slept; continue rechecks the running flag.
            if (!recovery.tryDue()) continue;
            Q7_WandStream stream = 0;
            if (q7_hmdSubscribeWands(mGlassesHandle.get(), &stream) != Q7_SUCCESS) {
                recovery.tryFailed();
                continue;
            }
            mWandStream = stream;
            recovery.recovered();
            logg::info("Wand stream subscribed again");
            // With FollowTheStream, listDue is never set, so the list is never asked for here.
            if (mWandList == WandList::AskAgainOnANewStream) listDue = Clock::now();
            continue;
        }
        if (listDue && Clock::now() >= *listDue) {
            // Asked after the subscription, so that what changes later comes on
            // the stream, which this thread reads next.
            if (refreshWandList().ok()) {
                mWandListStale = false;
                listDue.reset();
            } else {
                // A failed list is asked for again 1 s later.
                listDue = Clock::now() + kResubscribeInterval;
            }
        }
        Q7_WandStreamEvent event;
        // Blocks for at most 100 ms, so a stop request is seen within about that.
        const Q7_Result result = q7_wndReadStream(*mWandStream, &event, kReadTimeoutMs);
        if (result == Q7_SUCCESS) {
            handleWandEvent(event);
        } else if (result == Q7_ERROR_IO_FAILURE) {
            // The stream has ended: every later read would fail the same way.
            dropEndedWandStream();
            recovery.ended();
            listDue.reset();
        } else if (result != Q7_ERROR_TIMEOUT) {
            // Any other error keeps the same stream and reads it again after the pause.
            std::this_thread::sleep_for(kPauseAfterReadError);
        }
    }
}

void WandHeadset::dropEndedWandStream() {
    logg::info("Wand stream ended; subscribing again");
    if (q7_wndUnsubscribe(*mWandStream) == Q7_SUCCESS) mWandStream.reset();
    // Nothing the stream said holds any more: its wands count as gone, with no
    // button held, until a new stream tells otherwise.
    std::vector<Q7_WandHandle> known;
    {
        std::lock_guard lock(mWandsMutex);
        // The ids are copied under the lock and handled outside it, because handleWandEvent takes
        // mWandsMutex itself and std::mutex is not recursive.
        for (const auto& entry : mWands) known.push_back(entry.first);
    }
    for (const Q7_WandHandle id : known) {
        Q7_WandStreamEvent disconnect{};
        disconnect.wandId = id;
        disconnect.type = Q7_WAND_EVENT_DISCONNECT;
        handleWandEvent(disconnect);
    }
    {
        std::lock_guard lock(mReportsMutex);
        mReports.clear();
    }
    // It stays stale until a later refreshWandList succeeds in the wand thread.
    mWandListStale = true;
}

Result<void> WandHeadset::refreshWandList() {
    // Starts with room for 4 ids and doubles on overflow until the size passes 16384; from 256 ids
    // on, each call still offers 255.
    std::vector<Q7_WandHandle> ids(kFirstWandListSize);
    std::uint8_t count = 0;
    // The flat API's capacity is 8 bits wide: a larger buffer offers 255 ids.
    const auto list = [&] {
        const auto capacity = static_cast<std::uint8_t>(std::min<std::size_t>(ids.size(), 255));
        return q7_hmdListWands(mGlassesHandle.get(), ids.data(), capacity, &count);
    };
    Q7_Result result = list();
    while (result == Q7_ERROR_BUFFER_OVERFLOW) {
        if (ids.size() > kLargestWandList) return failure<void>(Q7_ERROR_BUFFER_OVERFLOW);
        ids.resize(ids.size() * 2);
        result = list();
    }
    if (result != Q7_SUCCESS) return failure<void>(result);

    std::map<Q7_WandHandle, Wand> wands;
    // Bounded by both the reported count and the buffer.
    for (std::size_t i = 0; i < count && i < ids.size(); ++i) {
        // weak_from_this needs shared ownership, which connect provides through make_shared.
        wands.try_emplace(ids[i], Wand{weak_from_this(), ids[i]});
    }
    {
        std::lock_guard lock(mWandsMutex);
        mWands.swap(wands);
    }
    // The wands that were known before go here, outside the lock.
    return {};
}

Result<void> WandHeadset::checkConnection() {
    if (const Q7_Result result = q7_hmdCheckConnection(mGlassesHandle.get()); result != Q7_SUCCESS) {
        return failure<void>(result);
    }
    return {};
}

Result<std::string> WandHeadset::getFriendlyName() {
    const auto param = std::make_unique<Q7_Param>();
    if (const Q7_Result result = q7_hmdGetParam(mGlassesHandle.get(), Q7_PARAM_HMD_FRIENDLY_NAME, param.get());
        result != Q7_SUCCESS) {
        return failure<std::string>(result);
    }
    return paramText(*param);
}

bool WandHeadset::holdsWand(Q7_WandHandle id) {
    std::lock_guard lock(mWandsMutex);
    return mWands.count(id) != 0;
}

Q7_WandReport WandHeadset::wandReport(Q7_WandHandle id) {
    std::lock_guard lock(mReportsMutex);
    const auto found = mReports.find(id);
    // A wand with no report gives an all-zero report.
    return found == mReports.end() ? Q7_WandReport{} : found->second;
}

void WandHeadset::handleWandEvent(const Q7_WandStreamEvent& event) {
    const unsigned id = event.wandId;
    switch (event.type) {
        case Q7_WAND_EVENT_CONNECT: {
            printLine(fmt::format("Wand connected    : {}:\n", id));
            std::lock_guard lock(mWandsMutex);
            // Never an owning reference: the headset must not end on its own thread.
            mWands.try_emplace(event.wandId, Wand{weak_from_this(), event.wandId});
            break;
        }
        case Q7_WAND_EVENT_DISCONNECT: {
            printLine(fmt::format("Wand disconnected : {}\n", id));
            std::lock_guard lock(mWandsMutex);
            mWands.erase(event.wandId);
            break;
        }
        case Q7_WAND_EVENT_DESYNC:
            // The desync only marks the list stale; the list is not refreshed here.
            mWandListStale = true;
            break;
        case Q7_WAND_EVENT_REPORT: {
            std::lock_guard lock(mReportsMutex);
            mReports[event.wandId] = event.report;
            break;
        }
        default:
            break;
    }
}

}  // namespace details
}  // namespace vantrel
