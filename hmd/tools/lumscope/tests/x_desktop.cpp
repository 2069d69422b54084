#include "hmd/tools/lumscope/tests/x_desktop.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "testsupport/wait_for.h"

namespace lumscope::tests {
namespace {

// Wine's own conversions between Windows and Linux file names (kernel32).
using ToUnix = char*(CDECL*)(const wchar_t*);
using ToDos = wchar_t*(CDECL*)(const char*);

template <typename F>
F wineFunction(const char* name) {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return kernel ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(kernel, name))) : nullptr;
}

std::optional<std::string> unixName(const std::wstring& windowsName) {
    static const ToUnix convert = wineFunction<ToUnix>("wine_get_unix_file_name");
    if (!convert) return std::nullopt;
    char* name = convert(windowsName.c_str());
    if (!name) return std::nullopt;
    std::string out(name);
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

std::optional<std::wstring> windowsName(const std::string& unixName) {
    static const ToDos convert = wineFunction<ToDos>("wine_get_dos_file_name");
    if (!convert) return std::nullopt;
    wchar_t* name = convert(unixName.c_str());
    if (!name) return std::nullopt;
    std::wstring out(name);
    HeapFree(GetProcessHeap(), 0, name);
    return out;
}

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A pause as xdotool and sleep take it.
std::string seconds(std::chrono::milliseconds ms) { return std::to_string(ms.count() / 1000.0); }

std::optional<std::vector<std::uint8_t>> readFile(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    if (!file) return std::nullopt;
    return std::vector<std::uint8_t>{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The position of a channel's lowest bit in a pixel, from its mask.
int shiftOf(std::uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// Wine starts a Linux program without a Windows process or thread, and then
// leaves the process information as its own uninitialised copy had it: stack
// garbage, which now and then is the value of a live handle of this process (a
// pipe of the stand-in service, an event of the runtime). Only handles that
// name the process and the thread it reports are closed.
void closeStartedProcess(const PROCESS_INFORMATION& info) {
    if (info.dwProcessId == 0 || GetProcessId(info.hProcess) != info.dwProcessId) return;
    if (info.dwThreadId != 0 && GetThreadId(info.hThread) == info.dwThreadId) CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
}

}  // namespace

bool Picture::isNear(int x, int y, Rgb expected, int tolerance) const {
    const Rgb c = at(x, y);
    for (int i = 0; i < 3; ++i) {
        if (std::abs(c[i] - expected[i]) > tolerance) return false;
    }
    return true;
}

int Picture::count(int x0, int y0, int x1, int y1, Rgb colour, int tolerance) const {
    int n = 0;
    for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x1, width); ++x) n += isNear(x, y, colour, tolerance) ? 1 : 0;
    }
    return n;
}

core::Result<Picture> decodeXwd(const std::vector<std::uint8_t>& bytes) {
    // The header: 25 big-endian 32-bit fields, then the window's name.
    constexpr std::size_t kFields = 25;
    if (bytes.size() < kFields * 4) return std::errc::invalid_argument;
    std::uint32_t h[kFields];
    for (std::size_t i = 0; i < kFields; ++i) h[i] = bigEndian32(&bytes[i * 4]);
    const std::uint32_t headerSize = h[0], format = h[2], width = h[4], height = h[5], byteOrder = h[7],
                        bitsPerPixel = h[11], bytesPerLine = h[12], redMask = h[14], greenMask = h[15],
                        blueMask = h[16], colours = h[19];
    constexpr std::uint32_t kZPixmap = 2;
    constexpr std::size_t kColourSize = 12;
    if (format != kZPixmap || (bitsPerPixel != 24 && bitsPerPixel != 32) || width == 0 || height == 0 ||
        width > 16384 || height > 16384) {
        return std::errc::not_supported;
    }
    const std::size_t start = std::size_t{headerSize} + std::size_t{colours} * kColourSize;
    const std::size_t bytesPerPixel = bitsPerPixel / 8;
    if (bytesPerLine < width * bytesPerPixel || start > bytes.size() ||
        (bytes.size() - start) / bytesPerLine < height) {
        return std::errc::invalid_argument;
    }
    Picture picture;
    picture.width = static_cast<int>(width);
    picture.height = static_cast<int>(height);
    picture.rgb.resize(std::size_t{width} * height * 3);
    const int redShift = shiftOf(redMask), greenShift = shiftOf(greenMask), blueShift = shiftOf(blueMask);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = &bytes[start + std::size_t{y} * bytesPerLine];
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = row + x * bytesPerPixel;
            std::uint32_t pixel = 0;
            for (std::size_t b = 0; b < bytesPerPixel; ++b) {
                const std::size_t index = byteOrder == 0 ? bytesPerPixel - 1 - b : b;  // 0: least significant first
                pixel = (pixel << 8) | p[index];
            }
            std::uint8_t* out = &picture.rgb[(std::size_t{y} * width + x) * 3];
            out[0] = static_cast<std::uint8_t>((pixel & redMask) >> redShift);
            out[1] = static_cast<std::uint8_t>((pixel & greenMask) >> greenShift);
            out[2] = static_cast<std::uint8_t>((pixel & blueMask) >> blueShift);
        }
    }
    return picture;
}

core::Result<UnixShell> UnixShell::create() {
    wchar_t temp[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH, temp)) return std::error_code(static_cast<int>(GetLastError()), std::system_category());
    UnixShell shell;
    shell.mWindowsFolder = std::wstring(temp) + L"x-desktop-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                           std::to_wstring(GetTickCount64()) + L"\\";
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(shell.mWindowsFolder), made);
    if (made) return made;
    const auto folder = unixName(shell.mWindowsFolder);
    const auto sh = windowsName("/bin/sh");
    if (!folder || !sh) return std::errc::not_supported;  // not running under Wine
    shell.mUnixFolder = *folder;
    if (shell.mUnixFolder.empty() || shell.mUnixFolder.back() != '/') shell.mUnixFolder += '/';
    shell.mShell = *sh;
    return shell;
}

UnixShell::UnixShell(UnixShell&& other) noexcept
    : mWindowsFolder(std::move(other.mWindowsFolder)),
      mUnixFolder(std::move(other.mUnixFolder)),
      mShell(std::move(other.mShell)),
      mRuns(other.mRuns) {
    other.mWindowsFolder.clear();
}

UnixShell::~UnixShell() {
    if (mWindowsFolder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(mWindowsFolder), ignored);
}

std::optional<std::string> UnixShell::run(const std::string& script, std::chrono::milliseconds timeout) {
    if (script.find('"') != std::string::npos) return std::nullopt;
    const std::string name = "run" + std::to_string(++mRuns);
    // The status file appears whole, by a rename, once the script has ended.
    const std::string wrapper = "cd '" + mUnixFolder + "' && { " + script + "\n} > " + name + ".out 2> " + name +
                                ".err; echo $? > " + name + ".tmp && mv " + name + ".tmp " + name + ".status";
    std::wstring commandLine = L"sh -c \"" + widen(wrapper) + L"\"";
    // The script's output goes to its files; its standard handles are the null
    // device, so that nothing Wine starts for it holds this test's own output
    // open (ctest waits for that output to close before it ends the test).
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) return std::nullopt;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    PROCESS_INFORMATION info{};
    const bool started = CreateProcessW(mShell.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &info);
    CloseHandle(nul);
    if (!started) return std::nullopt;
    closeStartedProcess(info);

    const std::wstring status = mWindowsFolder + widen(name) + L".status";
    if (!testsupport::waitFor([&] { return GetFileAttributesW(status.c_str()) != INVALID_FILE_ATTRIBUTES; }, timeout,
                              std::chrono::milliseconds(5))) {
        return std::nullopt;
    }
    const auto code = readFile(status);
    if (!code || std::atoi(std::string(code->begin(), code->end()).c_str()) != 0) {
        if (const auto err = readFile(mWindowsFolder + widen(name) + L".err"); err && !err->empty()) {
            std::fprintf(stderr, "%s: %.*s\n", script.c_str(), static_cast<int>(err->size()),
                         reinterpret_cast<const char*>(err->data()));
        }
        return std::nullopt;
    }
    const auto out = readFile(mWindowsFolder + widen(name) + L".out");
    if (!out) return std::nullopt;
    return std::string(out->begin(), out->end());
}

std::optional<XWindow> XWindow::find(UnixShell& shell, const std::string& title, std::chrono::milliseconds timeout) {
    // A search walks every window of the display, and fails when another
    // program's window goes in the middle of it: it is tried again.
    std::optional<std::string> found;
    testsupport::waitFor(
        [&] {
            found = shell.run("xdotool search --onlyvisible --name '^" + title + "$'", std::chrono::seconds(10));
            return found && !found->empty();
        },
        timeout, std::chrono::milliseconds(200));
    if (!found || found->empty()) return std::nullopt;
    return XWindow(shell, found->substr(0, found->find('\n')));
}

// Without --sync, which waits for ever when the pointer is already there: the
// X server takes one client's requests in order, so what follows the move
// happens after it all the same.
std::string XWindow::moveTo(int x, int y) const {
    return " mousemove --window " + mId + " " + std::to_string(x) + " " + std::to_string(y);
}

std::string XWindow::stopProgram() const {
    return "pid=$(xdotool getwindowpid " + mId + ") && trap 'kill -CONT $pid' EXIT && kill -STOP $pid";
}

// Each gesture is one xdotool run (or one script), so that the pauses are what
// they say and not the time it takes Wine to start a program.
bool XWindow::click(int x, int y, std::chrono::milliseconds held, std::optional<std::array<int, 2>> then) {
    // The program sees the pointer arrive, then the press, then the release,
    // then the pointer move on.
    std::string script = "xdotool" + moveTo(x, y) + " sleep " + seconds(kHandRest) + " mousedown 1";
    if (held.count() > 0) script += " sleep " + seconds(held);
    script += " mouseup 1";
    if (then) script += moveTo((*then)[0], (*then)[1]);
    return mShell->run(script, std::chrono::seconds(10)).has_value();
}

std::optional<Picture> XWindow::tap(int x, int y, bool busy, std::chrono::milliseconds pictureAfter) {
    constexpr std::chrono::milliseconds kBusyFor{100};
    std::string script = "xdotool" + moveTo(x, y) + " sleep " + seconds(kHandRest);
    if (busy) {
        script += " && " + stopProgram() + " && xdotool mousedown 1 mouseup 1 sleep " + seconds(kBusyFor) +
                  " && kill -CONT $pid";
    } else {
        script += " mousedown 1 mouseup 1";
    }
    return this->pictureAfter(script + " && sleep " + seconds(pictureAfter));
}

bool XWindow::clicksWhileStopped(int x, int y, int clicks, std::chrono::milliseconds apart,
                                 std::chrono::milliseconds stopped) {
    // The program goes on, in the background, `stopped` after it stopped, while
    // the clicks are made.
    std::string script = "xdotool" + moveTo(x, y) + " sleep " + seconds(kHandRest) + " && " + stopProgram() +
                         " && { sleep " + seconds(stopped) + " && kill -CONT $pid & } && xdotool";
    for (int i = 0; i < clicks; ++i) script += (i > 0 ? " sleep " + seconds(apart) : "") + " mousedown 1 mouseup 1";
    script += " && wait";
    return mShell->run(script, std::chrono::seconds(10) + stopped + apart * clicks).has_value();
}

bool XWindow::drag(int x, int y, int dx, int dy, int steps, std::chrono::milliseconds pause) {
    std::string script = "xdotool" + moveTo(x, y) + " sleep " + seconds(kHandRest) + " mousedown 1 sleep " +
                         seconds(kHandHold);
    const std::string step = " mousemove_relative -- " + std::to_string(dx) + " " + std::to_string(dy);
    for (int i = 1; i < steps; ++i) script += step + " sleep " + seconds(pause);
    script += step + " mouseup 1";
    return mShell->run(script, std::chrono::seconds(10) + pause * steps).has_value();
}

bool XWindow::key(const std::string& name) {
    return mShell->run("xdotool windowfocus " + mId + " key " + name, std::chrono::seconds(10)).has_value();
}

std::optional<Picture> XWindow::pictureAfter(const std::string& script) {
    if (!mShell->run(script + " && xwd -silent -id " + mId + " -out window.xwd", std::chrono::seconds(10))) {
        return std::nullopt;
    }
    const auto bytes = readFile(mShell->windowsFolder() + L"window.xwd");
    if (!bytes) return std::nullopt;
    auto picture = decodeXwd(*bytes);
    if (!picture) return std::nullopt;
    return std::move(picture).value();
}

std::optional<Picture> XWindow::picture() { return pictureAfter("true"); }

std::optional<Picture> XWindow::waitForPicture(const std::function<bool(const Picture&)>& condition,
                                               std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto p = picture()) {
            mLast = std::move(p);
            if (condition(*mLast)) return mLast;
        }
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace lumscope::tests
