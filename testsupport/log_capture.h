// Installs a log handler that records every line for the lifetime of the object,
// and restores the previous handler afterwards.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logg/log.h"

namespace testsupport {

// The text is copied up to its first null character, while size keeps the length the caller
// passed, so the two need not agree.
struct LogLine {
    int level;
    std::string text;
    std::size_t size;
};

class LogCapture {
public:
    // The previous handler is kept so the destructor can put it back.
    LogCapture() : mHandler(std::make_shared<Handler>()) { mPrevious = logg::setLogHandler(mHandler); }
    ~LogCapture() { logg::setLogHandler(mPrevious); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Returns a copy taken under the handler's mutex, so callers can read it while other threads
    // keep logging.
    std::vector<LogLine> lines() const {
        std::lock_guard lock(mHandler->mutex);
        return mHandler->lines;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& l : lines()) out.push_back(l.text);
        return out;
    }
    // Whether any line contains the given text.
    bool contains(const std::string& needle) const {
        // Searches a snapshot from lines(), so lines logged during the search are not seen.
        for (const auto& l : lines()) {
            if (l.text.find(needle) != std::string::npos) return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard lock(mHandler->mutex);
        mHandler->lines.clear();
    }

private:
    struct Handler : logg::LogHandler {
        void log(int level, const char* text, std::size_t size) override {
            std::lock_guard lock(mutex);
            lines.push_back({level, std::string(text), size});
        }
        // Mutable so that the const lines() can lock it through the shared pointer.
        mutable std::mutex mutex;
        std::vector<LogLine> lines;
    };
    std::shared_ptr<Handler> mHandler;
    std::shared_ptr<logg::LogHandler> mPrevious;
};

}  // namespace testsupport
