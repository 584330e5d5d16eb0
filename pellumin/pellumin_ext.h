// Extras of the vector stand-in that the real library does not have: inspection for tools and
// tests, and fault injection. The filter never includes this header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "../host/pellumin.h"

HOST_EXPORT int32_t pelxLayerCount(PelDrawing* drawing);
HOST_EXPORT std::u16string pelxLayerName(PelDrawing* drawing, int32_t index);
HOST_EXPORT int64_t pelxObjectCount(PelDrawing* drawing);
// Rotation in degrees handed to pelRotateObject for this object (0 when none).
HOST_EXPORT double pelxObjectRotation(PelDrawing* drawing, const PelObjectRef* object);
HOST_EXPORT void pelxSetBackColor(PelDrawing* drawing, uint32_t colour);

// Bit of PelRotation::flags asking for a turn about (x, y) instead of the object's own centre.
constexpr int32_t kPelRotateAboutPoint = 1;
// Bit of a prepared path's flag word (offset 64) saying its outline can be read back.
constexpr int32_t kPelPreparedOutline = 0x20;

// The point an object turns about (its own centre unless a pivot was given); 1 when the object
// was rotated, else 0 and nothing written.
HOST_EXPORT int32_t pelxObjectPivot(PelDrawing* drawing, const PelObjectRef* object, double* x, double* y);
// Bounding box of every object, pen widths and rotations included; 1 when the drawing has one.
HOST_EXPORT int32_t pelxDrawingExtent(PelDrawing* drawing, double* left, double* bottom, double* right, double* top);
// Threads the process may run on at once: the processors it may run on (its affinity mask, as
// nproc counts them), at most GBR_JOBS when that is a positive whole number and at most the
// limit set below; at least 1. Worked out afresh on every call, since a process may be moved to
// other processors.
HOST_EXPORT int32_t pelxWorkers();
// A bound of the process's own on pelxWorkers (a tool's --jobs); 0 or less sets none.
HOST_EXPORT void pelxLimitWorkers(int32_t limit);

// Helpers are the threads that work starts beside the thread that calls it. The process keeps
// one count of them, so that work started inside other work (files side by side, each painted in
// bands, each band's drawing measured on several cores) never runs on more threads at once than
// pelxWorkers: the caller's own thread and pelxWorkers() - 1 helpers at most, wherever they were
// started. pelxTakeHelpers grants up to `wanted` of those still free (0 when none is) and counts
// them until pelxGiveBackHelpers gives them back.
HOST_EXPORT int32_t pelxTakeHelpers(int32_t wanted);
HOST_EXPORT void pelxGiveBackHelpers(int32_t count);
// The pixel offset given to pelSetOrigin.
HOST_EXPORT PelIntPoint pelxDrawingOrigin(PelDrawing* drawing);
// 1 between pelBeginLoad and pelFinishStep3.
HOST_EXPORT int32_t pelxLoading(PelDrawing* drawing);

// Layers handed over as a drawing loads
// --------------------------------------
// A drawing read only to be painted or measured need not keep its objects. Once a taker is set,
// the layers that are complete (those before the active one, once a later one is made active,
// and all of them when pelFinishStep1 ends the load) leave the drawing in runs of at least
// `objects` objects and go to `take`, on the loading thread, as one PelxLayers that the taker owns
// and frees with pelxFreeLayers, on any thread and in any order. The drawing keeps each layer's
// name and settings without its objects. A null `take` stops the hand-over.
struct PelxLayers;
typedef void (*PelxTakeLayers)(PelxLayers* layers, void* user);
HOST_EXPORT void pelxHandOverLayers(PelDrawing* drawing, PelxTakeLayers take, void* user, int64_t objects);
// 1 when every layer has been handed over (after the load), 0 when one is left or was lost for
// want of memory.
HOST_EXPORT int32_t pelxHandedOverAll(PelDrawing* drawing);
HOST_EXPORT void pelxFreeLayers(PelxLayers* layers);
HOST_EXPORT int64_t pelxLayersObjectCount(const PelxLayers* layers);

// Fault injection for tests, per thread: the n-th call (1 = the next one) of the named operation
// returns `code` instead of doing its work. n <= 0 switches it off.
enum PelxOperation {
    kPelxInitDrawing,
    kPelxAddLayer,
    kPelxAddObject,
    kPelxRotateObject,
    kPelxCopyDrawing,
    kPelxGetObjectRecord,
    kPelxSetObjectRecord,
    kPelxRecordToPath,
    kPelxGetObjectPath,   // returns null instead
    kPelxFinishStep3,
    kPelxOperationCount
};
HOST_EXPORT void pelxFailCall(PelxOperation operation, int64_t n, int32_t code);
HOST_EXPORT void pelxClearFaults();
// For tests, per thread: the styles a layer may hold, so that a full table can be reached with
// a few objects; room <= 0 (or more than the library's own) gives back the library's own room.
HOST_EXPORT void pelxSetStyleRoom(int64_t room);

// Runs work() on the calling thread and on as many helpers as can be had, up to `helpers`, and
// returns when every run of it has returned. The runs share the work among themselves (a common
// counter of pieces, say), so that it gets done however many helpers there are, none included.
template <class Work>
void pelxShareWork(int64_t helpers, Work&& work) {
    int32_t granted = helpers > 0 ? pelxTakeHelpers((int32_t)std::min<int64_t>(helpers, INT32_MAX)) : 0;
    std::vector<std::thread> threads;
    try {
        threads.reserve((size_t)granted);
        for (int32_t i = 0; i < granted; ++i) threads.emplace_back([&work] { work(); });
    } catch (const std::system_error&) {
        // fewer helpers: the calling thread does what they would have done
    } catch (const std::bad_alloc&) {
    }
    pelxGiveBackHelpers(granted - (int32_t)threads.size());
    work();
    for (std::thread& thread : threads) thread.join();
    pelxGiveBackHelpers((int32_t)threads.size());
}
