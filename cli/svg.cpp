// gbr svg: drawings written out as SVG while their objects are walked, so that the document is
// never held in memory, and kept small:
// - styles are classes, each defined once, in a <style> element where it is first used;
// - strokes of one class that follow each other (tracks, arcs, round pads as dots) share one
//   path, in relative coordinates;
// - the pieces of one flash are a group, and a flash drawn again, anywhere, is a <use> of the
//   first one;
// - coordinates are rounded to the picture's precision (see Precision).
// What is painted follows the vector library's painter (pellumin/paint.h): pens, brushes,
// hairlines, specks, clear objects in the background colour. Several layers (--stack) are each a
// group, a mask of the layer's coverage over a rectangle of its colour, so that a layer's clear
// shapes cut only its own dark ones.
#include "cli/svg.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/inspect.h"
#include "cli/outputs.h"
#include "cli/report.h"
#include "cli/sizing.h"
#include "cli/stack.h"
#include "cli/streams.h"
#include "pellumin/pellumin_ext.h"

namespace {

constexpr double kRadiansPerDegree = std::numbers::pi / 180.0;
// Objects in one flash at most; a macro of more pieces becomes several groups.
constexpr size_t kGroupPieces = 24;
// Bytes of the shapes remembered for <use>, their text and an estimate of the map's own share:
// small next to the drawing's own memory, and ample for every flash of a real board, whose
// pieces can be many-point outlines of a kilobyte or more (a thermal of four rounded spokes).
// The longest shape remembered keeps one odd flash from taking it all.
constexpr size_t kShapeMemory = size_t(8) << 20;
constexpr size_t kLongestShape = size_t(64) << 10;
constexpr size_t kShapeOverhead = 96;
// Bytes of one shared path before the next one begins, so that no line grows without end.
constexpr size_t kLongestPath = size_t(1) << 15;
constexpr size_t kBufferBytes = size_t(1) << 16;

// ---- Text ----

// The document's bytes on their way to the file; the first failed write's errno is kept and
// later writes are dropped.
struct Sink {
    FILE* file = nullptr;
    std::string buffer;
    int error = 0;

    void Flush() {
        if (error == 0 && !buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
            error = errno != 0 ? errno : EIO;
        }
        buffer.clear();
    }
    void Put(std::string_view text) {
        buffer.append(text);
        if (buffer.size() >= kBufferBytes) Flush();
    }
};

// Coordinates are whole steps of the grid, 10^-decimals pixels, so that relative steps add up
// exactly to the absolute points they came from.
struct Grid {
    int32_t decimals = 2;
    double steps = 100.0;  // per pixel
};

struct Point {
    int64_t x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

// Far outside any picture: such a value is clamped, not turned into an overflow.
constexpr double kFarthest = 1e15;

int64_t ToGrid(double pixels, const Grid& grid) {
    double steps = std::clamp(pixels * grid.steps, -kFarthest, kFarthest);
    return std::llround(steps);
}

// A whole number of steps as a decimal, without trailing zeros: 12340 steps of 0.01 are 123.4.
void PutSteps(std::string& out, int64_t steps, const Grid& grid) {
    if (steps < 0) {
        out += '-';
        steps = -steps;
    }
    char digits[32];
    int32_t n = std::snprintf(digits, sizeof digits, "%0*lld", grid.decimals + 1, (long long)steps);
    int32_t whole = n - grid.decimals;
    out.append(digits, (size_t)whole);
    int32_t last = n;
    while (last > whole && digits[last - 1] == '0') --last;
    if (last > whole) {
        out += '.';
        out.append(digits + whole, (size_t)(last - whole));
    }
}

std::string Steps(int64_t steps, const Grid& grid) {
    std::string out;
    PutSteps(out, steps, grid);
    return out;
}

std::string Hex(uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", (unsigned)(rgb & 0xFF), (unsigned)((rgb >> 8) & 0xFF),
                  (unsigned)((rgb >> 16) & 0xFF));
    return text;
}

// The length of the UTF-8 character that starts at `at`, or 0 when the bytes there are not one
// (a file name can be any bytes): overlong forms, surrogates and code points past U+10FFFF
// included, which XML does not take either.
size_t Utf8Length(const std::string& text, size_t at) {
    const unsigned char c = (unsigned char)text[at];
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = (unsigned char)text[at + i];
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3F);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    bool valid = code >= kLeast[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) && code != 0xFFFE &&
                 code != 0xFFFF;
    return valid ? length : 0;
}

// Text for an element's content or an attribute: markup characters as entities, control
// characters as spaces, and bytes that are no UTF-8 as U+FFFD, so that the document stays
// well-formed whatever a file's name is.
std::string Escaped(const std::string& text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const char c = text[at];
        size_t length = Utf8Length(text, at);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += length == 1 && (unsigned char)c < 0x20 ? std::string(" ") : text.substr(at, length);
        }
        at += length;
    }
    return out;
}

// Path data in relative commands after its first move: numbers are separated by a space, or by
// nothing where a minus sign separates them, and a command that repeats is not written again.
struct PathText {
    std::string text;
    Point at, start;  // the current point and the start of its figure
    Point first;      // the first move's point, and where the text after that move begins
    size_t afterFirst = 0;
    char command = 0;
    bool any = false;
    bool fresh = true;  // nothing written since the last command letter
    const Grid* grid = nullptr;

    void Command(char letter) {
        if (letter != command || letter == 'M' || letter == 'm') {
            text += letter;
            // The numbers after a move that go on are lines: "m1 2 3 4" moves, then draws.
            command = letter == 'm' ? 'l' : letter == 'M' ? 'L' : letter;
            fresh = true;
        }
    }
    void Number(int64_t steps) {
        if (!fresh && steps >= 0) text += ' ';
        PutSteps(text, steps, *grid);
        fresh = false;
    }
    void Flag(bool on) {
        if (!fresh) text += ' ';
        text += on ? '1' : '0';
        fresh = false;
    }
    void MoveTo(Point p) {
        if (!any) {
            Command('M');
            Number(p.x);
            Number(p.y);
            any = true;
            first = p;
            afterFirst = text.size();
        } else if (!(p == at)) {
            Command('m');
            Number(p.x - at.x);
            Number(p.y - at.y);
        }
        at = start = p;
    }
    void LineTo(Point p) {
        if (!any) return MoveTo(p);
        Command('l');
        Number(p.x - at.x);
        Number(p.y - at.y);
        at = p;
    }
    // A figure of no length: with round caps, a dot of the pen.
    void Dot(Point p) {
        MoveTo(p);
        Command('h');
        Number(0);
    }
    void ArcTo(int64_t radius, bool large, bool clockwise, Point p) {
        Command('a');
        Number(radius);
        Number(radius);
        Number(0);
        Flag(large);
        Flag(clockwise);
        Number(p.x - at.x);
        Number(p.y - at.y);
        at = p;
    }
    void CurveTo(Point a, Point b, Point c) {
        if (!any) MoveTo(a);
        Command('c');
        for (const Point& p : {a, b, c}) {
            Number(p.x - at.x);
            Number(p.y - at.y);
        }
        at = c;
    }
    void Close() {
        text += 'z';
        command = 'z';
        fresh = true;
        at = start;
    }
};

// ---- Objects ----

bool Finite(const InspectedObject& o) {
    for (double v : {o.x0, o.y0, o.x1, o.y1, o.cx, o.cy, o.radius, o.start, o.sweep, o.halfWidth, o.halfHeight}) {
        if (!std::isfinite(v)) return false;
    }
    for (const InspectedPoint& p : o.points) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return true;
}

bool Paints(int32_t kind) {
    return (kind >= kPelPoint && kind <= kPelPreparedPath) || kind == kPelPolylinePath || kind == kPelBezierPath;
}

bool Filled(const InspectedObject& o) { return o.hasBrush && o.brushStyle != (int32_t)kBsHollow; }

bool Hairline(const InspectedObject& o) {
    bool thinnest = std::fabs((double)o.penWidth) <= 1.0 && std::fabs((double)o.penHeight) <= 1.0;
    return thinnest || (Filled(o) && o.colour == o.fill);
}

// How one layer's drawing lands on the picture, and which colours it is shown in.
struct Placing {
    PelxPlacement place;
    Grid grid;
    uint32_t (*map)(uint32_t, void*);
    void* user;
    // For a nib that is no circle: picture points are taken into the nib's space by this matrix.
    bool nibSpace = false;
    double toNib[4] = {1, 0, 0, 1};
    // Picture points are given from here (exact pixels), so that a shape's steps do not depend on
    // where it stands; `first`, when set, learns the first point mapped.
    double originX = 0.0, originY = 0.0;
    struct First {
        bool known = false;
        double x = 0.0, y = 0.0;
    }* first = nullptr;
};

Point Map(const Placing& placing, double x, double y) {
    const PelxPlacement& p = placing.place;
    double px = p.x0 + (x - p.left) * p.scale, py = p.y0 + (p.top - y) * p.scale;
    if (placing.nibSpace) {
        const double* m = placing.toNib;
        double u = m[0] * px + m[2] * py, v = m[1] * px + m[3] * py;
        px = u, py = v;
    }
    if (placing.first != nullptr && !placing.first->known) *placing.first = {true, px, py};
    return {ToGrid(px - placing.originX, placing.grid), ToGrid(py - placing.originY, placing.grid)};
}

int64_t Length(const Placing& placing, double units) {
    return ToGrid(std::fabs(units) * placing.place.scale, placing.grid);
}

// Angles are counter-clockwise with y up in the drawing and come out clockwise on the picture,
// whose y points down; a sweep of a full turn or more is one full turn, in two halves.
void Arc(PathText& path, const Placing& placing, double cx, double cy, double radius, double start, double sweep,
         bool moveFirst) {
    sweep = std::clamp(sweep, -360.0, 360.0);
    int64_t r = Length(placing, radius);
    auto at = [&](double degrees) {
        double a = degrees * kRadiansPerDegree;
        return Map(placing, cx + std::fabs(radius) * std::cos(a), cy + std::fabs(radius) * std::sin(a));
    };
    Point from = at(start);
    if (moveFirst) {
        path.MoveTo(from);
    } else {
        path.LineTo(from);
    }
    if (r == 0 || sweep == 0.0) {
        path.LineTo(from);
        return;
    }
    bool clockwise = sweep < 0.0;  // on the picture: the drawing's counter-clockwise is clockwise there
    if (std::fabs(sweep) >= 360.0) {
        path.ArcTo(r, false, clockwise, at(start + sweep / 2.0));
        path.ArcTo(r, false, clockwise, at(start + sweep));
        return;
    }
    path.ArcTo(r, std::fabs(sweep) > 180.0, clockwise, at(start + sweep));
}

// The outline of an object, as the painter walks it (pellumin/outline.h).
void Outline(PathText& path, const Placing& placing, const InspectedObject& o) {
    const std::vector<InspectedPoint>& g = o.points;
    auto point = [&](size_t i) { return Map(placing, g[i].x, g[i].y); };
    switch (o.kind) {
        case kPelPoint:
            path.Dot(Map(placing, o.x0, o.y0));
            return;
        case kPelLine:
            path.MoveTo(Map(placing, o.x0, o.y0));
            path.LineTo(Map(placing, o.x1, o.y1));
            return;
        case kPelRectangle:
            path.MoveTo(Map(placing, o.x0, o.y0));
            path.LineTo(Map(placing, o.x1, o.y0));
            path.LineTo(Map(placing, o.x1, o.y1));
            path.LineTo(Map(placing, o.x0, o.y1));
            path.Close();
            return;
        case kPelPolyline:
        case kPelPolylinePath:
        case kPelPolygon:
            for (size_t i = 0; i < g.size(); ++i) i == 0 ? path.MoveTo(point(i)) : path.LineTo(point(i));
            if (o.kind == kPelPolygon && !g.empty()) path.Close();
            return;
        case kPelBezier:
        case kPelBezierPath: {
            if (g.empty()) return;
            path.MoveTo(point(0));
            size_t i = 1;
            for (; i + 2 < g.size(); i += 3) path.CurveTo(point(i), point(i + 1), point(i + 2));
            for (; i < g.size(); ++i) path.LineTo(point(i));
            if (o.kind == kPelBezierPath) path.Close();
            return;
        }
        case kPelEllipse: {
            double a = std::fabs(o.halfWidth), b = std::fabs(o.halfHeight);
            if (Length(placing, a) == 0 || Length(placing, b) == 0) {
                bool wide = a >= b;
                path.MoveTo(Map(placing, o.cx - (wide ? a : 0.0), o.cy - (wide ? 0.0 : b)));
                path.LineTo(Map(placing, o.cx + (wide ? a : 0.0), o.cy + (wide ? 0.0 : b)));
                return;
            }
            // Two half ellipses; the arc command takes both radii.
            Point left = Map(placing, o.cx - a, o.cy), right = Map(placing, o.cx + a, o.cy);
            int64_t rx = Length(placing, a), ry = Length(placing, b);
            path.MoveTo(left);
            for (Point to : {right, left}) {
                path.Command('a');
                path.Number(rx);
                path.Number(ry);
                path.Number(0);
                path.Flag(false);
                path.Flag(false);
                path.Number(to.x - path.at.x);
                path.Number(to.y - path.at.y);
                path.at = to;
            }
            path.Close();
            return;
        }
        case kPelCircle:
            if (o.radius == 0.0) {
                path.Dot(Map(placing, o.cx, o.cy));
                return;
            }
            Arc(path, placing, o.cx, o.cy, o.radius, 0.0, 360.0, true);
            path.Close();
            return;
        case kPelArc:
            Arc(path, placing, o.cx, o.cy, o.radius, o.start, o.sweep, true);
            return;
        case kPelPie:
            path.MoveTo(Map(placing, o.cx, o.cy));
            Arc(path, placing, o.cx, o.cy, o.radius, o.start, o.sweep, false);
            path.Close();
            return;
        case kPelChord:
            Arc(path, placing, o.cx, o.cy, o.radius, o.start, o.sweep, true);
            path.Close();
            return;
        case kPelPathByObject:
        case kPelPath:
        case kPelPreparedPath: {
            // Windows point types; an unknown type, or a curve cut short, is passed over.
            size_t i = 0;
            while (i < g.size()) {
                uint8_t kind = i < o.pointKinds.size() ? o.pointKinds[i] : 0;
                uint8_t type = kind & (uint8_t)~kPtCloseFigure;
                bool close = (kind & kPtCloseFigure) != 0;
                if (type == kPtMoveTo) {
                    path.MoveTo(point(i++));
                } else if (type == kPtLineTo) {
                    path.LineTo(point(i++));
                } else if (type == kPtBezierTo && i + 2 < g.size()) {
                    path.CurveTo(point(i), point(i + 1), point(i + 2));
                    close = i + 2 < o.pointKinds.size() && (o.pointKinds[i + 2] & kPtCloseFigure) != 0;
                    i += 3;
                } else {
                    ++i;
                    continue;
                }
                if (close) path.Close();
            }
            return;
        }
        default:
            return;
    }
}

// The object's box on the picture, in steps; false when it has no point.
bool Box(const Placing& placing, const InspectedObject& o, Point* low, Point* high) {
    std::vector<Point> points;
    switch (o.kind) {
        case kPelLine:
        case kPelRectangle:
            points = {Map(placing, o.x0, o.y0), Map(placing, o.x1, o.y1)};
            break;
        case kPelCircle:
        case kPelArc:
        case kPelPie:
        case kPelChord:
            points = {Map(placing, o.cx - std::fabs(o.radius), o.cy - std::fabs(o.radius)),
                      Map(placing, o.cx + std::fabs(o.radius), o.cy + std::fabs(o.radius))};
            break;
        case kPelEllipse:
            points = {Map(placing, o.cx - std::fabs(o.halfWidth), o.cy - std::fabs(o.halfHeight)),
                      Map(placing, o.cx + std::fabs(o.halfWidth), o.cy + std::fabs(o.halfHeight))};
            break;
        default:
            if (o.points.empty()) points = {Map(placing, o.x0, o.y0)};
            for (const InspectedPoint& p : o.points) points.push_back(Map(placing, p.x, p.y));
    }
    if (points.empty()) return false;
    *low = *high = points[0];
    for (const Point& p : points) {
        low->x = std::min(low->x, p.x), low->y = std::min(low->y, p.y);
        high->x = std::max(high->x, p.x), high->y = std::max(high->y, p.y);
    }
    return true;
}

// ---- The document ----

// How an element is painted: a fill, a stroke of a width, or both.
struct Look {
    bool filled = false, stroked = false;
    uint32_t fill = 0, stroke = 0;
    int64_t width = 0;  // steps
    bool operator==(const Look&) const = default;
};

// One filled object of a flash: its first point on the picture, and the rest of it from there.
struct Piece {
    std::string lookClass;
    bool circle = false;   // written as <circle>, `rest` its radius
    double x = 0, y = 0;   // the first point, in exact pixels
    std::string rest;      // path data after the first move, in steps from the first point
    Point low, high;       // its box
    Look look;
    int64_t radius = 0;
};

struct Shape {
    std::string id;
    Point anchor;
};

class SvgDocument {
public:
    SvgDocument(FILE* file, const Grid& grid) : grid_(grid) { sink_.file = file; }

    int error() const { return sink_.error; }

    void Begin(const PictureSize& size, double pixelsPerInch, const Rgb& background, bool mirror) {
        std::string width = std::to_string(size.width), height = std::to_string(size.height);
        std::string physical;
        if (pixelsPerInch > 0.0) {
            char text[128];
            std::snprintf(text, sizeof text, "width=\"%.4fmm\" height=\"%.4fmm\"",
                          (double)size.width / pixelsPerInch * 25.4, (double)size.height / pixelsPerInch * 25.4);
            physical = text;
        } else {
            physical = "width=\"" + width + "px\" height=\"" + height + "px\"";
        }
        sink_.Put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                  "version=\"1.1\" " + physical + " viewBox=\"0 0 " + width + " " + height +
                  "\" fill-rule=\"evenodd\" stroke-linecap=\"round\" stroke-linejoin=\"round\">\n");
        uint32_t back = (uint32_t)background.r | (uint32_t)background.g << 8 | (uint32_t)background.b << 16;
        sink_.Put("<rect width=\"" + width + "\" height=\"" + height + "\" fill=\"" + Hex(back) + "\"/>\n");
        if (mirror) sink_.Put("<g transform=\"matrix(-1 0 0 1 " + width + " 0)\">\n");
        mirror_ = mirror;
    }

    void End() {
        FinishGroup();
        FinishPath();
        if (mirror_) sink_.Put("</g>\n");
        sink_.Put("</svg>\n");
        sink_.Flush();
    }

    // Raw elements between objects: what is pending is written first, so that order holds.
    void Element(const std::string& text) {
        FinishGroup();
        FinishPath();
        sink_.Put(text);
    }

    // A new layer of flashes: groups and shared paths do not reach across it, nor do <use>s
    // across masks.
    void Break(bool forgetShapes) {
        FinishGroup();
        FinishPath();
        if (forgetShapes) {
            shapes_.clear();
            shapeBytes_ = 0;
        }
    }

    void Object(const InspectedObject& o, const Placing& placing);

private:
    std::string ClassOf(const Look& look);
    void StrokeInto(const std::string& lookClass, const std::function<void(PathText&)>& draw);
    void FinishPath();
    void AddPiece(Piece piece, int32_t layer);
    void FinishGroup();
    std::string PieceElement(const Piece& piece, Point first, bool withId, const std::string& id) const;
    void EllipticalNib(const InspectedObject& o, const Placing& placing, const Look& look, double nibX, double nibY);

    Sink sink_;
    Grid grid_;
    bool mirror_ = false;
    std::unordered_map<std::string, std::string> classes_;
    PathText path_;
    std::string pathClass_;
    std::vector<Piece> group_;
    int32_t groupLayer_ = -1;
    Point groupLow_, groupHigh_;
    std::unordered_map<std::string, Shape> shapes_;
    size_t shapeBytes_ = 0;
    int64_t ids_ = 0;
};

std::string SvgDocument::ClassOf(const Look& look) {
    std::string key = (look.filled ? Hex(look.fill) : "none") + (look.stroked ? Hex(look.stroke) + Steps(look.width, grid_) : "");
    auto found = classes_.find(key);
    if (found != classes_.end()) return found->second;
    // Names a, b, ..., z, aa, ab, ...
    std::string name;
    for (size_t n = classes_.size();; n = n / 26 - 1) {
        name.insert(name.begin(), (char)('a' + n % 26));
        if (n < 26) break;
    }
    std::string rule = "." + name + "{fill:" + (look.filled ? Hex(look.fill) : "none");
    if (look.stroked) {
        rule += ";stroke:" + Hex(look.stroke) + ";stroke-width:" + Steps(look.width, grid_);
    }
    rule += "}";
    // Defined where first used, ahead of the elements still pending: CSS applies to the whole
    // document wherever its rules stand, and a style element may stand between any two.
    sink_.Put("<style>" + rule + "</style>\n");
    classes_.emplace(key, name);
    return name;
}

void SvgDocument::FinishPath() {
    if (!path_.any) return;
    sink_.Put("<path class=\"" + pathClass_ + "\" d=\"" + path_.text + "\"/>\n");
    path_ = PathText{};
    pathClass_.clear();
}

void SvgDocument::StrokeInto(const std::string& lookClass, const std::function<void(PathText&)>& draw) {
    FinishGroup();
    if (lookClass != pathClass_ || path_.text.size() > kLongestPath) FinishPath();
    pathClass_ = lookClass;
    path_.grid = &grid_;
    draw(path_);
}

std::string SvgDocument::PieceElement(const Piece& piece, Point first, bool withId, const std::string& id) const {
    std::string out = piece.circle ? "<circle" : "<path";
    if (withId) out += " id=\"" + id + "\"";
    out += " class=\"" + piece.lookClass + "\"";
    if (piece.circle) {
        out += " cx=\"" + Steps(first.x, grid_) + "\" cy=\"" + Steps(first.y, grid_) + "\" r=\"" + piece.rest + "\"/>";
    } else {
        out += " d=\"M" + Steps(first.x, grid_) + (first.y < 0 ? "" : " ") + Steps(first.y, grid_) + piece.rest + "\"/>";
    }
    return out;
}

void SvgDocument::AddPiece(Piece piece, int32_t layer) {
    bool joins = !group_.empty() && layer == groupLayer_ && group_.size() < kGroupPieces;
    if (joins) {
        // A piece like the flash's first one starts the next flash; so does one that does not
        // touch the flash.
        const Piece& first = group_.front();
        bool again = piece.lookClass == first.lookClass && piece.circle == first.circle && piece.rest == first.rest;
        bool touches = piece.low.x <= groupHigh_.x + 1 && piece.high.x + 1 >= groupLow_.x &&
                       piece.low.y <= groupHigh_.y + 1 && piece.high.y + 1 >= groupLow_.y;
        joins = !again && touches;
    }
    // The pending path is written when the group is: strokes before it stay before it.
    if (!joins) FinishGroup();
    if (group_.empty()) {
        groupLayer_ = layer;
        groupLow_ = piece.low;
        groupHigh_ = piece.high;
    }
    groupLow_.x = std::min(groupLow_.x, piece.low.x), groupLow_.y = std::min(groupLow_.y, piece.low.y);
    groupHigh_.x = std::max(groupHigh_.x, piece.high.x), groupHigh_.y = std::max(groupHigh_.y, piece.high.y);
    group_.push_back(std::move(piece));
}

void SvgDocument::FinishGroup() {
    if (group_.empty()) return;
    std::vector<Piece> group = std::move(group_);
    group_.clear();
    const Piece& first = group.front();
    // A round pad alone is a dot of its diameter, in a path it shares with the strokes beside it.
    if (group.size() == 1 && first.circle && (!first.look.stroked || first.look.stroke == first.look.fill)) {
        Look dot = {false, true, 0, first.look.fill, 2 * first.radius + (first.look.stroked ? first.look.width : 0)};
        std::string lookClass = ClassOf(dot);
        if (lookClass != pathClass_ || path_.text.size() > kLongestPath) FinishPath();
        pathClass_ = lookClass;
        path_.grid = &grid_;
        path_.Dot({ToGrid(first.x, grid_), ToGrid(first.y, grid_)});
        return;
    }
    FinishPath();
    // Each piece stands where the flash's first point does, plus its own offset from there: both
    // are rounded apart, so that a flash drawn again elsewhere has the same offsets and shapes.
    Point anchor = {ToGrid(first.x, grid_), ToGrid(first.y, grid_)};
    std::vector<Point> at;
    std::string signature;
    for (const Piece& piece : group) {
        Point offset = {ToGrid(piece.x - first.x, grid_), ToGrid(piece.y - first.y, grid_)};
        at.push_back({anchor.x + offset.x, anchor.y + offset.y});
        signature += piece.lookClass + (piece.circle ? "o" : "p") + std::to_string(offset.x) + "," +
                     std::to_string(offset.y) + piece.rest + ";";
    }
    auto found = shapes_.find(signature);
    if (found != shapes_.end()) {
        Point offset = {anchor.x - found->second.anchor.x, anchor.y - found->second.anchor.y};
        // xlink:href rather than SVG 2's bare href: older importers and converters know only it.
        std::string use = "<use xlink:href=\"#" + found->second.id + "\"";
        if (offset.x != 0) use += " x=\"" + Steps(offset.x, grid_) + "\"";
        if (offset.y != 0) use += " y=\"" + Steps(offset.y, grid_) + "\"";
        sink_.Put(use + "/>\n");
        return;
    }
    size_t bytes = signature.size() + kShapeOverhead;
    bool remembered = signature.size() <= kLongestShape && shapeBytes_ + bytes <= kShapeMemory;
    std::string id;
    if (remembered) {
        shapeBytes_ += bytes;
        char text[24];
        std::snprintf(text, sizeof text, "s%llx", (unsigned long long)ids_++);
        id = text;
        shapes_.emplace(std::move(signature), Shape{id, anchor});
    }
    if (group.size() == 1) {
        sink_.Put(PieceElement(first, at[0], remembered, id) + "\n");
        return;
    }
    sink_.Put(remembered ? "<g id=\"" + id + "\">" : "<g>");
    for (size_t i = 0; i < group.size(); ++i) sink_.Put(PieceElement(group[i], at[i], false, ""));
    sink_.Put("</g>\n");
}

// A nib that is no circle: the stroke is drawn in the nib's own space, where the nib is a circle
// of one unit, and turned and stretched back as the painter turns and stretches its pen. Arcs are
// walked as lines there, since a circle stretched is no circle.
void SvgDocument::EllipticalNib(const InspectedObject& o, const Placing& placing, const Look& look, double nibX,
                                double nibY) {
    FinishGroup();
    FinishPath();
    double turn = -(o.rotated ? std::fmod(o.rotation, 360.0) : 0.0) * kRadiansPerDegree;
    double c = std::cos(turn), s = std::sin(turn);
    const double a = c * nibX, b = s * nibX, cc = -s * nibY, d = c * nibY;
    const double det = a * d - b * cc;
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) return;
    InspectedObject flat = o;
    bool curved = o.kind == kPelArc || o.kind == kPelCircle || o.kind == kPelPie || o.kind == kPelChord ||
                  o.kind == kPelEllipse;
    if (curved) {
        bool whole = o.kind == kPelCircle || o.kind == kPelEllipse;
        double start = whole ? 0.0 : o.start, sweep = whole ? 360.0 : std::clamp(o.sweep, -360.0, 360.0);
        double rx = o.kind == kPelEllipse ? std::fabs(o.halfWidth) : std::fabs(o.radius);
        double ry = o.kind == kPelEllipse ? std::fabs(o.halfHeight) : std::fabs(o.radius);
        flat.points.clear();
        if (o.kind == kPelPie) flat.points.push_back({o.cx, o.cy});
        int32_t steps = std::max(8, (int32_t)std::ceil(std::fabs(sweep) / 5.0));
        for (int32_t i = 0; i <= steps; ++i) {
            double angle = (start + sweep * i / steps) * kRadiansPerDegree;
            flat.points.push_back({o.cx + rx * std::cos(angle), o.cy + ry * std::sin(angle)});
        }
        flat.kind = o.kind == kPelArc ? kPelPolyline : kPelPolygon;
    }
    Placing nib = placing;
    nib.nibSpace = true;
    nib.toNib[0] = d / det, nib.toNib[1] = -b / det, nib.toNib[2] = -cc / det, nib.toNib[3] = a / det;
    PathText path;
    path.grid = &grid_;
    Outline(path, nib, flat);
    if (!path.any) return;
    std::string lookClass = ClassOf({false, true, 0, look.stroke, ToGrid(1.0, grid_)});
    char matrix[160];
    std::snprintf(matrix, sizeof matrix, "matrix(%.9g %.9g %.9g %.9g 0 0)", a, b, cc, d);
    sink_.Put("<path class=\"" + lookClass + "\" transform=\"" + matrix + "\" d=\"" + path.text + "\"/>\n");
}

void SvgDocument::Object(const InspectedObject& o, const Placing& placing) {
    if (!Paints(o.kind) || !Finite(o)) return;
    bool filled = Filled(o);
    bool outlined = o.penStyle != kPsNull;
    if (!filled && !outlined) return;
    Look look;
    double scale = placing.place.scale;
    double nibX = std::max(std::fabs((double)o.penWidth) * scale, 1.0);
    double nibY = std::max(std::fabs((double)o.penHeight) * scale, 1.0);
    bool hairline = Hairline(o);
    if (filled) look.filled = true, look.fill = placing.map(o.fill, placing.user);
    if (outlined) {
        look.stroked = true;
        look.stroke = placing.map(o.colour, placing.user);
        look.width = ToGrid(hairline ? 1.0 : nibX, grid_);
    }
    if (outlined && !hairline && std::fabs(nibX - nibY) > 1e-9 * std::max(nibX, nibY)) {
        // The fill as a piece of its own, then the stroke with its nib.
        if (filled) {
            InspectedObject fill = o;
            fill.penStyle = kPsNull;
            Object(fill, placing);
        }
        EllipticalNib(o, placing, look, nibX, nibY);
        return;
    }
    Point low, high;
    if (!Box(placing, o, &low, &high)) return;
    if (filled && !outlined) {
        // A fill smaller than a pixel gets a hairline in its own colour, so that it stays visible.
        int64_t pixel = ToGrid(1.0, grid_);
        if (high.x - low.x < pixel || high.y - low.y < pixel) {
            look.stroked = true;
            look.stroke = look.fill;
            look.width = pixel;
        }
    }
    if (!filled) {
        StrokeInto(ClassOf(look), [&](PathText& path) { Outline(path, placing, o); });
        return;
    }
    Piece piece;
    piece.lookClass = ClassOf(look);
    piece.look = look;
    piece.low = low;
    piece.high = high;
    Placing::First first;
    Placing from = placing;
    from.first = &first;
    if (o.kind == kPelCircle && o.radius != 0.0) {
        Map(from, o.cx, o.cy);
        piece.circle = true;
        piece.radius = Length(placing, o.radius);
        piece.rest = Steps(piece.radius, grid_);
    } else {
        // Once to find where the outline starts, once more in steps from there.
        PathText where;
        where.grid = &grid_;
        Outline(where, from, o);
        if (!where.any || !first.known) return;
        from.first = nullptr;
        from.originX = first.x, from.originY = first.y;
        PathText path;
        path.grid = &grid_;
        Outline(path, from, o);
        piece.rest = path.text.substr(path.afterFirst);
    }
    piece.x = first.x, piece.y = first.y;
    AddPiece(std::move(piece), o.layer);
}

// The picture's precision: the step of the finest file's coordinates as it lands on the picture,
// but no finer than a hundredth of a pixel, which no eye or printer tells apart even when the
// picture is looked at ten times larger.
constexpr int32_t kMostDecimals = 2;

Grid Precision(const Layers& layers, const PelxPlacement& frame) {
    int32_t decimals = 0;
    for (const auto& layer : layers) {
        const ReaderReport& report = layer->report;
        int32_t digits = std::max(report.xDecimalDigits, report.yDecimalDigits);
        if (digits <= 0) digits = 6;
        double scale = report.drawingScale > 0.0 ? report.drawingScale : 1.0;
        double step = std::pow(10.0, -digits) * scale * LayerPlacement(frame, *layer).scale;
        if (!(step > 0.0) || !std::isfinite(step)) continue;
        decimals = std::max(decimals, (int32_t)std::ceil(-std::log10(step) - 1e-9));
    }
    Grid grid;
    grid.decimals = std::clamp(decimals, 0, kMostDecimals);
    grid.steps = std::pow(10.0, grid.decimals);
    return grid;
}

struct Walk {
    SvgDocument* document;
    const Placing* placing;
    Progress* progress;
    size_t file;
    int64_t done, total;
};

void WriteObject(const InspectedObject& object, void* user) {
    Walk& walk = *static_cast<Walk*>(user);
    walk.document->Object(object, *walk.placing);
    if (++walk.done % 4096 == 0 && walk.total > 0) {
        walk.progress->Set(walk.file, 400 + (int32_t)(600.0 * (double)walk.done / (double)walk.total));
    }
}

uint32_t Bgr(uint8_t r, uint8_t g, uint8_t b) { return (uint32_t)r | (uint32_t)g << 8 | (uint32_t)b << 16; }

// The layer's extent, placed, as a rectangle of `fill`: the dark field of a negative image.
std::string DarkFieldRect(const PictureLayer& layer, const PelxPlacement& place, uint32_t fill) {
    char text[256];
    double x0 = place.x0 + (layer.left - place.left) * place.scale, x1 = place.x0 + (layer.right - place.left) * place.scale;
    double y0 = place.y0 + (place.top - layer.top) * place.scale, y1 = place.y0 + (place.top - layer.bottom) * place.scale;
    std::snprintf(text, sizeof text, "<rect x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" fill=\"%s\"/>\n", x0, y0,
                  x1 - x0, y1 - y0, Hex(fill).c_str());
    return text;
}

// Writes the layers into the document: one layer in the palette's colours, or several, each a
// mask of its coverage over a rectangle of its colour.
void WriteLayers(SvgDocument& document, const Layers& layers, const PelxPlacement& frame, const PictureSize& size,
                 const Grid& grid, const JobContext& context, size_t file) {
    const PictureOptions& options = context.options;
    const bool stack = layers.size() > 1 || options.stack;
    int64_t total = 0, done = 0;
    for (const auto& layer : layers) total += pelxObjectCount((PelDrawing*)&layer->owned.drawing);
    const std::string width = std::to_string(size.width), height = std::to_string(size.height);
    for (size_t i = 0; i < layers.size(); ++i) {
        const PictureLayer& layer = *layers[i];
        Placing placing = {LayerPlacement(frame, layer), grid, stack ? CoverageGrey : MapColour,
                           stack ? nullptr : (void*)&context.palette};
        std::string mask = "m" + std::to_string(i + 1);
        if (stack) {
            document.Element("<g>\n<title>" + Escaped(layer.shown) +
                             "</title>\n<mask id=\"" + mask + "\" maskUnits=\"userSpaceOnUse\" x=\"0\" y=\"0\" width=\"" +
                             width + "\" height=\"" + height + "\">\n");
        }
        if (ShowsDarkField(layer, options)) {
            const Rgb& front = context.palette.foreground;
            document.Element(DarkFieldRect(layer, placing.place, stack ? 0xFFFFFF : Bgr(front.r, front.g, front.b)));
        }
        Walk walk = {&document, &placing, &context.progress, file, done, total};
        ForEachObject((PelDrawing*)&layer.owned.drawing, WriteObject, &walk);
        done = walk.done;
        if (stack) {
            // Holes cut through the layers show the picture's background, as render paints them.
            const Rgb& back = context.palette.background;
            uint32_t fill = layer.cut ? Bgr(back.r, back.g, back.b) : Bgr(layer.look.r, layer.look.g, layer.look.b);
            uint8_t alpha = layer.cut ? 255 : layer.look.a;
            char opacity[32];
            std::snprintf(opacity, sizeof opacity, "%.3g", alpha / 255.0);
            document.Element("</mask>\n<rect width=\"" + width + "\" height=\"" + height + "\" fill=\"" + Hex(fill) + "\"" +
                             (alpha == 255 ? std::string() : std::string(" fill-opacity=\"") + opacity + "\"") +
                             " mask=\"url(#" + mask + ")\"/>\n</g>\n");
            document.Break(true);
        }
    }
}

}  // namespace

bool RunSvg(const Job& job, size_t file, const JobContext& context) {
    const PictureOptions& options = context.options;
    Layers layers;
    std::string failed;
    if (ReadLayers(job, options, context.progress, &layers, &failed) != 1) {
        context.progress.Say(failed);
        return false;
    }
    context.progress.Set(file, 400);
    if (options.stack) {
        ChooseLooks(layers, options, context.palette.foreground);
        OrderLayers(&layers, options.mirror);
    }
    PictureSize size = {};
    PelxPlacement frame = {};
    std::string problem = PlaceLayers(layers, options, &size, &frame);
    if (!problem.empty()) {
        context.progress.Report(options.stack ? job.output : job.shown, problem);
        return false;
    }
    double left = 0, bottom = 0, right = 0, top = 0;
    bool framed = FrameOf(layers, &left, &bottom, &right, &top);
    Output output;
    if (!OpenOutput(job.output, &output, &problem)) {
        context.progress.Report(output.shown, problem);
        return false;
    }
    Grid grid = Precision(layers, frame);
    SvgDocument document(output.file, grid);
    // The frame is placed in inches, so its scale is the picture's pixels per board inch.
    document.Begin(size, framed ? frame.scale : 0.0, context.palette.background, options.mirror);
    WriteLayers(document, layers, frame, size, grid, context, file);
    document.End();
    if (document.error() != 0) {
        AbandonOutput(&output);
        context.progress.Report(output.shown, WriteFailure(document.error()));
        return false;
    }
    if (!CommitOutput(&output, &problem)) {
        context.progress.Report(output.shown, problem);
        return false;
    }
    return true;
}
