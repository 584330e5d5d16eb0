// Layers handed over as a drawing loads (pellumin_ext.h): a drawing read only to be painted or
// measured keeps no more than the layers not yet complete and the run being gathered.
#include <memory>
#include <new>
#include <utility>

#include "store.h"

void pelHandOverLayers(PelDrawingImpl& impl, size_t complete, bool end) {
    PelHandOver& handOver = impl.handOver;
    if (!handOver.take) return;
    try {
        std::vector<PelLayer>& layers = pelOwnLayers(impl);
        for (; handOver.handed < complete && handOver.handed < layers.size(); ++handOver.handed) {
            PelLayer& layer = layers[handOver.handed];
            PelLayer kept = {layer.name, layer.visible, layer.flags, {}, {}, {}, {}, {}};
            // Layers move without throwing, so a push that finds no room leaves the layer here.
            handOver.waiting.push_back(std::move(layer));
            handOver.waitingObjects += (int64_t)handOver.waiting.back().objects.size();
            layer = std::move(kept);
        }
        if (handOver.waiting.empty() || (!end && handOver.waitingObjects < handOver.objects)) return;
        auto run = std::make_unique<PelxLayers>();
        run->impl.stamp = impl.stamp;
        run->impl.backColour = impl.backColour;
        run->impl.activeLayer = -1;
        run->impl.layers = std::make_shared<std::vector<PelLayer>>(std::move(handOver.waiting));
        handOver.waiting.clear();
        handOver.waitingObjects = 0;
        handOver.take(run.release(), handOver.user);
    } catch (const std::bad_alloc&) {
        // Tried again when the next layer is complete; at the end nothing is left to try with.
        if (end) handOver.failed = true;
    }
}

void pelxHandOverLayers(PelDrawing* drawing, PelxTakeLayers take, void* user, int64_t objects) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl) return;
    impl->handOver.take = take;
    impl->handOver.user = user;
    impl->handOver.objects = objects;
}

int32_t pelxHandedOverAll(PelDrawing* drawing) {
    PelDrawingImpl* impl = pelImplOf(drawing);
    if (!impl) return 0;
    const PelHandOver& handOver = impl->handOver;
    return !handOver.failed && handOver.waiting.empty() && handOver.handed >= impl->layers->size() ? 1 : 0;
}

void pelxFreeLayers(PelxLayers* layers) { delete layers; }

int64_t pelxLayersObjectCount(const PelxLayers* layers) {
    if (!layers) return 0;
    int64_t count = 0;
    for (const PelLayer& layer : *layers->impl.layers) count += (int64_t)layer.objects.size();
    return count;
}
