// Drawings and their layers: set-up and release, the load calls, size, origin, background,
// copying, and the inspection extras.
//
// A drawing's state lives in ordinary C++ containers behind PelDrawing::impl, never in kernel
// blocks: the host's drawing outlives the filter's calls, and the filter's leak checks count
// kernel blocks only. Different drawings may be used by different threads at once; nothing here
// is shared between drawings.
#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "paint.h"
#include "store.h"

namespace {

// References carry the drawing's stamp so that one from another drawing, or a cleared one, is
// refused. Derived from the state's address: no counter shared between drawings is needed.
int32_t StampFor(const PelDrawingImpl* impl) {
    return (int32_t)(((uintptr_t)impl >> 4) & 0x7fffffff) | 1;
}

const PelLayer* FindLayer(const PelDrawingImpl& impl, const PelLayerRef* ref) {
    if (!ref || ref->serial != impl.stamp || ref->index < 0 || (size_t)ref->index >= impl.layers->size()) return nullptr;
    return &(*impl.layers)[ref->index];
}

}  // namespace

PelDrawingImpl* pelImplOf(PelDrawing* drawing) {
    if (!drawing || drawing->magic != kPelDrawingMagic) return nullptr;
    return drawing->impl;
}

// Sets the size, the magic word and fresh state; leaves every other field of the record (the
// painting rectangle, the paint option, the option word) as the caller set it. A new drawing has
// no layer and background colour 0. Colours are 0x00BBGGRR, red in the lowest byte. A failed
// call leaves impl null, so that the pelFreeDrawing that follows is harmless.
extern "C" HOST_EXPORT int32_t HOSTCALL pelInitDrawing(PelDrawing* drawing) {
    if (!drawing) return -9;
    int32_t code;
    if (pelFaultFires(kPelxInitDrawing, &code)) {
        drawing->impl = nullptr;
        return code;
    }
    PelDrawingImpl* impl = nullptr;
    try {
        impl = new PelDrawingImpl{};
    } catch (const std::bad_alloc&) {
    }
    drawing->impl = impl;
    if (!impl) return -1;
    impl->stamp = StampFor(impl);
    impl->backColour = 0;
    impl->activeLayer = -1;
    drawing->recordSize = kPelDrawingRecordSize;
    drawing->magic = kPelDrawingMagic;
    return 1;
}

// Releases everything the drawing holds. Safe on a zero-filled record and after a failed
// initialisation.
extern "C" HOST_EXPORT void HOSTCALL pelFreeDrawing(PelDrawing* drawing) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl) return;
    delete impl;
    drawing->impl = nullptr;
}

extern "C" HOST_EXPORT int32_t HOSTCALL pelPrepareDrawing(PelDrawing* drawing) {
    return pelImplOf(drawing) ? 1 : -9;
}

// Only remembers that a load is under way; pelFinishStep3 ends it.
extern "C" HOST_EXPORT void HOSTCALL pelBeginLoad(PelDrawing* drawing, int32_t mode) {
    (void)mode;
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (impl) impl->loading = true;
}

// The load is over: layers still to be handed over go to their taker, and the last layer gives
// back its spare room, unless a copy shares it. The extent is left until it is first asked for
// (pelDrawingExtent): a save or a walk never needs it.
extern "C" HOST_EXPORT void HOSTCALL pelFinishStep1(PelDrawing* drawing, void* reserved, int32_t mode) {
    (void)reserved;
    (void)mode;
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl) return;
    pelHandOverLayers(*impl, impl->layers->size(), true);
    if (impl->layers.use_count() == 1 && !impl->layers->empty()) pelSealLayer(impl->layers->back());
}

// Nothing is left to do between the extent and the end of the load in this library.
extern "C" HOST_EXPORT void HOSTCALL pelFinishStep2(PelDrawing* drawing, int32_t mode) {
    (void)drawing;
    (void)mode;
}

extern "C" HOST_EXPORT int32_t HOSTCALL pelFinishStep3(PelDrawing* drawing, int32_t mode) {
    (void)mode;
    int32_t code;
    if (pelFaultFires(kPelxFinishStep3, &code)) return code;
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl) return -9;
    impl->loading = false;
    return 1;
}

// Fits the requested size to the aspect of the extent the painter fills (see paint.h), by
// shrinking one side and keeping the other, so that a picture of the answered size is painted
// without spare room. A drawing without an extent of positive width and height leaves the size
// alone. The switch is not used: every query is answered the same way.
extern "C" HOST_EXPORT int32_t HOSTCALL pelQuerySize(PelDrawing* drawing, int32_t sizeSwitch, int32_t* width, int32_t* height) {
    (void)sizeSwitch;
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl || !width || !height) return -9;
    PelBox box;
    if (!pelxPaintExtent(drawing, &box.left, &box.bottom, &box.right, &box.top)) return 1;
    double extentWidth = box.right - box.left, extentHeight = box.top - box.bottom;
    if (!(extentWidth > 0.0 && extentHeight > 0.0) || *width <= 0 || *height <= 0) return 1;
    double aspect = extentWidth / extentHeight;
    if ((double)*width > (double)*height * aspect) {
        *width = (int32_t)std::max(1.0, std::round(*height * aspect));
    } else {
        *height = (int32_t)std::max(1.0, std::round(*width / aspect));
    }
    return 1;
}

// The painter adds this pixel offset to every point it draws.
extern "C" HOST_EXPORT void HOSTCALL pelSetOrigin(PelDrawing* drawing, const PelIntPoint* origin) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (impl && origin) impl->origin = *origin;
}

extern "C" HOST_EXPORT uint32_t HOSTCALL pelGetBackColor(PelDrawing* drawing) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    return impl ? impl->backColour : 0;
}

// Returns 1 and fills the reference when a layer is active, else 0.
extern "C" HOST_EXPORT int32_t HOSTCALL pelGetActiveLayer(PelDrawing* drawing, PelLayerRef* layer) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl || impl->activeLayer < 0) return 0;
    if (layer) *layer = {impl->activeLayer, impl->stamp};
    return 1;
}

// Adds a layer after the existing ones; names need not be unique. The new layer does not become
// active by itself. The flags are kept but mean nothing to this library.
extern "C" HOST_EXPORT int32_t HOSTCALL pelAddLayer(PelDrawing* drawing, const PelLayerRecord* record, PelLayerRef* layer, int32_t flags) {
    int32_t code;
    if (pelFaultFires(kPelxAddLayer, &code)) return code;
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl || !record || record->recordSize < (int32_t)sizeof(PelLayerRecord)) return -9;
    if (impl->layers->size() >= (size_t)INT32_MAX) return -1;
    int32_t length = 0;
    while (length < 64 && record->name[length] != 0) ++length;
    try {
        std::vector<PelLayer>& layers = pelOwnLayers(*impl);
        // Objects go to the newest layers: the one before is most likely complete, and gives
        // back the room its last chunks did not fill. A board can have tens of thousands of layers.
        if (!layers.empty()) pelSealLayer(layers.back());
        layers.push_back(PelLayer{std::u16string(record->name, length), record->visible, flags, {}, {}, {}, {}, {}});
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (layer) *layer = {(int32_t)impl->layers->size() - 1, impl->stamp};
    return 1;
}

// A reference that names no layer of this drawing is ignored.
extern "C" HOST_EXPORT void HOSTCALL pelSetActiveLayer(PelDrawing* drawing, const PelLayerRef* layer) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl || !FindLayer(*impl, layer)) return;
    impl->activeLayer = layer->index;
    // Objects go to the active layer: those before it are complete.
    pelHandOverLayers(*impl, (size_t)impl->activeLayer, false);
}

// Copies layers (names, visibility, the active one), objects with their rotations, and the
// background colour into a drawing set up by pelInitDrawing, replacing what it held. The copy
// keeps its own serial, so references of the source do not work on it.
extern "C" HOST_EXPORT int32_t HOSTCALL pelCopyDrawing(PelDrawing* destination, PelDrawing* source, int32_t mode) {
    (void)mode;
    int32_t code;
    if (pelFaultFires(kPelxCopyDrawing, &code)) return code;
    PelDrawingImpl* to = pelImplOf(destination);
    PelDrawingImpl* from = pelImplOf(source);
    if (!to || !from) return -9;
    if (to == from) return 1;
    to->layers = from->layers;
    to->activeLayer = from->activeLayer;
    to->backColour = from->backColour;
    // Same objects, same extent: one the source has worked out already holds for the copy.
    to->extentKnown = from->extentKnown;
    to->hasExtent = from->hasExtent;
    to->extent = from->extent;
    return 1;
}

std::vector<PelLayer>& pelOwnLayers(PelDrawingImpl& impl) {
    if (impl.layers.use_count() > 1) impl.layers = std::make_shared<std::vector<PelLayer>>(*impl.layers);
    return *impl.layers;
}

int32_t pelxLayerCount(PelDrawing* drawing) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    return impl ? (int32_t)impl->layers->size() : 0;
}

std::u16string pelxLayerName(PelDrawing* drawing, int32_t index) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl || index < 0 || (size_t)index >= impl->layers->size()) return {};
    return (*impl->layers)[index].name;
}

int64_t pelxObjectCount(PelDrawing* drawing) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl) return 0;
    int64_t count = 0;
    for (const PelLayer& layer : *impl->layers) count += (int64_t)layer.objects.size();
    return count;
}

void pelxSetBackColor(PelDrawing* drawing, uint32_t colour) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (impl) impl->backColour = colour;
}

int32_t pelxDrawingExtent(PelDrawing* drawing, double* left, double* bottom, double* right, double* top) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    PelBox box = {};
    return pelGiveBox(impl && pelDrawingExtent(*impl, &box), box, left, bottom, right, top);
}

PelIntPoint pelxDrawingOrigin(PelDrawing* drawing) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    return impl ? impl->origin : PelIntPoint{0, 0};
}

int32_t pelxLoading(PelDrawing* drawing) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    return impl && impl->loading ? 1 : 0;
}
