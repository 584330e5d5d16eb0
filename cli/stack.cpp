#include "cli/stack.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "cli/drill.h"
#include "cli/jobs.h"
#include "cli/report.h"
#include "cli/streams.h"

namespace {

// Rows painted at a time, and the most bytes that their buffer takes.
constexpr int64_t kBandRows = 256;
constexpr int64_t kBandBytes = 48 << 20;
constexpr int32_t kTileColumns = 2048;

// Lays one layer's coverage, painted for the band's columns [x, x + width), over the band.
void PaintLayerTile(const PictureLayer& layer, const PelxPlacement& frame, const PictureOptions& options,
                    const Palette& palette, int64_t pictureWidth, int64_t x, int64_t y, int32_t width, int32_t rows,
                    uint8_t* band, int64_t bandStride) {
    cairo_surface_t* tile = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, rows);
    cairo_t* cairo = cairo_create(tile);
    cairo_translate(cairo, -(double)x, -(double)y);
    if (options.mirror) Mirror(cairo, (double)pictureWidth);
    PelxPlacement place = LayerPlacement(frame, layer);
    if (ShowsDarkField(layer, options)) {
        cairo_set_source_rgb(cairo, 1.0, 1.0, 1.0);
        DarkField(cairo, layer, place);
    }
    pelxPaintCairoPlaced((PelDrawing*)&layer.owned.drawing, cairo, &place, CoverageGrey, nullptr);
    cairo_destroy(cairo);
    cairo_surface_flush(tile);
    const uint8_t* data = cairo_image_surface_get_data(tile);
    const int32_t stride = cairo_image_surface_get_stride(tile);
    // Holes cut through the layers show the picture's background.
    const Rgb& back = palette.background;
    const double opacity = layer.cut ? 1.0 : layer.look.a / 255.0;
    const double colour[3] = {(double)(layer.cut ? back.r : layer.look.r), (double)(layer.cut ? back.g : layer.look.g),
                              (double)(layer.cut ? back.b : layer.look.b)};
    for (int32_t j = 0; data && j < rows; ++j) {
        const uint32_t* from = (const uint32_t*)(data + (int64_t)j * stride);
        uint8_t* to = band + j * bandStride + 3 * x;
        for (int32_t i = 0; i < width; ++i, to += 3) {
            double cover = (from[i] & 0xFF) / 255.0 * opacity;
            if (cover <= 0.0) continue;
            for (int32_t c = 0; c < 3; ++c) to[c] = (uint8_t)std::lround(to[c] + (colour[c] - to[c]) * cover);
        }
    }
    cairo_surface_destroy(tile);
}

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

// Paints the layers into the frame band by band and writes the PNG, margins included. Returns 1,
// -1 for a picture larger than a bitmap may be or a buffer that cannot be had, -5 when writing
// fails.
int32_t PaintPng(const Layers& layers, const PelxPlacement& frame, const PictureSize& size,
                 const PictureOptions& options, const Palette& palette, PngWriter* writer, Progress& progress,
                 size_t file) {
    const int64_t margin = options.margin;
    const int64_t width = size.width - 2 * margin, height = size.height - 2 * margin;
    // The same limit as the filter's own bitmap, so that both ways of painting refuse alike.
    if ((double)((3 * width + 3) / 4 * 4) * (double)height > (double)INT32_MAX) return -1;
    const int64_t bandRows = std::clamp<int64_t>(kBandBytes / (3 * size.width), 1, kBandRows);
    const int64_t bandCount = (height + bandRows - 1) / bandRows;
    // Bands are painted side by side, each into a buffer of its own, as many at a time as there
    // are cores and the memory bound allows; their rows go out in order once a round is done.
    const int64_t bandBytes = 3 * size.width * bandRows;
    const int64_t round = std::clamp<int64_t>(std::min<int64_t>((int64_t)Workers(options),
                                                                 kBandBytes / bandBytes),
                                              1, std::max<int64_t>(bandCount, 1));
    std::vector<std::vector<uint8_t>> bands((size_t)round);
    try {
        for (std::vector<uint8_t>& band : bands) band.resize((size_t)bandBytes);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    RowSink sink = {writer, &palette, size, (int32_t)margin, (int32_t)width, (int32_t)height, options.dpi, {}, false,
                    false, 0, &progress, file};
    sink.line.resize((size_t)(3 * size.width));
    // The frame is placed in inches, so its scale is the picture's true resolution.
    if (!PngStart(writer, (int32_t)size.width, (int32_t)size.height, frame.scale) || !MarginRows(sink)) return -5;
    const int64_t stride = 3 * size.width;
    auto paintBand = [&](int64_t y, uint8_t* band) {
        const int32_t rows = (int32_t)std::min(bandRows, height - y);
        for (int64_t i = 0; i < size.width * rows; ++i) {
            band[3 * i] = palette.background.r;
            band[3 * i + 1] = palette.background.g;
            band[3 * i + 2] = palette.background.b;
        }
        uint8_t* inner = band + 3 * margin;
        for (const auto& layer : layers) {
            for (int64_t x = 0; x < width; x += kTileColumns) {
                int32_t columns = (int32_t)std::min<int64_t>(kTileColumns, width - x);
                PaintLayerTile(*layer, frame, options, palette, width, x, y, columns, rows, inner, stride);
            }
        }
    };
    for (int64_t first = 0; first < bandCount; first += round) {
        const int64_t last = std::min(bandCount, first + round);
        std::vector<std::thread> painters;
        for (int64_t b = first + 1; b < last; ++b) {
            uint8_t* band = bands[(size_t)(b - first)].data();
            try {
                painters.emplace_back(paintBand, b * bandRows, band);
            } catch (const std::system_error&) {
                paintBand(b * bandRows, band);  // no thread to be had: painted here instead
            }
        }
        paintBand(first * bandRows, bands[0].data());
        for (std::thread& painter : painters) painter.join();
        for (int64_t b = first; b < last; ++b) {
            const int64_t y = b * bandRows;
            const int32_t rows = (int32_t)std::min(bandRows, height - y);
            for (int32_t j = 0; j < rows; ++j) {
                if (!PngRow(writer, bands[(size_t)(b - first)].data() + j * stride)) return -5;
            }
            progress.Set(file, 500 + (int32_t)(500.0 * (double)(y + rows) / (double)height));
        }
    }
    if (!MarginRows(sink) || !PngEnd(writer)) return -5;
    return 1;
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

int32_t ReadLayers(const Job& job, const PictureOptions& options, Progress& progress, Layers* layers, std::string* failed) {
    std::vector<std::string> inputs = job.layers.empty() ? std::vector<std::string>{job.input} : job.layers;
    std::string firstEmpty;
    for (const std::string& input : inputs) {
        std::string problem;
        std::string path = InputPath(input, &problem), shown = ShownName(input);
        if (path.empty()) {
            *failed = shown + ": " + problem;
            return -14;
        }
        std::unique_ptr<PictureLayer> layer = ReadLayer(path, options.hostPens);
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
