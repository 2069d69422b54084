/* Control interface of the simulated glasses: extra exports of the stand-in
 * winusb.dll, for tests only. Product code calls the WinUsb_* functions and never
 * sees this header.
 *
 * A simulated pair of glasses is a small file in the temporary folder: any handle
 * on that file (opened in any process, duplicated into any other) is the device
 * handle that WinUsb_Initialize accepts for it; so is any handle on an object
 * attached with simglasses_attachHandle. The glasses offer one interface
 * (number 0) with a bulk IN pipe 0x81 and a bulk OUT pipe 0x02, answer the
 * device-time class request (bRequest 1, 8 bytes, little-endian nanoseconds) and,
 * at the configured rate, send pose packets (type 4, 38 bytes) with a moving pose:
 *   rotation   about the y axis by 0.5 rad * sin(2 pi * 0.25 Hz * t)
 *   position   x = 0.05 m * sin(2 pi * 0.5 Hz * t), y = 1.5 m, z = sequence / 2^20 m
 * where t = sequence / rate, so a test can tell each packet's sequence from z.
 * A device thread of the glasses makes each pose packet at its due time, stamped
 * with the device time of that moment, and completes a read waiting for it then,
 * waking the thread blocked in WinUsb_ReadPipe; a packet that finds no read
 * waiting is kept for the next (up to 100 ms of them). Injected packets go out
 * before the next pose packet. WinUsb_AbortPipe aborts the transfers under way on
 * the pipe it names, and only those. The one pipe policy known is the transfer
 * time-out (0x03), honoured by bulk OUT writes: a write that has not completed
 * that many milliseconds after its call fails with ERROR_SEM_TIMEOUT. Defaults: serial
 * "SIMGLASSES-0001", no pose packets, device clock starting at 5 s with no drift
 * and no jitter, no link-speed limit, the last 16 bulk OUT writes kept whole.
 *
 * Glasses made in one process can be opened in another: a handle on their file
 * that reaches a process (through a service's lock reply, say) is taken there as
 * glasses of that process, with the defaults above. Each process then simulates
 * them for itself: the functions below reach the glasses made or taken in the
 * calling process only, but for simglasses_unplug, which unplugs them everywhere.
 *
 * All times are host nanoseconds of the performance counter, as the product's
 * host clock counts them. Functions taking a device id do nothing for an unknown
 * id.
 */
#pragma once

#include <windows.h>

#include <stdint.h>

#ifdef SIMGLASSES_BUILDING
#define SIMGLASSES_API __declspec(dllexport)
#else
#define SIMGLASSES_API __declspec(dllimport)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SimGlassesStats {
    uint32_t openInterfaces;   /* WinUsb_Initialize calls not yet freed */
    uint32_t pendingReads;     /* WinUsb_ReadPipe calls blocked right now */
    uint64_t readsCompleted;   /* bulk IN packets delivered */
    uint64_t posesSent;        /* of which generated pose packets */
    uint64_t controlTransfers; /* device-time requests answered */
    uint64_t aborts;           /* WinUsb_AbortPipe calls that aborted a pipe */
    uint64_t writes;           /* bulk OUT transfers completed */
    uint64_t bytesWritten;
    uint32_t pendingWrites;    /* WinUsb_WritePipe calls held right now */
} SimGlassesStats;

/* A new pair of glasses with the defaults above; returns its id (> 0), 0 on failure. */
SIMGLASSES_API int simglasses_create(void);
/* Forgets the glasses and deletes their file (when no handle is open on it). */
SIMGLASSES_API void simglasses_destroy(int id);
/* The glasses' file path; returns its length in characters (0 for an unknown id). */
SIMGLASSES_API uint32_t simglasses_devicePath(int id, wchar_t* out, uint32_t capacity);
/* A new handle on the glasses (the caller owns it), INVALID_HANDLE_VALUE on failure. */
SIMGLASSES_API HANDLE simglasses_openDeviceHandle(int id);
/* 1 while any handle on the glasses' file is open in any process, else 0. */
SIMGLASSES_API int simglasses_deviceHandleOpen(int id);

/* Makes any handle on the same object as `object` (an event, say, that a service
 * duplicates into a client) a device handle of these glasses too. The stand-in
 * keeps a duplicate of `object` for as long as the glasses exist. */
SIMGLASSES_API void simglasses_attachHandle(int id, HANDLE object);
/* How many handles are open on the object `handle` designates (this one included),
 * in every process; 0 when the handle is not valid. */
SIMGLASSES_API uint32_t simglasses_handleCount(HANDLE handle);

/* Serial number as the string descriptor carries it (UTF-16). */
SIMGLASSES_API void simglasses_setSerial(int id, const wchar_t* serial);
/* The raw bytes answered for the serial's string descriptor (bLength not checked). */
SIMGLASSES_API void simglasses_setSerialDescriptor(int id, const uint8_t* bytes, uint32_t length);
/* The 18-byte device descriptor (byte 16 is the serial's string index, default 3). */
SIMGLASSES_API void simglasses_setDeviceDescriptor(int id, const uint8_t* bytes, uint32_t length);
/* A string descriptor larger than the caller's buffer: 0 (default) answers the
 * first bytes with success, 1 fails with ERROR_INSUFFICIENT_BUFFER. */
SIMGLASSES_API void simglasses_setShortBufferFails(int id, int fails);
/* The interface's number and endpoints (pipe type 2 = bulk, 3 = interrupt; id bit
 * 7 = IN). At most 8 endpoints; a count above that is reported but not queryable. */
SIMGLASSES_API void simglasses_setInterface(int id, uint8_t interfaceNumber, uint8_t endpointCount,
                                            const uint8_t* pipeTypes, const uint8_t* pipeIds);

/* The next `count` calls of a WinUsb_ function fail with the given Windows error.
 * `function` is its name ("WinUsb_ReadPipe"); "WinUsb_GetDescriptor:1" and
 * "WinUsb_GetDescriptor:3" pick one descriptor type. count 0xFFFFFFFF: always. */
SIMGLASSES_API void simglasses_failNext(int id, const char* function, uint32_t error, uint32_t count);
/* Unplugs the glasses: every pending and later transfer fails with ERROR_GEN_FAILURE,
 * in this process and in every other that has taken them. */
SIMGLASSES_API void simglasses_unplug(int id);

/* Pose packets a second; 0 stops them (silent glasses). */
SIMGLASSES_API void simglasses_setPoseRate(int id, double packetsPerSecond);
/* A bulk IN packet sent before the next pose packet, as given. */
SIMGLASSES_API void simglasses_injectPacket(int id, const uint8_t* bytes, uint32_t length);
/* Host time at which the device thread completed pose packet `sequence` (before
 * any reader woke for it), -1 when not (or no longer) known; never waits for a read. */
SIMGLASSES_API int64_t simglasses_poseCompletionTime(int id, uint64_t sequence);

/* Device clock: deviceTime(host) = start + (host - creation) * (1 + driftPpm / 1e6).
 * In each device-time exchange the clock is read after a random delay of up to
 * jitterNs, and the reply follows after another such delay. */
SIMGLASSES_API void simglasses_setClock(int id, int64_t startNs, double driftPpm, int64_t jitterNs);
/* Length of the device-time reply (default 8) and an extra delay before it. */
SIMGLASSES_API void simglasses_setDeviceTimeReply(int id, uint32_t length, int64_t extraDelayNs);
/* The device clock at a host time, without jitter. */
SIMGLASSES_API uint64_t simglasses_deviceTimeAt(int id, uint64_t hostNs);
/* The host clock. */
SIMGLASSES_API uint64_t simglasses_hostTimeNs(void);

/* Bulk OUT link speed in bytes a second; 0 (default) is unlimited. A write takes
 * its length divided by the speed, after the writes before it, and starts no
 * earlier than it was issued; but a write issued within 1 ms of the previous one's
 * return (back to back) starts as much earlier as the stand-in returned that one
 * late, so that the link idles between them only for as long as the writer took
 * and back-to-back writes keep it at its speed. */
SIMGLASSES_API void simglasses_setLinkSpeed(int id, double bytesPerSecond);
/* 1: the glasses stop taking data; every bulk OUT write waits, neither completing
 * nor failing, until the hold ends (0), the glasses are unplugged, the OUT pipe
 * is aborted or the write's transfer time-out passes. */
SIMGLASSES_API void simglasses_holdWrites(int id, int hold);
/* Waits until at least `count` writes are held; 1 when they are, 0 after the time-out. */
SIMGLASSES_API int simglasses_waitForPendingWrites(int id, uint32_t count, uint32_t timeoutMs);
/* How many of the newest bulk OUT writes are kept (default 16). */
SIMGLASSES_API void simglasses_setWriteRecordLimit(int id, uint32_t count);
/* 1 (default): writes are kept whole. 0: writes kept from now on keep only their
 * length and completion time, and the glasses copy none of their bytes (for
 * timings, which a copy of each write would swell); simglasses_getWrite copies
 * nothing from such a write. */
SIMGLASSES_API void simglasses_setWriteRecordBytes(int id, int keep);
/* Bulk OUT writes completed so far, read without any lock that a write needs. */
SIMGLASSES_API uint64_t simglasses_writesCompleted(int id);
/* Waits, without taking any lock that a write needs, until `count` writes have
 * completed in all; 1 when they have, 0 after the time-out. */
SIMGLASSES_API int simglasses_waitForWrites(int id, uint64_t count, uint32_t timeoutMs);
/* Number of writes kept; index 0 is the oldest kept. */
SIMGLASSES_API uint32_t simglasses_writeCount(int id);
/* Copies up to `capacity` bytes of kept write `index`; returns its full length (0
 * for no such write). */
SIMGLASSES_API uint32_t simglasses_getWrite(int id, uint32_t index, uint8_t* out, uint32_t capacity);
/* Host time at which kept write `index` completed, -1 for no such write. */
SIMGLASSES_API int64_t simglasses_writeCompletionTime(int id, uint32_t index);
SIMGLASSES_API void simglasses_clearWrites(int id);

SIMGLASSES_API void simglasses_getStats(int id, SimGlassesStats* out);
/* Waits until at least `count` reads are blocked in WinUsb_ReadPipe; 1 when they
 * are, 0 after the time-out. */
SIMGLASSES_API int simglasses_waitForPendingReads(int id, uint32_t count, uint32_t timeoutMs);

#ifdef __cplusplus
}
#endif
