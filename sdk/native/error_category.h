// The client API's error category, "Vantrel Error": one code per Q7_Result value
// 1 to 25, and the rule by which the API turns an error code into a Q7_Result.
//
// The category is a class template so that the class binding, which is header
// only, can name the one instance without a library of its own; the only
// instance used is ErrorCategory<void>.
#pragma once

#include <system_error>

#include "core/errors.h"

namespace vantrel::details {

inline constexpr int kVantrelErrorTextCount = 25;
extern const core::TableErrorCategory::Entry kVantrelErrorTexts[kVantrelErrorTextCount];

template <typename Tag>
class ErrorCategory final : public core::TableErrorCategory {
public:
    constexpr ErrorCategory() noexcept
        : core::TableErrorCategory("Vantrel Error", kVantrelErrorTexts, kVantrelErrorTextCount,
                                   "Unrecognized Vantrel Error") {}

    static const ErrorCategory& instance() noexcept { return sInstance; }

private:
    static const ErrorCategory sInstance;
};

template <typename Tag>
constinit const ErrorCategory<Tag> ErrorCategory<Tag>::sInstance{};

inline const std::error_category& errorCategory() noexcept { return ErrorCategory<void>::instance(); }

// A Q7_Result value as an error code of the client API's category.
inline std::error_code makeErrorCode(int result) noexcept { return {result, errorCategory()}; }

// The code's value when it is one of the API's own codes 1 to 24; anything else
// (another category, 25 and above) becomes the internal error 23.
int toResult(const std::error_code& code) noexcept;

// Whether the code means "no connection", asked of both the code's category and
// the generic category.
bool isNotConnected(const std::error_code& code) noexcept;

// The result of a failed request about one pair of glasses (their wands, their
// stream's contents): 1 (service unavailable) when there is no connection, 5
// (device lost) when the service does not know the glasses, else 2.
int glassesRequestFailure(const std::error_code& code) noexcept;

}  // namespace vantrel::details
