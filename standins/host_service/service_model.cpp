#include "standins/host_service/service_model.h"

#include <algorithm>

namespace standins::host_service {
namespace {

// Error codes of the header's error field.
constexpr std::uint64_t kClientProtocolIncompatible = 1;
constexpr std::uint64_t kMalformedRequest = 2;
constexpr std::uint64_t kRequestIdUnknown = 3;
constexpr std::uint64_t kDeviceNotFound = 4;

// Setting type that answers a path with no stored record.
constexpr std::uint8_t kSettingUnknown = 1;

// Lock statuses that leave the glasses held for the client.
constexpr std::uint16_t kLockGranted = 0;
// Both this status and kLockGranted leave the glasses held. Any other lock status still sends a
// reply and a handle, but holds nothing.
constexpr std::uint16_t kReserveSucceeded = 13;
// Release status sent when the requested glasses are not held.
constexpr std::uint16_t kInterfaceNotLocked = 1;

}  // namespace

ServiceModel::ServiceModel() = default;

void ServiceModel::setGlasses(std::vector<Device> glasses) {
    std::lock_guard lock(mMutex);
    mGlasses = std::move(glasses);
}

std::vector<Device> ServiceModel::glasses() const {
    std::lock_guard lock(mMutex);
    return mGlasses;
}

void ServiceModel::setListCount(std::optional<std::uint8_t> count) {
    std::lock_guard lock(mMutex);
    mListCount = count;
}

void ServiceModel::setSetting(const SettingRecord& setting) {
    std::lock_guard lock(mMutex);
    // A record for the same path replaces the earlier one.
    mSettings[setting.path] = setting;
}

void ServiceModel::setWands(const std::string& glassesId, std::vector<std::uint8_t> wandIds) {
    std::lock_guard lock(mMutex);
    // Keyed only by the id given here, independent of the glasses list. A second call for the same
    // glasses replaces its wand ids.
    mWands[glassesId] = std::move(wandIds);
}

void ServiceModel::setLockStatus(std::uint16_t status) {
    std::lock_guard lock(mMutex);
    mLockStatus = status;
}

void ServiceModel::setLockedId(std::optional<std::string> id) {
    std::lock_guard lock(mMutex);
    mLockedId = std::move(id);
}

void ServiceModel::setSubscribeStatus(std::uint16_t status) {
    std::lock_guard lock(mMutex);
    mSubscribeStatus = status;
}

void ServiceModel::setReleaseStatus(std::uint16_t status) {
    std::lock_guard lock(mMutex);
    mReleaseStatus = status;
}

void ServiceModel::setEnablesStatus(std::uint16_t status) {
    std::lock_guard lock(mMutex);
    mEnablesStatus = status;
}

void ServiceModel::pushFault(Fault fault) {
    std::lock_guard lock(mMutex);
    mFaults.push_back(std::move(fault));
}

void ServiceModel::clearFaults() {
    std::lock_guard lock(mMutex);
    mFaults.clear();
}

// Faults still queued, i.e. not yet consumed by a decoded request.
std::size_t ServiceModel::pendingFaults() const {
    std::lock_guard lock(mMutex);
    return mFaults.size();
}

std::set<std::string> ServiceModel::locked() const {
    std::lock_guard lock(mMutex);
    return mLocked;
}

std::vector<StreamEnables> ServiceModel::enables() const {
    std::lock_guard lock(mMutex);
    return mEnables;
}

std::vector<Received> ServiceModel::received() const {
    std::lock_guard lock(mMutex);
    return mReceived;
}

std::size_t ServiceModel::receivedCount(std::uint16_t requestId) const {
    std::lock_guard lock(mMutex);
    // Only messages whose header decoded are recorded, so a too-short message never counts.
    return static_cast<std::size_t>(std::count_if(mReceived.begin(), mReceived.end(), [&](const Received& r) {
        return r.header.requestId == requestId;
    }));
}

void ServiceModel::clearReceived() {
    std::lock_guard lock(mMutex);
    mReceived.clear();
}

Reply ServiceModel::handle(const std::uint8_t* message, std::size_t size) {
    // The lock covers answer() as well, which touches the maps and sets without locking on its
    // own. answer() must therefore run only from here.
    std::lock_guard lock(mMutex);
    Reply reply;
    const auto header = decodeHeader(message, size);
    if (!header) {
        // Nothing to answer to: a peer that sends less than a header is dropped.
        reply.drop = true;
        return reply;
    }
    // Recorded before any fault applies, so dropped and faulted requests are counted too. In the
    // test, seven requests of which six were faulted give a count of 7.
    mReceived.push_back({*header, Bytes(message, message + size)});
    reply.requestId = header->requestId;

    std::optional<Fault> fault;
    // A fault is consumed only by a request whose header decoded; a message dropped above leaves
    // the queue alone.
    if (!mFaults.empty()) {
        fault = std::move(mFaults.front());
        mFaults.pop_front();
    }
    if (fault && fault->kind == Fault::Kind::DropConnection) {
        reply.drop = true;
        return reply;
    }
    // Error and raw replies replace the answer entirely, so answer() never runs and its side
    // effects (enables, locks) never happen.
    if (fault && fault->kind == Fault::Kind::ErrorReply) {
        reply.bytes = errorMessage(header->requestId, fault->errorCode);
        return reply;
    }
    if (fault && fault->kind == Fault::Kind::RawReply) {
        reply.bytes = fault->raw;
        return reply;
    }

    // Relies on a decoded header meaning at least kHeaderSize bytes arrived, so the payload size
    // cannot underflow.
    reply.bytes = answer(*header, message + kHeaderSize, size - kHeaderSize, reply);
    if (!fault) return reply;
    switch (fault->kind) {
        case Fault::Kind::WrongMajor:
            // Sets the reply's major field to 1 (the test reads it at byte 3).
            putBe(reply.bytes, 0, 1, 4);
            // A reply the client cannot read hands it nothing.
            reply.handle = Reply::HandleKind::None;
            break;
        case Fault::Kind::ShortReply:
            // A cut never lengthens the reply.
            reply.bytes.resize(std::min(fault->size, reply.bytes.size()));
            break;
        case Fault::Kind::OversizedReply:
            // A pad never shortens the reply.
            if (fault->size > reply.bytes.size()) reply.bytes.resize(fault->size, 0);
            break;
        case Fault::Kind::SlowReply:
            reply.delay = fault->delay;
            break;
        default:
            break;
    }
    // A cut or padded reply no longer has its handle where it should be.
    if (reply.handleOffset + 8 > reply.bytes.size()) reply.handle = Reply::HandleKind::None;
    return reply;
}

Bytes ServiceModel::answer(const Header& header, const std::uint8_t* payload, std::size_t size, Reply& reply) {
    const std::uint16_t id = header.requestId;
    // Any nonzero major is refused before the id is looked at, so even a known id such as 0x1000
    // gets error 1.
    if (header.major != 0) return errorMessage(id, kClientProtocolIncompatible);

    switch (id) {
        case kListGlasses:
            return message(id, encodeConnectedDevices(mGlasses, mListCount));

        case kSetting: {
            const auto request = decodeSetting(payload, size);
            if (!request) return errorMessage(id, kMalformedRequest);
            // A stored record is returned as set. Otherwise the requested path is echoed with the
            // unknown type and every other field left at its default.
            if (auto it = mSettings.find(request->path); it != mSettings.end()) {
                return message(id, encodeSetting(it->second));
            }
            SettingRecord unknown;
            unknown.path = request->path;
            unknown.type = kSettingUnknown;
            return message(id, encodeSetting(unknown));
        }

        case kListWands: {
            const auto glassesId = decodeSerial(payload, size);
            if (!glassesId) return errorMessage(id, kMalformedRequest);
            auto it = mWands.find(*glassesId);
            // Glasses without a setWands entry get device-not-found, even when they are in the
            // glasses list.
            if (it == mWands.end()) return errorMessage(id, kDeviceNotFound);
            return message(id, encodeWandDescriptions(*glassesId, it->second));
        }

        case kSubscribeSensorData:
        case kSubscribeWands: {
            const auto request = decodeSubscribe(payload, size);
            if (!request) return errorMessage(id, kMalformedRequest);
            // Sensor-data and wand subscriptions answer alike. The handle field is sent as 0, and
            // the handle's position and destination process travel in the Reply.
            reply.handle = Reply::HandleKind::Subscribe;
            reply.handleOffset = kHeaderSize + kSubscribeReplyHandleOffset;
            reply.processId = request->processId;
            reply.glassesId = request->glassesId;
            return message(id, encodeSubscribeReply(mSubscribeStatus, 0));
        }

        case kSensorDataEnables: {
            const auto enables = decodeStreamEnables(payload, size);
            if (!enables) return errorMessage(id, kMalformedRequest);
            // Kept only once the table decodes, so a malformed enables request is not listed.
            mEnables.push_back(*enables);
            return message(id, encodeStatus(mEnablesStatus));
        }

        case kLock: {
            const auto request = decodeLock(payload, size);
            if (!request) return errorMessage(id, kMalformedRequest);
            const bool known = std::any_of(mGlasses.begin(), mGlasses.end(),
                                           [&](const Device& d) { return d.id == request->glassesId; });
            // Unknown glasses get an error and no handle, and nothing is held.
            if (!known) return errorMessage(id, kDeviceNotFound);
            reply.handle = Reply::HandleKind::Lock;
            reply.handleOffset = kHeaderSize + kLockResultHandleOffset;
            reply.processId = request->processId;
            reply.glassesId = request->glassesId;
            // An override replaces the requested id in both the reply and the held set. It is held
            // cut to kIdField - 1 characters: a 40-character id becomes 31 in the test.
            const std::string lockedId = mLockedId.value_or(request->glassesId);
            if (mLockStatus == kLockGranted || mLockStatus == kReserveSucceeded) {
                mLocked.insert(lockedId.substr(0, kIdField - 1));
            }
            return message(id, encodeLockResult(mLockStatus, lockedId, 0));
        }

        case kRelease: {
            const auto request = decodeLock(payload, size);
            if (!request) return errorMessage(id, kMalformedRequest);
            // A scripted nonzero status is sent verbatim and leaves the held set untouched.
            if (mReleaseStatus != 0) return message(id, encodeStatus(mReleaseStatus));
            // The erase matches the requested id exactly, so glasses held under an overridden or
            // cut name are not released by their requested id.
            const bool wasLocked = mLocked.erase(request->glassesId) != 0;
            return message(id, encodeStatus(wasLocked ? 0 : kInterfaceNotLocked));
        }

        default:
            return errorMessage(id, kRequestIdUnknown);
    }
}

}  // namespace standins::host_service
