#include "cli/stack.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

#include "cli/bands.h"
#include "cli/drill.h"
#include "cli/jobs.h"
#include "cli/report.h"
#include "cli/streams.h"

namespace {

// Lays one layer's coverage, painted for the band's columns [x, x + width), over the band. With
// a plan only the layer's shapes that reach the band are looked at.
void PaintLayerTile(const PictureLayer& layer, const PelxBandPlan* plan, const Blend& blend, int64_t bandIndex,
                    const PelxPlacement& frame, const PictureOptions& options, int64_t pictureWidth, int64_t x, int64_t y,
                    int32_t width, int32_t rows, uint8_t* band, int64_t bandStride, BandWork& work) {
    // A tile starts black, as a new surface does.
    for (int32_t j = 0; j < rows; ++j) std::memset(work.tile.data() + (size_t)j * work.tileStride, 0, (size_t)width);
    cairo_surface_t* tile =
        cairo_image_surface_create_for_data(work.tile.data(), kTileFormat, width, rows, work.tileStride);
    cairo_t* cairo = cairo_create(tile);
    cairo_translate(cairo, -(double)x, -(double)y);
    if (options.mirror) Mirror(cairo, (double)pictureWidth);
    PelxPlacement place = LayerPlacement(frame, layer);
    if (ShowsDarkField(layer, options)) {
        cairo_set_source_rgb(cairo, 1.0, 1.0, 1.0);
        DarkField(cairo, layer, place);
    }
    if (plan) {
        pelxPaintBand(plan, (int32_t)bandIndex, cairo, CoverageGrey, nullptr);
    } else {
        pelxPaintCairoPlaced((PelDrawing*)&layer.owned.drawing, cairo, &place, CoverageGrey, nullptr);
    }
    cairo_destroy(cairo);
    cairo_surface_flush(tile);
    LayTile(cairo_image_surface_get_data(tile), cairo_image_surface_get_stride(tile), width, rows, blend, band,
            bandStride, x);
    cairo_surface_destroy(tile);
}

// Each layer's plan of bands; a layer without one (no room for it) is painted whole in every band.
struct BandPlans {
    std::vector<PelxBandPlan*> plans;
    ~BandPlans() {
        for (PelxBandPlan* plan : plans) pelxFreeBandPlan(plan);
    }
};

}  // namespace

bool ShowsDarkField(const PictureLayer& layer, const PictureOptions& options) {
    return !options.hostPens && layer.hasExtent && layer.report.imagePolarity == 1;
}

void DarkField(cairo_t* cairo, const PictureLayer& layer, const PelxPlacement& place) {
    double x0 = place.x0 + (layer.left - place.left) * place.scale;
    double x1 = place.x0 + (layer.right - place.left) * place.scale;
    double y0 = place.y0 + (place.top - layer.top) * place.scale;
    double y1 = place.y0 + (place.top - layer.bottom) * place.scale;
    cairo_rectangle(cairo, x0, y0, x1 - x0, y1 - y0);
    cairo_fill(cairo);
}

void Mirror(cairo_t* cairo, double width) {
    cairo_translate(cairo, width, 0.0);
    cairo_scale(cairo, -1.0, 1.0);
}

// Paints the layers into the frame band by band and writes the PNG, margins included (see
// WriteBands), the bands with the most shapes first, so that no thread is left with a busy one
// when the rest are done. Returns 1, -1 for a picture larger than a bitmap may be or a buffer that
// cannot be had, -5 when writing fails.
int32_t PaintPng(const Layers& layers, const PelxPlacement& frame, const PictureSize& size,
                 const PictureOptions& options, const Palette& palette, PngWriter* writer, Progress& progress,
                 size_t file) {
    BandLayout layout;
    if (!LayOutBands(size, options, &layout)) return -1;
    BandPlans plans;
    std::vector<Blend> blends;
    std::vector<int64_t> order;
    try {
        for (const auto& layer : layers) {
            PelxPlacement place = LayerPlacement(frame, *layer);
            plans.plans.push_back(layout.count > 1 ? pelxPlanBands((PelDrawing*)&layer->owned.drawing, &place,
                                                                   (int32_t)layout.rows, (int32_t)layout.count)
                                                   : nullptr);
        }
        blends.resize(layers.size());
        for (size_t l = 0; l < layers.size(); ++l) MakeBlend(*layers[l], palette, &blends[l]);
        std::vector<int64_t> shapes((size_t)layout.count, 0);
        for (int64_t b = 0; b < layout.count; ++b) {
            order.push_back(b);
            for (PelxBandPlan* plan : plans.plans) shapes[(size_t)b] += pelxBandShapes(plan, (int32_t)b);
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](int64_t a, int64_t b) { return shapes[(size_t)a] > shapes[(size_t)b]; });
    } catch (const std::bad_alloc&) {
        return -1;
    }
    auto fill = [&](int64_t b, BandWork& work) {
        const int64_t y = b * layout.rows;
        uint8_t* inner = work.band.data() + 3 * layout.margin;
        for (size_t l = 0; l < layers.size(); ++l) {
            for (int64_t x = 0; x < layout.width; x += kTileColumns) {
                int32_t columns = (int32_t)std::min<int64_t>(kTileColumns, layout.width - x);
                PaintLayerTile(*layers[l], plans.plans[l], blends[l], b, frame, options, layout.width, x, y, columns,
                               layout.RowsOf(b), inner, layout.stride, work);
            }
        }
        return true;
    };
    // The frame is placed in inches, so its scale is the picture's true resolution.
    return WriteBands(layout, size, palette, frame.scale, order, (int64_t)Workers(options), writer, progress, file,
                      fill);
}

// What the layer is, found once. A drill file's kind comes from its content: its plating, as the
// drill reader found it. A Gerber layer of holes is plated unless its file function says NonPlated.
static const LayerRole& RoleOf(PictureLayer& layer) {
    if (!layer.role.kind.empty()) return layer.role;
    if (layer.drill) {
        layer.role = {layer.drill->plating == kNonPlated ? "drill-nonplated" : "drill", ""};
        return layer.role;
    }
    layer.role = LayerRoleOf(layer.path, layer.report);
    std::string function(layer.report.fileFunction, strnlen(layer.report.fileFunction, sizeof layer.report.fileFunction));
    for (char& c : function) c = (char)std::tolower((unsigned char)c);
    if (layer.role.kind == "drill" && function.rfind("nonplated", 0) == 0) layer.role.kind = "drill-nonplated";
    return layer.role;
}

// Holes: a drill file, or a Gerber layer that its file function (Plated, NonPlated) or its name
// (.drl, .xln) makes a drill layer. Users stack both kinds with the board alike and expect the
// same board, so both are cut through it.
static bool HoldsHoles(PictureLayer& layer) {
    const std::string& kind = RoleOf(layer).kind;
    return kind == "drill" || kind == "drill-nonplated";
}

void ChooseLooks(const Layers& layers, const PictureOptions& options, Rgb foreground) {
    bool board = std::any_of(layers.begin(), layers.end(), [](const auto& layer) { return !HoldsHoles(*layer); });
    for (const auto& layer : layers) {
        layer->look = layers.size() == 1 ? LayerLook{foreground.r, foreground.g, foreground.b, 255}
                                         : DefaultLook(RoleOf(*layer).kind, RoleOf(*layer).side);
        // Over a board, holes go through it: plated ones inside the rings the copper layers
        // draw, non-plated ones bare.
        layer->cut = layers.size() > 1 && HoldsHoles(*layer) && board;
        for (const std::string& setting : options.colours) {
            std::string name;
            LayerLook look;
            if (ParseColourSetting(setting, &name, &look) && NamesLayer(name, layer->path)) {
                layer->look = look;
                layer->cut = false;
            }
        }
    }
}

void PutHolesLast(Layers* layers) {
    std::stable_partition(layers->begin(), layers->end(), [](const auto& layer) { return !HoldsHoles(*layer); });
}

// Whether a layer was read to its end and has nothing to draw: a silkscreen a CAD tool writes
// for a side without components, a drill file without holes.
static bool DrawsNothing(const PictureLayer& layer) {
    if (layer.result != 0) return false;
    return layer.drill ? layer.drill->stopLine == 0 : layer.report.charactersLeft < 0;
}

int32_t ReadLayers(const Job& job, const PictureOptions& options, Progress& progress, Layers* layers, std::string* failed,
                   bool measureOnly) {
    std::vector<std::string> inputs = job.layers.empty() ? std::vector<std::string>{job.input} : job.layers;
    std::string firstEmpty;
    for (const std::string& input : inputs) {
        std::string problem;
        std::string path = InputPath(input, &problem), shown = ShownName(input);
        if (path.empty()) {
            *failed = shown + ": " + problem;
            return -14;
        }
        std::unique_ptr<PictureLayer> layer = measureOnly && !IsDrillFile(path) ? MeasureLayer(path, options.hostPens)
                                                                 : ReadLayer(path, options.hostPens);
        layer->shown = shown;
        progress.Warn(LayerWarnings(shown, *layer));
        // One empty layer of a stack leaves the rest of the board worth seeing: it is left out,
        // and said so. A layer the reader stopped in fails the stack, whose picture would lie.
        if (inputs.size() > 1 && DrawsNothing(*layer)) {
            std::string failure = LayerFailure(shown, *layer);
            if (firstEmpty.empty()) firstEmpty = failure;
            progress.Say(shown + ": warning: " + failure.substr(shown.size() + 2) + "; the stack is drawn without it");
            continue;
        }
        if (layer->result != 1) {
            *failed = LayerFailure(shown, *layer);
            return layer->result;
        }
        layers->push_back(std::move(layer));
    }
    if (layers->empty()) {
        *failed = firstEmpty;
        return 0;
    }
    PutHolesLast(layers);
    return 1;
}

std::string PlaceLayers(const Layers& layers, const PictureOptions& options, PictureSize* size, PelxPlacement* frame) {
    double left = 0, bottom = 0, right = 0, top = 0;
    Extent extent;
    if (FrameOf(layers, &left, &bottom, &right, &top)) extent = {true, right - left, top - bottom};
    std::string problem = ChooseSize(options, extent, size);
    if (!problem.empty()) return problem;
    double margin = (double)options.margin;
    double width = (double)size->width - 2 * margin, height = (double)size->height - 2 * margin;
    if (!extent.known || pelxPlace(left, bottom, right, top, margin, margin, width, height, frame) != 1) {
        *frame = {1.0, margin, margin, left, top};
    }
    // A picture sized by its resolution has exactly that many pixels per inch, centred.
    if (extent.known && !SizeGiven(options) && options.dpi > 0.0) {
        *frame = {options.dpi, margin + (width - extent.width * options.dpi) / 2.0,
                  margin + (height - extent.height * options.dpi) / 2.0, left, top};
    }
    return "";
}

namespace {

// Where a layer lies in the stack, counted from the side away from the viewer: that side's silk,
// paste, mask and copper, the inner copper, then the near side's copper, mask, paste and silk,
// and over all of them what has no side: the outline, then the drill holes, which go through
// everything. A copper, mask, paste or silk layer whose side neither its file function nor its
// name tells is taken for a top layer.
int32_t StackRank(const std::string& kind, std::string side, bool fromBelow) {
    static const char* const kFarToNear[] = {"silk", "paste", "mask", "copper"};
    bool sided = kind == "copper" || kind == "mask" || kind == "paste" || kind == "silk";
    if (!sided) return kind == "drill" || kind == "drill-nonplated" ? 11 : kind == "outline" ? 10 : 9;
    if (side.empty()) side = "top";
    if (side == "inner") return 4;
    int32_t order = (int32_t)(std::find(std::begin(kFarToNear), std::end(kFarToNear), kind) - std::begin(kFarToNear));
    bool near = (side == "top") != fromBelow;
    return near ? 8 - order : order;
}

}  // namespace

void OrderLayers(Layers* layers, bool fromBelow) {
    std::vector<std::pair<int32_t, std::unique_ptr<PictureLayer>>> ranked;
    for (auto& layer : *layers) {
        int32_t rank = StackRank(RoleOf(*layer).kind, RoleOf(*layer).side, fromBelow);
        ranked.emplace_back(rank, std::move(layer));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < ranked.size(); ++i) (*layers)[i] = std::move(ranked[i].second);
}
