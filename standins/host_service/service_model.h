// The stand-in host service's behaviour, apart from any pipe: what it knows
// (glasses, settings, wands, the statuses it answers locks and subscriptions
// with), which glasses it has locked, how it answers each request, which faults
// tests have queued for the next requests, and a record of every request it
// received (the stream enables also as read). Thread-safe; the
// pipe server calls handle() from its instance threads while tests script it.
//
// Handles are not made here: a reply that must carry one says where, and the
// pipe server duplicates the handle into the requesting process and writes its
// value there.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "standins/host_service/wire.h"

namespace standins::host_service {

struct Fault {
    enum class Kind { DropConnection, ErrorReply, WrongMajor, ShortReply, OversizedReply, SlowReply, RawReply };
    Kind kind = Kind::DropConnection;
    std::uint64_t errorCode = 0;
    std::size_t size = 0;
    std::chrono::milliseconds delay{0};
    Bytes raw;

    static Fault drop() { return make(Kind::DropConnection); }
    static Fault error(std::uint64_t code) {
        Fault f = make(Kind::ErrorReply);
        f.errorCode = code;
        return f;
    }
    static Fault wrongMajor() { return make(Kind::WrongMajor); }
    // The whole reply message cut to this many bytes.
    static Fault shortReply(std::size_t size) {
        Fault f = make(Kind::ShortReply);
        f.size = size;
        return f;
    }
    // The whole reply message padded with zeros to this many bytes.
    static Fault oversizedReply(std::size_t size) {
        Fault f = make(Kind::OversizedReply);
        f.size = size;
        return f;
    }
    static Fault slow(std::chrono::milliseconds delay) {
        Fault f = make(Kind::SlowReply);
        f.delay = delay;
        return f;
    }
    static Fault rawReply(Bytes bytes) {
        Fault f = make(Kind::RawReply);
        f.raw = std::move(bytes);
        return f;
    }

private:
    static Fault make(Kind kind) {
        Fault f;
        f.kind = kind;
        return f;
    }
};

struct Reply {
    enum class HandleKind { None, Lock, Subscribe };

    bool drop = false;  // close the connection instead of answering
    std::chrono::milliseconds delay{0};
    Bytes bytes;
    HandleKind handle = HandleKind::None;
    std::size_t handleOffset = 0;  // within bytes
    std::uint64_t processId = 0;   // where the handle goes
    std::string glassesId;
    std::uint16_t requestId = 0;
};

struct Received {
    Header header;
    Bytes message;
};

class ServiceModel {
public:
    ServiceModel();

    void setGlasses(std::vector<Device> glasses);
    std::vector<Device> glasses() const;
    // Overrides the count byte of the list reply (the default is the number of glasses).
    void setListCount(std::optional<std::uint8_t> count);
    void setSetting(const SettingRecord& setting);
    void setWands(const std::string& glassesId, std::vector<std::uint8_t> wandIds);
    void setLockStatus(std::uint16_t status);
    // The id the lock reply names, in place of the requested one.
    void setLockedId(std::optional<std::string> id);
    void setSubscribeStatus(std::uint16_t status);
    // 0 (the default) answers a release with 0 when the glasses are locked and
    // with 1 ("interface not locked") when they are not; any other status is
    // answered as it is, and the glasses stay locked.
    void setReleaseStatus(std::uint16_t status);
    // The status that answers stream enables; a table that does not verify is
    // answered with the malformed-request error whatever it is.
    void setEnablesStatus(std::uint16_t status);

    // Applied to the next requests, one fault each, in order.
    void pushFault(Fault fault);
    void clearFaults();
    std::size_t pendingFaults() const;

    Reply handle(const std::uint8_t* message, std::size_t size);

    // The glasses locked and not yet released: a lock answered with status 0 or 13
    // locks them (under the id the reply names).
    std::set<std::string> locked() const;

    // Every stream-enables request answered so far, as the service read it.
    std::vector<StreamEnables> enables() const;

    std::vector<Received> received() const;
    std::size_t receivedCount(std::uint16_t requestId) const;
    void clearReceived();

private:
    Bytes answer(const Header& header, const std::uint8_t* payload, std::size_t size, Reply& reply);

    mutable std::mutex mMutex;
    std::vector<Device> mGlasses;
    std::optional<std::uint8_t> mListCount;
    std::map<std::string, SettingRecord> mSettings;
    std::map<std::string, std::vector<std::uint8_t>> mWands;
    std::uint16_t mLockStatus = 0;
    std::optional<std::string> mLockedId;
    std::uint16_t mSubscribeStatus = 0;
    std::uint16_t mReleaseStatus = 0;
    std::uint16_t mEnablesStatus = 0;
    std::vector<StreamEnables> mEnables;
    std::set<std::string> mLocked;
    std::deque<Fault> mFaults;
    std::vector<Received> mReceived;
};

}  // namespace standins::host_service
