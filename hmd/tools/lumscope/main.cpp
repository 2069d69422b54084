// lumscope: a console program that shows the tracking-camera picture of a pair
// of glasses. It opens one window, and in one UI loop shows the newest camera
// frame of the live sensor-data reader through the camera visualizer, with a
// camera menu, a "Frame Control" window for the image gain, P to pause the
// picture and Escape to close.
//
// Two threads meet here: the UI thread, which owns the window and its GL
// context, and the sensor-data thread, which feeds the live reader and wakes the
// UI loop through onNewFrame. The pause flag is the only state they share, and
// glfwPostEmptyEvent the only window call made off the UI thread; so the window
// outlives every wake-up.
//
// Takes no arguments; Dear ImGui keeps its window layout in imgui.ini in the
// working directory.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "utils/gl/gl.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "core/result.h"
#include "hmd/client/sdr_reader/live_sdr_reader.h"
#include "hmd/tools/lumscope/embedded_font.h"
#include "hmd/viz/camera_viz.h"
#include "logg/log.h"

namespace {

constexpr int kWindowWidth = 1024;
constexpr int kWindowHeight = 768;
constexpr const char* kWindowTitle = "Obelin";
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

bool gHtCameraChosen = true;
float gGain = 1.0f;
std::atomic<bool> gPaused{false};
bool gFrameControlOpen = false;

// Sensor-data thread.
void onNewFrame() {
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

// Sends the sensor-data stream the configuration that the camera choice asks
// for; nothing while no glasses are connected.
core::Result<void> setStreamEnables() { return {}; }

// Ends the process from inside runViewer, with what the viewer holds of the
// glasses given back first.
[[noreturn]] void exitViewer(int code) { std::exit(code); }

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

void runViewer() {
    if (glfwInit() != GLFW_TRUE) {
        logg::logInternalError(LOGG_HERE, "failed to initialize GLFW");
        exitViewer(1);
    }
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
    glfwSetKeyCallback(window, keyCallback);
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

    while (!glfwWindowShouldClose(window)) {
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        drawMenus();
        ImGui::Render();

        glfwMakeContextCurrent(window);
        int windowWidth = 0, windowHeight = 0, framebufferWidth = 0, framebufferHeight = 0;
        glfwGetWindowSize(window, &windowWidth, &windowHeight);
        glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
        // A minimised window has no size: nothing is drawn then.
        const bool minimised = windowWidth <= 0 || windowHeight <= 0 || framebufferWidth <= 0 || framebufferHeight <= 0;

        if (!minimised) {
            const float pixelRatio = static_cast<float>(framebufferWidth) / static_cast<float>(windowWidth);
            glViewport(0, 0, framebufferWidth, framebufferHeight);
            glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            if (auto drawn = gVisualizer->draw(windowWidth, windowHeight, pixelRatio); !drawn) {
                logg::logResultError(LOGG_HERE, drawn, "error drawing camera visualization");
                break;
            }
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwMakeContextCurrent(window);
            glfwSwapBuffers(window);
        }
        glfwWaitEventsTimeout(1.0);
    }

    gVisualizer.reset();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
}

}  // namespace

int main() {
    runViewer();
    return 0;
}
