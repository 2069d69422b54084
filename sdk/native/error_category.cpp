/*
 * Maps error codes to the API's Q7_Result values and supplies the message table that the header's
 * category reads. toResult keeps only this category's own codes in range. isNotConnected asks both
 * sides whether a code means a lost connection, and glassesRequestFailure builds on it to pick one
 * of three results.
 */
#include "sdk/native/error_category.h"

#include "sdk/native/VantrelNative.h"

namespace vantrel::details {

// Each message is paired with the Q7_Result it describes; the array's size comes from
// kVantrelErrorTextCount, so the two must change together.
constexpr core::TableErrorCategory::Entry kVantrelErrorTexts[kVantrelErrorTextCount] = {
    {1, "Service unavailable"},
    {2, "I/O failure"},
    {3, "Request ID unknown"},
    {4, "Invalid argument"},
    {5, "Device lost"},
    {6, "Target not found"},
    {7, "Invalid state"},
    {8, "Setting unknown"},
    {9, "Setting type incorrect"},
    {10, "Unexpected remote error"},
    {11, "Buffer overflow"},
    {12, "Splitter unavailable"},
    {13, "Unsupported"},
    {14, "Decode error"},
    {15, "Invalid graphics context"},
    {16, "Graphics context init failed"},
    {17, "Texture splitter init failed"},
    {18, "Frame sender init failed"},
    {19, "Timeout"},
    {20, "Temporarily unavailable"},
    {21, "Unavailable"},
    {22, "The target is already connected"},
    {23, "An internal error occurred"},
    {24, "The target is not connected"},
    {25, "String Overflow"},
};

int toResult(const std::error_code& code) noexcept {
    // Both the category and the range are checked: a generic-category code of value 5 still
    // becomes Q7_ERROR_INTERNAL.
    if (&code.category() == &errorCategory() && code.value() >= Q7_ERROR_SERVICE_UNAVAILABLE &&
        code.value() <= Q7_ERROR_NOT_CONNECTED) {
        return code.value();
    }
    return Q7_ERROR_INTERNAL;
}

bool isNotConnected(const std::error_code& code) noexcept {
    const std::error_condition notConnected = std::errc::not_connected;
    return code.category().equivalent(code.value(), notConnected) ||
           notConnected.category().equivalent(code, notConnected.value());
}

int glassesRequestFailure(const std::error_code& code) noexcept {
    // The connection check runs first, so a disconnect is reported as service unavailable before
    // DeviceNotFound is considered.
    if (isNotConnected(code)) return Q7_ERROR_SERVICE_UNAVAILABLE;
    if (code == host::service::Error::DeviceNotFound) return Q7_ERROR_DEVICE_LOST;
    return Q7_ERROR_IO_FAILURE;
}

}  // namespace vantrel::details
