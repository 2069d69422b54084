// lumscope: a console program that shows the tracking-camera picture of a pair
// of glasses. It starts a client of the glasses library, opens one window, and
// in one UI loop looks for glasses once a second until it has connected a pair,
// feeds their sensor-data stream into the live reader and shows the newest
// camera frame through the camera visualizer, with a camera menu, a "Frame
// Control" window for the image gain, P to pause the picture and Escape to close.
// Once a second it also checks that the pair is still connected: lost glasses
// are given back and looked for again. A picture that stops coming (the glasses
// lost, or the service ended their sensor-data stream, which the headset then
// subscribes again by itself) is taken off the window, with a line that says
// so, until a new frame arrives.
//
// Two threads meet here: the UI thread, which owns the window and its GL
// context, and the binding's sensor-data thread, which feeds the live reader and
// wakes the UI loop through onNewFrame. The pause flag is the only state they
// share, and glfwPostEmptyEvent the only window call made off the UI thread; the
// sensor-data thread is stopped before the window goes. The glasses and the
// client are given back before the process begins to exit, on every way out,
// so that the release reaches the service while the library still runs.
//
// The pointer reaches Dear ImGui as the window reported it, one report a frame
// (a button change, or a move while a button is held) at the position where
// and the time when it was made (PointerEvents): a click is judged where it was
// made even when the pointer has moved on before the frame, two clicks that
// waited out a busy moment are as far apart as they were made, and a drag ends
// where the button was let go.
//
// Takes no arguments; Dear ImGui keeps its window layout in imgui.ini in the
// working directory.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "utils/gl/gl.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "core/result.h"
#include "hmd/client/sdr_reader/live_sdr_reader.h"
#include "hmd/tools/lumscope/embedded_font.h"
#include "hmd/tools/lumscope/pointer_events.h"
#include "hmd/viz/camera_viz.h"
#include "host/proto/proto.h"
#include "logg/log.h"
#include "sdk/native/VantrelNative.h"
#include "sdk/native/error_category.h"
#include "sdk/native/internal.h"
#include "sdk/native/sdr_streams.h"

namespace {

constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 768;
constexpr const char* kWindowTitle = "Obelin";
constexpr const char* kApplicationId = "com.vantrel.lumscope";
constexpr const char* kApplicationVersion = "0.1.0";
// The name under which the viewer reserves glasses.
constexpr const char* kDisplayName = "Obelin";
constexpr auto kPollInterval = std::chrono::seconds(1);
constexpr float kFontPixels = 20.0f;
constexpr float kMinGain = 1.0f;
constexpr float kMaxGain = 32.0f;
constexpr float kFrameControlWidth = 360.0f;
constexpr float kFrameControlHeight = 80.0f;

void onNewFrame();

// Process-wide state, in the order it is built before main (and destroyed in
// the reverse order at exit).
std::optional<hmd::viz::CameraVisualizer> gVisualizer;
hmd::client::sdr_reader::LiveSdrReader gReader(onNewFrame);
std::string gGlassesName;
std::unique_ptr<vantrel::ClientInternal> gClient;
std::shared_ptr<vantrel::ClientInternal::HeadsetInternal> gHeadset;
// A reservation not yet connected; after a connect the headset owns it.
vantrel::GlassesHandle gGlassesHandle;

bool gHtCameraChosen = true;
float gGain = 1.0f;
std::atomic<bool> gPaused{false};
bool gFrameControlOpen = false;
// Frames the live reader has completed so far.
std::atomic<std::uint64_t> gFramesArrived{0};
// While the picture is lost: the frames that had arrived when it was. It is
// shown again once a newer one arrives from a stream that runs.
std::optional<std::uint64_t> gPictureLostAt;
// UI thread: the pointer's reports waiting for their frames, and the time the
// last frame stood for.
lumscope::PointerEvents gPointer;
std::optional<lumscope::PointerEvents::Clock::time_point> gLastFrameTime;

// Sensor-data thread.
void onNewFrame() {
    gFramesArrived.fetch_add(1);
    if (!gPaused.load()) glfwPostEmptyEvent();
}

void keyCallback(GLFWwindow* window, int key, int /*scancode*/, int action, int /*mods*/) {
    if (action != GLFW_PRESS && action != GLFW_REPEAT) return;
    if (key == GLFW_KEY_P) {
        bool paused = gPaused.load();
        while (!gPaused.compare_exchange_weak(paused, !paused)) {
        }
        if (!paused) glfwPostEmptyEvent();
    } else if (key == GLFW_KEY_ESCAPE) {
        glfwSetWindowShouldClose(window, GLFW_TRUE);
    }
}

// When the window message being handled was made, on the steady clock: the
// window library reports the pointer while it dispatches the message, whose
// time says when the input happened, however long it then waited for a UI
// thread that was busy.
lumscope::PointerEvents::Clock::time_point messageTime() {
    const auto now = lumscope::PointerEvents::Clock::now();
    // Milliseconds of the system's tick count, which wraps: the difference
    // stays right across a wrap. A message time that is not from the past, or
    // from too far back to be this message's, counts as now.
    const DWORD age = GetTickCount() - static_cast<DWORD>(GetMessageTime());
    constexpr DWORD kOldest = 60'000;
    if (age > kOldest) return now;
    return now - std::chrono::milliseconds(age);
}

// Dear ImGui's back end calls the button callback ahead of its own handling of
// the same report; it has no position callback of its own.
void mouseButtonCallback(GLFWwindow* window, int button, int action, int /*mods*/) {
    double x = 0, y = 0;
    glfwGetCursorPos(window, &x, &y);
    gPointer.changed(button, action == GLFW_PRESS, {x, y}, messageTime());
}

void cursorPosCallback(GLFWwindow* /*window*/, double x, double y) { gPointer.moved({x, y}, messageTime()); }

// What the back end read of the pointer as the frame began gives way to the
// next report the window made, at the position where and the time when it was
// made. Dear ImGui's clock follows the frames' times, so that it measures how
// far apart two clicks were made, not how far apart their frames ran.
void applyPointer(ImGuiIO& io) {
    const lumscope::PointerEvents::Frame frame = gPointer.nextFrame(lumscope::PointerEvents::Clock::now());
    for (std::size_t button = 0; button < frame.down.size(); ++button) io.MouseDown[button] = frame.down[button];
    if (frame.position) {
        io.MousePos = ImVec2(static_cast<float>(frame.position->x), static_cast<float>(frame.position->y));
    }
    if (gLastFrameTime) io.DeltaTime = std::chrono::duration<float>(frame.time - *gLastFrameTime).count();
    gLastFrameTime = frame.time;
}

core::Result<void> createClient() {
    auto client = vantrel::ClientInternal::create(kApplicationId, kApplicationVersion, Q7_GRAPHICS_API_NONE);
    if (!client) return logg::logError(LOGG_HERE, client.error(), "Failed to create client");
    gClient = std::move(client).value();
    return {};
}

// Gives back, in the order of their exit-time destruction, the reservation, the
// headset (its threads stop and its glasses are released) and the client (the
// flat API shuts down).
void releaseGlasses() {
    gGlassesHandle = vantrel::GlassesHandle();
    gHeadset.reset();
    gClient.reset();
}

// Ends the process from inside runViewer, with the glasses given back first.
[[noreturn]] void exitViewer(int code) {
    releaseGlasses();
    std::exit(code);
}

// Sends the sensor-data stream the configuration that the camera choice asks
// for; nothing while no glasses are connected.
core::Result<void> setStreamEnables() {
    if (!gHeadset) return {};
    host::proto::SdrStreamEnables enables;
    enables.timestamp = 0;
    enables.htImages = gHtCameraChosen ? 1 : 0;
    enables.blobs = 0;
    enables.byte3 = 1;
    enables.cameraMode = 0;
    enables.scaleShift = 0;
    enables.byte6 = 0;
    enables.poses = gHtCameraChosen ? 1 : 0;
    enables.byte8 = 1;
    enables.byte9 = 0;
    enables.ttImages = gHtCameraChosen ? 0 : 1;
    enables.byte11 = 0;
    // The headset keeps the choice for a stream it subscribes again by itself.
    if (auto sent = gHeadset->setStreamEnables(enables); !sent) {
        return logg::logError(LOGG_HERE, sent.error(), "error setting stream enables");
    }
    return {};
}

// Once a second while a pair is held: glasses that are no longer connected are
// given back, and the next poll looks for glasses again.
void checkHeadset() {
    if (!gHeadset) return;
    if (auto connected = gHeadset->checkConnection(); !connected) {
        logg::logError(LOGG_HERE, connected.error(), "Lost the headset; looking for glasses again");
        if (!gPictureLostAt) gPictureLostAt = gFramesArrived.load();
        (void)gHeadset->stopSdrThread();
        gHeadset.reset();
        gGlassesName.clear();
    }
}

// Whether the picture on screen is live; when it is not, why not, for the line
// that says so. A picture lost stays lost until a frame newer than the loss
// arrives from a running stream.
const char* pictureMissing() {
    if (gHeadset && gHeadset->sdrStreamEnded() && !gPictureLostAt) gPictureLostAt = gFramesArrived.load();
    if (!gPictureLostAt) return nullptr;
    if (!gHeadset) return "No picture: the glasses were lost. Looking for glasses...";
    if (gHeadset->sdrStreamEnded() || gFramesArrived.load() == *gPictureLostAt) {
        return "No picture: waiting for the glasses' sensor data...";
    }
    gPictureLostAt.reset();
    return nullptr;
}

// One look for glasses: list, reserve the first, connect it, and attach the
// live reader to its sensor-data stream. A failed step is retried at the next
// poll from where it stopped (a reservation is kept).
core::Result<void> pollForDevice() {
    if (gHeadset) return {};
    if (gGlassesHandle.get() == 0) {
        std::optional<std::string> id;
        auto headsets = gClient->listHeadsets();
        if (!headsets) {
            logg::info("Failed to enumerate headsets");
        } else if (headsets->empty()) {
            logg::info("Waiting for headsets...");
        } else {
            id = headsets->front();
        }
        if (id) {
            auto reserved = gClient->reserveHeadset(*id, kDisplayName);
            if (!reserved) return logg::logErrorFmt(LOGG_HERE, reserved.error(), "Failed to reserve headset {}", *id);
            logg::info("Reserved headset : {}", *id);
            gGlassesHandle = std::move(reserved).value();
        }
        if (gGlassesHandle.get() == 0) return {};
    }

    auto connected = gClient->connectHeadset(gGlassesHandle, nullptr);
    if (!connected) return logg::logError(LOGG_HERE, connected.error(), "Failed to connect to reserved headset");
    logg::info("Connected to reserved headset");
    gHeadset = std::move(connected).value();

    if (auto name = gHeadset->getFriendlyName(); name) {
        gGlassesName = std::move(name).value();
    } else {
        logg::logError(LOGG_HERE, name.error(), "Failed to get HMD name");
    }
    // The reader lives for the whole process: the headset is handed it without
    // owning it.
    std::shared_ptr<hmd::sensors::recording::SensorDataProcessor> reader(std::shared_ptr<void>(), &gReader);
    if (auto attached = gHeadset->setSdrProcessor(std::move(reader)); !attached) {
        logg::logError(LOGG_HERE, attached.error(), "Failed to set SDR processor");
    }
    if (auto sent = setStreamEnables(); !sent) logg::logError(LOGG_HERE, sent.error(), "Error setting stream config");
    return {};
}

void drawMenus() {
    if (ImGui::BeginMainMenuBar()) {
        if (ImGui::BeginMenu("Camera")) {
            std::optional<bool> chosen;
            if (ImGui::MenuItem("HT Camera", nullptr, gHtCameraChosen)) chosen = true;
            if (ImGui::MenuItem("TT Camera", nullptr, !gHtCameraChosen)) chosen = false;
            if (chosen) {
                gHtCameraChosen = *chosen;
                if (auto sent = setStreamEnables(); !sent) {
                    logg::logResultError(LOGG_HERE, sent, "error setting stream config");
                }
            }
            ImGui::EndMenu();
        }
        if (ImGui::BeginMenu("Windows")) {
            if (ImGui::MenuItem("Frame Control")) gFrameControlOpen = true;
            ImGui::EndMenu();
        }
        ImGui::EndMainMenuBar();
    }
    if (gFrameControlOpen) {
        // Wide enough for the slider the first time; later runs keep what the
        // user made of it.
        ImGui::SetNextWindowSize(ImVec2(kFrameControlWidth, kFrameControlHeight), ImGuiCond_FirstUseEver);
        if (ImGui::Begin("Frame Control", &gFrameControlOpen)) {
            if (ImGui::SliderFloat("Gain", &gGain, kMinGain, kMaxGain, "%.2f") && gVisualizer) {
                gVisualizer->setGain(gGain);
            }
        }
        ImGui::End();
    }
}

// GLFW loads XInput for game controllers in glfwInit and unloads it in
// glfwTerminate, while XInput's own device thread may still run in it: under
// Wine that thread then jumps into the unmapped library and the viewer crashes
// on its way out (now and then, on a busy machine). Pinned, the library stays
// until the process ends, and its thread with it.
void keepXInputLoaded() {
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll"}) {
        HMODULE module = nullptr;
        (void)GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &module);
    }
}

void runViewer() {
    if (glfwInit() != GLFW_TRUE) {
        logg::logInternalError(LOGG_HERE, "failed to initialize GLFW");
        exitViewer(1);
    }
    keepXInputLoaded();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 4);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 5);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_SAMPLES, 8);
    GLFWwindow* window = glfwCreateWindow(kWindowWidth, kWindowHeight, kWindowTitle, nullptr, nullptr);
    if (window == nullptr) {
        logg::logInternalError(LOGG_HERE, "failed to create window");
        exitViewer(1);
    }
    glfwMakeContextCurrent(window);
    // Set before Dear ImGui's back end, which keeps the key and button callbacks
    // and calls them ahead of its own.
    glfwSetKeyCallback(window, keyCallback);
    glfwSetMouseButtonCallback(window, mouseButtonCallback);
    glfwSetCursorPosCallback(window, cursorPosCallback);
    if (gladLoadGLES2(reinterpret_cast<GLADloadfunc>(glfwGetProcAddress)) == 0) {
        logg::logInternalError(LOGG_HERE, "failed to load OpenGL");
        exitViewer(1);
    }

    // The version check is against the Dear ImGui that is built here.
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init(nullptr);
    // The atlas reads the font from these bytes, which live until the end.
    std::vector<std::uint8_t> font = lumscope::loadEmbeddedFont();
    ImFontConfig fontConfig;
    fontConfig.FontDataOwnedByAtlas = false;
    ImGuiIO& io = ImGui::GetIO();
    if (io.Fonts->AddFontFromMemoryTTF(font.data(), static_cast<int>(font.size()), kFontPixels, &fontConfig) ==
            nullptr ||
        !io.Fonts->Build()) {
        logg::logInternalError(LOGG_HERE, "failed to load Roboto font");
        exitViewer(1);
    }

    auto visualizer = hmd::viz::CameraVisualizer::create();
    if (!visualizer) {
        logg::logResultError(LOGG_HERE, visualizer, "failed to create camera visualizer");
        exitViewer(1);
    }
    gVisualizer.emplace(std::move(visualizer).value());

    std::optional<std::chrono::steady_clock::time_point> lastPoll;
    while (!glfwWindowShouldClose(window)) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        applyPointer(io);
        ImGui::NewFrame();
        drawMenus();
        const char* const missing = pictureMissing();
        if (missing) {
            // Behind the menus, in the middle of the window.
            const ImVec2 size = ImGui::CalcTextSize(missing);
            const ImVec2 display = io.DisplaySize;
            ImGui::GetBackgroundDrawList()->AddText(
                ImVec2((display.x - size.x) / 2, (display.y - size.y) / 2), IM_COL32(230, 230, 230, 255), missing);
        }
        ImGui::Render();

        glfwMakeContextCurrent(window);
        int windowWidth = 0, windowHeight = 0, framebufferWidth = 0, framebufferHeight = 0;
        glfwGetWindowSize(window, &windowWidth, &windowHeight);
        glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
        // A minimised window has no size: nothing is drawn then.
        const bool minimised = windowWidth <= 0 || windowHeight <= 0 || framebufferWidth <= 0 || framebufferHeight <= 0;

        const auto now = std::chrono::steady_clock::now();
        if (!lastPoll || now - *lastPoll > kPollInterval) {
            checkHeadset();
            if (!gHeadset) {
                if (auto polled = pollForDevice(); !polled) {
                    logg::logError(LOGG_HERE, polled.error(), "error polling for device");
                }
            }
            lastPoll = now;
        }
        if (gHeadset && !gPaused.load() && !missing) {
            if (auto updated = gVisualizer->update(gReader, {}); !updated) {
                logg::logError(LOGG_HERE, updated.error(), "error updating camera visualizer");
                break;
            }
        }

        if (!minimised) {
            const float pixelRatio = static_cast<float>(framebufferWidth) / static_cast<float>(windowWidth);
            glViewport(0, 0, framebufferWidth, framebufferHeight);
            glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            if (!missing) {
                if (auto drawn = gVisualizer->draw(windowWidth, windowHeight, pixelRatio); !drawn) {
                    logg::logResultError(LOGG_HERE, drawn, "error drawing camera visualization");
                    break;
                }
            }
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwMakeContextCurrent(window);
            glfwSwapBuffers(window);
        }
        // A pointer report that waits gets its frame at once, and a frame that
        // took reports is followed by one more, since Dear ImGui shows some of
        // what they did a frame later (a menu opens unseen while it is
        // measured, a chosen item closes its menu). Otherwise the loop sleeps
        // until something happens, or a second has passed.
        if (gPointer.wantsFrame()) {
            glfwPollEvents();
        } else {
            glfwWaitEventsTimeout(1.0);
        }
    }

    // No wake-up may reach the window once it has gone.
    if (gHeadset) (void)gHeadset->stopSdrThread();
    gVisualizer.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace

int main() {
    if (auto created = createClient(); !created) {
        logg::logError(LOGG_HERE, created.error(), "error initializing client");
        return 1;
    }
    logg::info("Client connected");
    runViewer();
    releaseGlasses();
    return 0;
}
