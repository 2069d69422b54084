/*
 * The client library's flat C interface: result codes, the fixed-layout records
 * that cross it, and the exported q7_ functions.
 *
 * Every record has a fixed little-endian layout with natural alignment; the
 * checks at the end of this file stop any compiler that would lay one out
 * differently. Records cross the interface by pointer only. Functions never
 * throw and report every failure through their Q7_Result (0 for success).
 *
 * The viewer's sensor-data stream functions are not part of this interface
 * (sdk/native/sdr_streams.h).
 */
#ifndef VANTREL_NATIVE_H
#define VANTREL_NATIVE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(Q7_BUILDING_LIBRARY)
#define Q7_EXPORT __declspec(dllexport)
#else
#define Q7_EXPORT
#endif
#else
#define Q7_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Results ---------------------------------------------------------- */

typedef int Q7_Result;

enum Q7_ResultCode {
    Q7_SUCCESS = 0,
    Q7_ERROR_SERVICE_UNAVAILABLE = 1,
    Q7_ERROR_IO_FAILURE = 2,
    Q7_ERROR_REQUEST_ID_UNKNOWN = 3,
    Q7_ERROR_INVALID_ARGUMENT = 4,
    Q7_ERROR_DEVICE_LOST = 5,
    Q7_ERROR_TARGET_NOT_FOUND = 6,
    Q7_ERROR_INVALID_STATE = 7,
    Q7_ERROR_SETTING_UNKNOWN = 8,
    Q7_ERROR_SETTING_TYPE_INCORRECT = 9,
    Q7_ERROR_UNEXPECTED_REMOTE = 10,
    Q7_ERROR_BUFFER_OVERFLOW = 11,
    Q7_ERROR_SPLITTER_UNAVAILABLE = 12,
    Q7_ERROR_UNSUPPORTED = 13,
    Q7_ERROR_DECODE = 14,
    Q7_ERROR_INVALID_GRAPHICS_CONTEXT = 15,
    Q7_ERROR_GRAPHICS_CONTEXT_INIT_FAILED = 16,
    Q7_ERROR_TEXTURE_SPLITTER_INIT_FAILED = 17,
    Q7_ERROR_FRAME_SENDER_INIT_FAILED = 18,
    Q7_ERROR_TIMEOUT = 19,
    Q7_ERROR_TEMPORARILY_UNAVAILABLE = 20,
    Q7_ERROR_UNAVAILABLE = 21,
    Q7_ERROR_ALREADY_CONNECTED = 22,
    Q7_ERROR_INTERNAL = 23,
    Q7_ERROR_NOT_CONNECTED = 24,
    Q7_ERROR_STRING_OVERFLOW = 25
};

/* ---- Start-up ----------------------------------------------------------- */

typedef int Q7_GraphicsApi;

enum Q7_GraphicsApiValue {
    Q7_GRAPHICS_API_NONE = 0,
    Q7_GRAPHICS_API_GL = 1,
    Q7_GRAPHICS_API_D3D11 = 2
};

/* ---- Glasses ------------------------------------------------------------ */

/* One reserved pair of glasses; the first handle of a process is 1. */
typedef uint64_t Q7_Hmd;

typedef struct Q7_String {
    char buffer[16384];
    uint32_t length; /* characters, not counting a NUL */
} Q7_String;

typedef struct Q7_ClientInfo {
    Q7_String displayName;
    Q7_String applicationId;
    Q7_String applicationVersion;
    uint8_t clientByte;
    uint64_t clientValue;
} Q7_ClientInfo;

/* ---- Pose, frames and parameters ---------------------------------------- */

typedef int Q7_GameboardType;

enum Q7_GameboardTypeValue {
    Q7_GAMEBOARD_NONE = 0,
    Q7_GAMEBOARD_SQUARE = 1,
    Q7_GAMEBOARD_LONG = 2
};

typedef struct Q7_HmdPose {
    uint64_t timestamp;  /* host time, nanoseconds */
    float position[3];   /* x, y, z */
    float rotation[4];   /* w, x, y, z */
    int32_t gameboardType;
} Q7_HmdPose;

typedef struct Q7_GameboardSize {
    float extentX;
    float extentY;
    float extentZ;
} Q7_GameboardSize;

typedef struct Q7_FrameInfo {
    uint64_t leftTexture;
    uint64_t rightTexture;
    uint16_t width;
    uint16_t height;
    uint8_t flag0;
    uint8_t isUpsideDown;
    float rectX;
    float rectY;
    float rectWidth;
    float rectHeight;
    float leftRotation[4]; /* w, x, y, z */
    float leftPosition[3];
    float rightRotation[4]; /* w, x, y, z */
    float rightPosition[3];
} Q7_FrameInfo;

typedef int Q7_ParamType;

enum Q7_ParamTypeValue {
    Q7_PARAM_TYPE_INTEGER = 0,
    Q7_PARAM_TYPE_FLOAT = 1,
    Q7_PARAM_TYPE_STRING = 2
};

typedef int Q7_ParamHmd;

enum Q7_ParamHmdValue {
    Q7_PARAM_HMD_IPD = 0,
    Q7_PARAM_HMD_FRIENDLY_NAME = 1
};

typedef int Q7_ParamSys;

enum Q7_ParamSysValue {
    Q7_PARAM_SYS_DUMMY = 0
};

typedef struct Q7_Param {
    int32_t type; /* Q7_ParamType */
    union {
        int64_t integerValue;
        double floatValue;
        Q7_String stringValue;
    } value;
} Q7_Param;

/* ---- Wands -------------------------------------------------------------- */

typedef uint8_t Q7_WandHandle;
typedef uint64_t Q7_WandStream;

typedef int Q7_WandStreamEventType;

enum Q7_WandStreamEventTypeValue {
    Q7_WAND_EVENT_CONNECT = 0,
    Q7_WAND_EVENT_DISCONNECT = 1,
    Q7_WAND_EVENT_DESYNC = 2,
    Q7_WAND_EVENT_REPORT = 3
};

typedef struct Q7_WandReport {
    uint8_t analogValid;
    uint8_t batteryValid;
    uint8_t buttonsValid;
    uint8_t poseValid;
    float analog[3];
    uint8_t battery;
    uint8_t buttons[8];
    float rotation[4]; /* w, x, y, z */
    float position3[3];
    float position2[3];
    float position1[3];
} Q7_WandReport;

typedef struct Q7_WandStreamEvent {
    Q7_WandHandle wandId;
    int32_t type; /* Q7_WandStreamEventType */
    Q7_WandReport report;
} Q7_WandStreamEvent;

/* ---- Functions ---------------------------------------------------------- */

/* Creates the connection to the host service; succeeds whether or not the
 * service runs. A second call while started returns Q7_ERROR_INVALID_STATE.
 * q7_startup and q7_shutdown must not run while any other q7_ call runs, on
 * any thread (each other included): they change the library's state without a
 * lock, and a call beside them may crash or leave a reservation behind. */
Q7_EXPORT Q7_Result q7_startup(Q7_GraphicsApi graphicsApi);

/* Drops the connection and forgets every reserved pair of glasses without
 * releasing them. Harmless when not started. Runs alone, as q7_startup does. */
Q7_EXPORT Q7_Result q7_shutdown(void);

/* Writes the ids of the connected glasses as NUL-terminated texts one after the
 * other, followed by one more NUL. Q7_ERROR_BUFFER_OVERFLOW when the buffer
 * cannot hold the next id and the final NUL; the ids written so far stay. */
Q7_EXPORT Q7_Result q7_sysListHmd(char* buffer, uint32_t size);

/* Asks the host service to lock the glasses named by `id` (at most 31 characters
 * of it) for this process and records them under a new handle in `hmd` (0 on any
 * failure). Succeeds also when the service reserved them without handing over
 * their device; q7_hmdConnect then asks again. */
Q7_EXPORT Q7_Result q7_sysReserveHmd(const Q7_String* id, const Q7_ClientInfo* clientInfo, Q7_Hmd* hmd);

/* Opens the reserved glasses (locking them again if the reservation brought no
 * device) and builds the frame sender of the graphics API given to q7_startup on
 * `graphicsContext`: the application's GLFWwindow for Q7_GRAPHICS_API_GL (call
 * with its context current; through the engine plug-in's DLL, a window of GLFW
 * 3.3.8, the version the DLL carries, whose record it reads), its ID3D11Device
 * for Q7_GRAPHICS_API_D3D11, ignored otherwise. Q7_ERROR_ALREADY_CONNECTED the second time. No other call for the
 * same handle may overlap it, on any thread; calls for other handles may. */
Q7_EXPORT Q7_Result q7_hmdConnect(Q7_Hmd hmd, void* graphicsContext);

/* Q7_SUCCESS while the glasses are connected and their USB link is intact;
 * Q7_ERROR_NOT_CONNECTED before q7_hmdConnect, Q7_ERROR_DEVICE_LOST after the link
 * broke. */
Q7_EXPORT Q7_Result q7_hmdCheckConnection(Q7_Hmd hmd);

/* The glasses' id (as the service named it when it locked them), at most 31
 * characters and a NUL. */
Q7_EXPORT Q7_Result q7_hmdGetIdentifier(Q7_Hmd hmd, Q7_String* identifier);

/* Asks the service to unlock the glasses and forgets the handle, stopping the
 * glasses' threads; a refusal is logged and the handle forgotten all the same.
 * An unknown handle is ignored. */
Q7_EXPORT void q7_hmdRelease(Q7_Hmd hmd);

/* The newest pose of connected glasses in host time; all zero (game board
 * Q7_GAMEBOARD_NONE) before the first one. One thread at a time per pair. */
Q7_EXPORT Q7_Result q7_hmdGetPose(Q7_Hmd hmd, Q7_HmdPose* pose);

/* Packs the frame's two eye textures on the calling thread and queues the frame
 * for the glasses; blocks while three frames are queued. Q7_ERROR_INVALID_STATE
 * without a frame sender (graphics API none), Q7_ERROR_INVALID_ARGUMENT for a
 * frame the glasses would refuse (size, rectangle, rotations) or eye textures
 * the splitter cannot take (format, size, array slices, samples, not bound for
 * shader resources), nothing sent, Q7_ERROR_SPLITTER_UNAVAILABLE when the frame
 * cannot be packed or queued. One thread at a time per pair. */
Q7_EXPORT Q7_Result q7_hmdSendFrame(Q7_Hmd hmd, const Q7_FrameInfo* frame);

/* A setting of connected glasses (IPD as a float, friendly name as a string),
 * answered from the cache when it has been read before and has not changed
 * since. `value` is written only on success. */
Q7_EXPORT Q7_Result q7_hmdGetParam(Q7_Hmd hmd, Q7_ParamHmd param, Q7_Param* value);

/* A system setting, as q7_hmdGetParam. */
Q7_EXPORT Q7_Result q7_sysGetParam(Q7_ParamSys param, Q7_Param* value);

/* The glasses parameters (Q7_ParamHmd values, ascending) whose settings changed
 * since the last call; the list is emptied once handed out. With no array only
 * the count is reported; Q7_ERROR_BUFFER_OVERFLOW, nothing written, when the
 * capacity is smaller than the count. */
Q7_EXPORT Q7_Result q7_hmdGetChangedParams(Q7_Hmd hmd, int32_t* params, uint16_t capacity, uint16_t* count);

/* The extents of a game board in metres. Q7_ERROR_INVALID_ARGUMENT for
 * Q7_GAMEBOARD_NONE; other unknown types leave the record as it was. Works in
 * every state of the library. */
Q7_EXPORT Q7_Result q7_sysGetGameboardSize(Q7_GameboardType type, Q7_GameboardSize* size);

/* The ids of the wands of connected glasses, in the service's order. `count`
 * always receives their number once the service has answered; when it exceeds
 * `capacity`, Q7_ERROR_BUFFER_OVERFLOW and no id is written. */
Q7_EXPORT Q7_Result q7_hmdListWands(Q7_Hmd hmd, Q7_WandHandle* ids, uint8_t capacity, uint8_t* count);

/* Subscribes to the wand stream of connected glasses; the first stream of a
 * process is 0. Q7_ERROR_IO_FAILURE whenever the subscription fails. The stream
 * stays open until q7_wndUnsubscribe, whatever happens to the glasses. */
Q7_EXPORT Q7_Result q7_hmdSubscribeWands(Q7_Hmd hmd, Q7_WandStream* stream);

/* Waits up to `timeoutMs` for the stream's next message and turns it into an
 * event: a wand connected or disconnected, a report, or Q7_WAND_EVENT_DESYNC when
 * messages were lost before it (the rest of that message is dropped).
 * Q7_ERROR_TIMEOUT when none came, Q7_ERROR_DECODE for a message too short to be
 * one (`event` untouched), Q7_ERROR_IO_FAILURE when the read failed (the service
 * shut the stream down, among others), Q7_ERROR_TARGET_NOT_FOUND for a stream
 * not subscribed. One thread at a time per stream. */
Q7_EXPORT Q7_Result q7_wndReadStream(Q7_WandStream stream, Q7_WandStreamEvent* event, uint32_t timeoutMs);

/* Closes the stream, at once or, if another thread is reading it, when that read
 * returns. Q7_SUCCESS also for a stream that is not open. */
Q7_EXPORT Q7_Result q7_wndUnsubscribe(Q7_WandStream stream);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks ------------------------------------------------------ */

#ifdef __cplusplus
#define Q7_LAYOUT_CHECK(cond, what) static_assert(cond, what)
#else
#define Q7_LAYOUT_CHECK(cond, what) _Static_assert(cond, what)
#endif

#define Q7_CHECK_SIZE(type, size) Q7_LAYOUT_CHECK(sizeof(type) == (size), "size of " #type)
#define Q7_CHECK_OFFSET(type, field, offset) \
    Q7_LAYOUT_CHECK(offsetof(type, field) == (offset), "offset of " #type "." #field)

Q7_CHECK_SIZE(Q7_Hmd, 8);
Q7_CHECK_SIZE(Q7_WandHandle, 1);
Q7_CHECK_SIZE(Q7_WandStream, 8);

Q7_CHECK_SIZE(Q7_String, 16388);
Q7_CHECK_OFFSET(Q7_String, buffer, 0);
Q7_CHECK_OFFSET(Q7_String, length, 16384);

Q7_CHECK_SIZE(Q7_ClientInfo, 49176);
Q7_CHECK_OFFSET(Q7_ClientInfo, displayName, 0);
Q7_CHECK_OFFSET(Q7_ClientInfo, applicationId, 16388);
Q7_CHECK_OFFSET(Q7_ClientInfo, applicationVersion, 32776);
Q7_CHECK_OFFSET(Q7_ClientInfo, clientByte, 49164);
Q7_CHECK_OFFSET(Q7_ClientInfo, clientValue, 49168);

Q7_CHECK_SIZE(Q7_HmdPose, 40);
Q7_CHECK_OFFSET(Q7_HmdPose, timestamp, 0);
Q7_CHECK_OFFSET(Q7_HmdPose, position, 8);
Q7_CHECK_OFFSET(Q7_HmdPose, rotation, 20);
Q7_CHECK_OFFSET(Q7_HmdPose, gameboardType, 36);

Q7_CHECK_SIZE(Q7_GameboardSize, 12);
Q7_CHECK_OFFSET(Q7_GameboardSize, extentX, 0);
Q7_CHECK_OFFSET(Q7_GameboardSize, extentY, 4);
Q7_CHECK_OFFSET(Q7_GameboardSize, extentZ, 8);

Q7_CHECK_SIZE(Q7_FrameInfo, 96);
Q7_CHECK_OFFSET(Q7_FrameInfo, leftTexture, 0);
Q7_CHECK_OFFSET(Q7_FrameInfo, rightTexture, 8);
Q7_CHECK_OFFSET(Q7_FrameInfo, width, 16);
Q7_CHECK_OFFSET(Q7_FrameInfo, height, 18);
Q7_CHECK_OFFSET(Q7_FrameInfo, flag0, 20);
Q7_CHECK_OFFSET(Q7_FrameInfo, isUpsideDown, 21);
Q7_CHECK_OFFSET(Q7_FrameInfo, rectX, 24);
Q7_CHECK_OFFSET(Q7_FrameInfo, rectY, 28);
Q7_CHECK_OFFSET(Q7_FrameInfo, rectWidth, 32);
Q7_CHECK_OFFSET(Q7_FrameInfo, rectHeight, 36);
Q7_CHECK_OFFSET(Q7_FrameInfo, leftRotation, 40);
Q7_CHECK_OFFSET(Q7_FrameInfo, leftPosition, 56);
Q7_CHECK_OFFSET(Q7_FrameInfo, rightRotation, 68);
Q7_CHECK_OFFSET(Q7_FrameInfo, rightPosition, 84);

Q7_CHECK_SIZE(Q7_Param, 16400);
Q7_CHECK_OFFSET(Q7_Param, type, 0);
Q7_CHECK_OFFSET(Q7_Param, value, 8);
Q7_CHECK_OFFSET(Q7_Param, value.integerValue, 8);
Q7_CHECK_OFFSET(Q7_Param, value.floatValue, 8);
Q7_CHECK_OFFSET(Q7_Param, value.stringValue, 8);

Q7_CHECK_SIZE(Q7_WandReport, 80);
Q7_CHECK_OFFSET(Q7_WandReport, analogValid, 0);
Q7_CHECK_OFFSET(Q7_WandReport, batteryValid, 1);
Q7_CHECK_OFFSET(Q7_WandReport, buttonsValid, 2);
Q7_CHECK_OFFSET(Q7_WandReport, poseValid, 3);
Q7_CHECK_OFFSET(Q7_WandReport, analog, 4);
Q7_CHECK_OFFSET(Q7_WandReport, battery, 16);
Q7_CHECK_OFFSET(Q7_WandReport, buttons, 17);
Q7_CHECK_OFFSET(Q7_WandReport, rotation, 28);
Q7_CHECK_OFFSET(Q7_WandReport, position3, 44);
Q7_CHECK_OFFSET(Q7_WandReport, position2, 56);
Q7_CHECK_OFFSET(Q7_WandReport, position1, 68);

Q7_CHECK_SIZE(Q7_WandStreamEvent, 88);
Q7_CHECK_OFFSET(Q7_WandStreamEvent, wandId, 0);
Q7_CHECK_OFFSET(Q7_WandStreamEvent, type, 4);
Q7_CHECK_OFFSET(Q7_WandStreamEvent, report, 8);

#undef Q7_CHECK_OFFSET
#undef Q7_CHECK_SIZE
#undef Q7_LAYOUT_CHECK

#endif /* VANTREL_NATIVE_H */
