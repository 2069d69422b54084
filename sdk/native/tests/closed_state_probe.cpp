// Calls every function of the flat API at process exit, after the API's state
// has been destroyed, and prints one line per call: the function's name and its
// result ("-" for q7_hmdRelease, which returns nothing), then "done".
//
// The probe object is initialised before main and the API's state on its first
// use in main; objects are destroyed in the reverse order, so the state goes
// first and the probe's destructor finds the library closed.
#include <cstdio>
#include <cstring>
#include <memory>

#include "sdk/native/VantrelNative.h"
#include "sdk/native/sdr_streams.h"

namespace {

void print(const char* name, Q7_Result result) {
    std::printf("%s %d\n", name, result);
    std::fflush(stdout);
}

struct ExitProbe {
    ~ExitProbe() {
        auto id = std::make_unique<Q7_String>();
        std::memcpy(id->buffer, "glasses", 7);
        id->length = 7;
        auto info = std::make_unique<Q7_ClientInfo>();
        auto identifier = std::make_unique<Q7_String>();
        auto param = std::make_unique<Q7_Param>();
        Q7_Hmd hmd = 77;
        Q7_HmdPose pose{};
        Q7_FrameInfo frame{};
        std::int32_t changed[2] = {};
        std::uint16_t count = 0;
        Q7_GameboardSize size{};
        char list[64];

        print("q7_startup", q7_startup(Q7_GRAPHICS_API_NONE));
        print("q7_sysListHmd", q7_sysListHmd(list, sizeof list));
        print("q7_sysReserveHmd", q7_sysReserveHmd(id.get(), info.get(), &hmd));
        print("reserved_handle", static_cast<Q7_Result>(hmd));
        print("q7_hmdConnect", q7_hmdConnect(1, nullptr));
        print("q7_hmdCheckConnection", q7_hmdCheckConnection(1));
        print("q7_hmdGetIdentifier", q7_hmdGetIdentifier(1, identifier.get()));
        print("q7_hmdGetPose", q7_hmdGetPose(1, &pose));
        print("q7_hmdSendFrame_null", q7_hmdSendFrame(1, nullptr));
        print("q7_hmdSendFrame", q7_hmdSendFrame(1, &frame));
        print("q7_hmdGetParam", q7_hmdGetParam(1, Q7_PARAM_HMD_IPD, param.get()));
        print("q7_sysGetParam", q7_sysGetParam(Q7_PARAM_SYS_DUMMY, param.get()));
        print("q7_hmdGetChangedParams", q7_hmdGetChangedParams(1, changed, 2, &count));
        print("q7_sysGetGameboardSize", q7_sysGetGameboardSize(Q7_GAMEBOARD_SQUARE, &size));
        print("gameboard_mm", static_cast<Q7_Result>(size.extentX * 1000 + 0.5f));
        Q7_WandHandle wandIds[2] = {};
        std::uint8_t wandCount = 0;
        Q7_WandStream wandStream = 0;
        Q7_WandStreamEvent wandEvent{};
        print("q7_hmdListWands", q7_hmdListWands(1, wandIds, 2, &wandCount));
        print("q7_hmdSubscribeWands", q7_hmdSubscribeWands(1, &wandStream));
        print("q7_wndReadStream", q7_wndReadStream(0, &wandEvent, 0));
        print("q7_wndUnsubscribe", q7_wndUnsubscribe(0));
        SdrStream sdrStream = 0;
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        const host::proto::SdrStreamEnables enables{};
        print("q7_hmdSubscribeSdr", q7_hmdSubscribeSdr(1, &sdrStream));
        print("q7_sdrReadStream", q7_sdrReadStream(0, &data, &length, 0));
        print("q7_sdrSetStreamEnables", q7_sdrSetStreamEnables(0, &enables));
        print("q7_sdrUnsubscribe", q7_sdrUnsubscribe(0));
        q7_hmdRelease(1);
        std::printf("q7_hmdRelease -\n");
        print("q7_shutdown", q7_shutdown());
        std::printf("done\n");
        std::fflush(stdout);
    }
};

ExitProbe gProbe;

}  // namespace

int main() {
    // Starts the library, so that its state exists and is destroyed at exit.
    print("start", q7_startup(Q7_GRAPHICS_API_NONE));
    return 0;
}
