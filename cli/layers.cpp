#include "cli/layers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "cli/drill.h"

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string text) {
    // The cast is needed because tolower is undefined for negative values, which a plain char may
    // hold.
    for (char& c : text) c = (char)std::tolower((unsigned char)c);
    return text;
}

// The file function the reading reported ("Copper,L1,Top"); empty when the file has none.
std::string FileFunctionOf(const ReaderReport& report) {
    return std::string(report.fileFunction, strnlen(report.fileFunction, sizeof report.fileFunction));
}

// The kind a file function names by its first field (Copper,L1,Top is copper); empty when the
// file has none.
std::string KindFromFileFunction(const std::string& function) {
    if (function.empty()) return "";
    std::string first = Lower(function.substr(0, function.find(',')));
    static const std::map<std::string, std::string> kinds = {
        {"copper", "copper"},  {"plane", "copper"},    {"soldermask", "mask"}, {"legend", "silk"},
        {"paste", "paste"},    {"profile", "outline"}, {"plated", "drill"},    {"nonplated", "drill"},
    };
    auto found = kinds.find(first);
    return found == kinds.end() ? "other" : found->second;
}

// KiCad names its layers in the file name (board-F_Cu.gbr); Protel and Altium use endings (.GTL)
// and so does Eagle (.cmp, .sol, .stc, ...); PADS names whole files so (SMT.pho). Empty when the
// name follows none of these.
std::string KindFromName(const std::string& path) {
    std::string stem = Lower(fs::path(path).stem().string());
    std::string ending = Lower(fs::path(path).extension().string());
    if (!ending.empty()) ending.erase(0, 1);
    struct Mark {
        const char* text;
        const char* kind;
    };
    // Edge_Cuts before _Cu, which it contains.
    static const Mark kNameMarks[] = {
        {"edge_cuts", "outline"}, {"edge.cuts", "outline"}, {"_cu", "copper"},       {"_mask", "mask"},
        {"_silks", "silk"},       {"_silkscreen", "silk"},  {"_paste", "paste"},
    };
    for (const Mark& mark : kNameMarks) {
        if (stem.find(mark.text) != std::string::npos) return mark.kind;
    }
    static const std::map<std::string, std::string> kEndings = {
        {"gtl", "copper"},  {"gbl", "copper"},  {"cmp", "copper"},  {"sol", "copper"},  {"top", "copper"},
        {"bot", "copper"},  {"gts", "mask"},    {"gbs", "mask"},    {"stc", "mask"},    {"sts", "mask"},
        {"smt", "mask"},    {"smb", "mask"},    {"gto", "silk"},    {"gbo", "silk"},    {"plc", "silk"},
        {"pls", "silk"},    {"sst", "silk"},    {"ssb", "silk"},    {"gtp", "paste"},   {"gbp", "paste"},
        {"crc", "paste"},   {"crs", "paste"},   {"gko", "outline"}, {"gm1", "outline"}, {"gml", "outline"},
        {"gm", "outline"},  {"dim", "outline"}, {"mil", "outline"}, {"drl", "drill"},   {"xln", "drill"},
    };
    auto found = kEndings.find(ending);
    if (found == kEndings.end()) found = kEndings.find(stem);
    if (found != kEndings.end()) return found->second;
    // Inner copper layers: .G1, .G2, ... and .GP1, .GP2, ...
    if (ending.size() >= 2 && ending[0] == 'g' &&
        std::all_of(ending.begin() + (ending[1] == 'p' ? 2 : 1), ending.end(), ::isdigit) &&
        ending.size() > (ending[1] == 'p' ? 2u : 1u)) {
        return "copper";
    }
    return "";
}

}  // namespace

// Colours of a board as people know it: copper, a translucent green mask (its openings), white
// silkscreen, grey paste, a yellow outline; tin-bright plated holes and dull non-plated ones, as
// drill files show when nothing lies under them to cut through.
LayerLook DefaultLook(const std::string& kind) {
    static const std::map<std::string, LayerLook> kLooks = {
        {"copper", {0xC8, 0x8A, 0x3C, 0xFF}}, {"mask", {0x30, 0xA0, 0x50, 0x90}},
        {"silk", {0xF4, 0xF4, 0xF0, 0xFF}},   {"paste", {0xB0, 0xB0, 0xB8, 0xA0}},
        {"outline", {0xFF, 0xE0, 0x40, 0xFF}}, {"drill", {0xC8, 0xC8, 0xD0, 0xFF}},
        {"drill-nonplated", {0x78, 0x78, 0x80, 0xFF}},
    };
    auto found = kLooks.find(kind);
    return found == kLooks.end() ? LayerLook{0x60, 0x90, 0xFF, 0xC0} : found->second;
}

// Takes six or eight hex digits, with or without a leading "#". On false, `*look` is untouched.
bool ParseLook(const std::string& text, LayerLook* look) {
    std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if ((digits.size() != 6 && digits.size() != 8) || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    // The checks above leave at most eight hex digits, so stoul can neither fail nor overflow.
    unsigned long value = std::stoul(digits, nullptr, 16);
    // Six digits mean an opaque colour: "#FF8000" becomes 0xFF8000FF, which splits into FF, 80, 00
    // and alpha FF.
    if (digits.size() == 6) value = value << 8 | 0xFF;
    *look = {(uint8_t)(value >> 24), (uint8_t)(value >> 16), (uint8_t)(value >> 8), (uint8_t)value};
    return true;
}

std::unique_ptr<PictureLayer> ReadLayer(const std::string& path, bool hostPens) {
    if (IsDrillFile(path)) return ReadDrillLayer(path);
    auto layer = std::make_unique<PictureLayer>();
    layer->path = path;
    ReaderOptions options = {};
    options.exactPens = hostPens ? 0 : 1;
    layer->result = LoadVector(layer->owned, path, &options, &layer->report);
    if (layer->result != 1) return layer;
    layer->hasExtent = pelxPaintExtent(&layer->owned.drawing, &layer->left, &layer->bottom, &layer->right,
                                       &layer->top) == 1;
    double scale = layer->report.drawingScale > 0.0 ? layer->report.drawingScale : 1.0;
    layer->inchesPerUnit = 1.0 / scale / (layer->report.millimetres ? 25.4 : 1.0);
    return layer;
}

bool FrameOf(const std::vector<std::unique_ptr<PictureLayer>>& layers, double* left, double* bottom, double* right,
             double* top) {
    bool any = false;
    for (const auto& layer : layers) {
        // Layers without an extent, such as those that failed to load, must not pull the frame
        // towards meaningless values.
        if (!layer->hasExtent) continue;
        double f = layer->inchesPerUnit;
        double l = layer->left * f, b = layer->bottom * f, r = layer->right * f, t = layer->top * f;
        // The first extent sets the outputs, whose incoming values are never read. If no layer has
        // one, they stay as they were and the result is false.
        if (!any) {
            *left = l, *bottom = b, *right = r, *top = t;
            any = true;
            continue;
        }
        *left = std::min(*left, l);
        *bottom = std::min(*bottom, b);
        *right = std::max(*right, r);
        *top = std::max(*top, t);
    }
    return any;
}

// Takes a frame in inches and restates it in the layer's units. With 0.001 inch per unit, a scale
// of 100 becomes 0.1 and a left edge of 2 becomes 2000; their product stays 200, so layers with
// different units line up. `x0` and `y0` pass through unchanged. `inchesPerUnit` must not be zero,
// as it divides.
PelxPlacement LayerPlacement(const PelxPlacement& frame, const PictureLayer& layer) {
    double f = layer.inchesPerUnit;
    return {frame.scale * f, frame.x0, frame.y0, frame.left / f, frame.top / f};
}

namespace {

// The side a file function gives after its kind: Copper,L2,Inr; Soldermask,Top; Legend,Bot.
std::string SideFromFileFunction(const std::string& function) {
    std::string fields = Lower(function);
    for (size_t at = fields.find(','); at != std::string::npos; at = fields.find(',', at + 1)) {
        std::string field = fields.substr(at + 1, fields.find(',', at + 1) - at - 1);
        if (field == "top") return "top";
        if (field == "bot") return "bottom";
        if (field == "inr") return "inner";
    }
    return "";
}

// KiCad puts the side in the name (board-F_Cu, board-B_SilkS, board-In1_Cu); Protel, Altium and
// Eagle put it in the ending (.GTL and .GBL, .cmp and .sol).
std::string SideFromName(const std::string& path) {
    std::string stem = Lower(fs::path(path).stem().string());
    std::string ending = Lower(fs::path(path).extension().string());
    if (!ending.empty()) ending.erase(0, 1);
    for (const char* mark : {"-f_", "-f.", "_f_", "_f."}) {
        if (stem.find(mark) != std::string::npos) return "top";
    }
    for (const char* mark : {"-b_", "-b.", "_b_", "_b."}) {
        if (stem.find(mark) != std::string::npos) return "bottom";
    }
    size_t inner = stem.find("-in");
    if (inner != std::string::npos && inner + 3 < stem.size() && std::isdigit((unsigned char)stem[inner + 3])) return "inner";
    static const std::map<std::string, std::string> kSides = {
        {"gtl", "top"},    {"gts", "top"},    {"gto", "top"},    {"gtp", "top"},    {"cmp", "top"},
        {"stc", "top"},    {"plc", "top"},    {"crc", "top"},    {"top", "top"},    {"smt", "top"},
        {"sst", "top"},    {"gbl", "bottom"}, {"gbs", "bottom"}, {"gbo", "bottom"}, {"gbp", "bottom"},
        {"sol", "bottom"}, {"sts", "bottom"}, {"pls", "bottom"}, {"crs", "bottom"}, {"bot", "bottom"},
        {"smb", "bottom"}, {"ssb", "bottom"},
    };
    auto found = kSides.find(ending);
    if (found == kSides.end()) found = kSides.find(stem);
    if (found != kSides.end()) return found->second;
    if (ending.size() >= 2 && ending[0] == 'g' && std::isdigit((unsigned char)ending.back())) return "inner";
    return "";
}

// ---- Layer names in words ----

// The words of a name as people read them: runs of letters and runs of digits, split where a
// lower-case letter meets an upper-case one (BottomSilk, StopTop, topMIXED) and before the last
// capital of a run of them that begins a word (IRNASIoT), lower-cased.
std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    auto kind = [](unsigned char c) { return std::isdigit(c) ? 1 : std::isalpha(c) ? 2 : 0; };
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        bool split = word.empty() || kind(c) != kind((unsigned char)text[i - 1]);
        if (!split && std::isupper(c)) {
            bool afterLower = std::islower((unsigned char)text[i - 1]);
            bool beginsWord = i + 1 < text.size() && std::islower((unsigned char)text[i + 1]) &&
                              std::isupper((unsigned char)text[i - 1]);
            split = afterLower || beginsWord;
        }
        if (split && !word.empty()) words.push_back(Lower(word)), word.clear();
        if (kind(c) != 0) word += (char)c;
    }
    if (!word.empty()) words.push_back(Lower(word));
    return words;
}

// What a word says of a layer: its kind, its side, or neither (a word that only joins others).
struct Meaning {
    const char* word;
    const char* kind;
    const char* side;
};

// The words CAD tools name layers with, and Allegro's prm and sec for its primary (top) and
// secondary (bottom) films. Target 3001! calls the solder mask a stop mask, its silkscreen a
// placement print (its .PosiTop and .PosiBot files).
const Meaning kMeanings[] = {
    {"top", "", "top"},          {"bottom", "", "bottom"},   {"bot", "", "bottom"},        {"front", "", "top"},
    {"back", "", "bottom"},      {"primary", "", "top"},     {"prm", "", "top"},           {"secondary", "", "bottom"},
    {"sec", "", "bottom"},       {"component", "", "top"},   {"comp", "", "top"},          {"inner", "", "inner"},
    {"copper", "copper", ""},    {"cu", "copper", ""},       {"etch", "copper", ""},       {"mask", "mask", ""},
    {"stop", "mask", ""},        {"resist", "mask", ""},     {"silk", "silk", ""},         {"silks", "silk", ""},
    {"legend", "silk", ""},      {"overlay", "silk", ""},    {"placementprint", "silk", ""}, {"posi", "silk", ""},
    {"paste", "paste", ""},      {"cream", "paste", ""},     {"outline", "outline", ""},   {"profile", "outline", ""},
    {"edge", "outline", ""},     {"assembly", "other", ""},  {"assy", "other", ""},        {"fab", "other", ""},
    {"drawing", "other", ""},    {"documentation", "other", ""}, {"map", "other", ""},     {"keepout", "other", ""},
    {"solder", "", ""},          {"screen", "", ""},         {"layer", "", ""},            {"board", "", ""},
    {"pcb", "", ""},
};

const Meaning* MeaningOf(const std::string& word) {
    for (const Meaning& meaning : kMeanings) {
        if (word == meaning.word) return &meaning;
    }
    return nullptr;
}

// A word some tools run together from several (solderstopmasktop, copperbottom, bottommask):
// its pieces, when all of it is made of known words; else the word itself.
std::vector<std::string> Pieces(const std::string& word) {
    // ways[i]: the length of a known word that ends a split of word[0, i), or 0 when none does.
    std::vector<size_t> ways(word.size() + 1, 0);
    for (size_t end = 1; end <= word.size(); ++end) {
        for (size_t length = end; length > 0 && ways[end] == 0; --length) {
            size_t start = end - length;
            if ((start == 0 || ways[start] != 0) && MeaningOf(word.substr(start, length)) != nullptr) ways[end] = length;
        }
    }
    if (ways[word.size()] == 0) return {word};
    std::vector<std::string> pieces;
    for (size_t end = word.size(); end > 0; end -= ways[end]) pieces.insert(pieces.begin(), word.substr(end - ways[end], ways[end]));
    return pieces;
}

// Kinds that decide over the others where a name has several: a paste mask is paste, a silkscreen
// outline silk, an assembly drawing of the top nothing of the board.
int32_t KindWeight(const std::string& kind) {
    static const char* const kHeaviestFirst[] = {"other", "paste", "silk", "mask", "outline", "copper"};
    for (int32_t i = 0; i < 6; ++i) {
        if (kind == kHeaviestFirst[i]) return 6 - i;
    }
    return 0;
}

bool AllDigits(const std::string& word) { return !word.empty() && std::all_of(word.begin(), word.end(), ::isdigit); }

// What a layer's name says in words. The side is the last side word, since names tend to end in
// it (mainboard_Top, L12_Bottom, silk_screen_bottom); a numbered layer (L02, Layer2, Copper Layer
// 15, gEDA's group3) is copper, and inside the board when no side word says otherwise. A name of
// a side alone (Top, BOTTOM) is its copper.
LayerRole RoleFromWords(const std::string& text) {
    LayerRole role;
    bool numbered = false, sided = false;
    std::vector<std::string> words = Words(text);
    for (size_t i = 0; i < words.size(); ++i) {
        static const char* const kNumbering[] = {"l", "layer", "in", "group"};
        bool numbering = std::find(std::begin(kNumbering), std::end(kNumbering), words[i]) != std::end(kNumbering);
        if (numbering && i + 1 < words.size() && AllDigits(words[i + 1])) numbered = true;
        for (const std::string& piece : Pieces(words[i])) {
            const Meaning* meaning = MeaningOf(piece);
            if (meaning == nullptr) continue;
            if (KindWeight(meaning->kind) > KindWeight(role.kind)) role.kind = meaning->kind;
            if (*meaning->side != 0) role.side = meaning->side, sided = true;
        }
    }
    if (role.kind.empty() && (sided || numbered)) role.kind = "copper";
    if (role.side.empty() && numbered) role.side = "inner";
    return role;
}

// An Allegro film says which layers it etches: "G04 Layer:  ETCH/TOP", "ETCH/L2_GND".
LayerRole RoleFromEtch(const std::string& layer) {
    std::string name = Lower(layer);
    return {"copper", name == "top" ? "top" : name == "bottom" ? "bottom" : "inner"};
}

std::string Trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r"), last = text.find_last_not_of(" \t\r");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// The text of the first statement that begins with `opening`, up to its `*`; false when the
// head has none.
bool StatementText(const std::string& head, const std::string& opening, std::string* text) {
    size_t at = head.find(opening);
    if (at == std::string::npos) return false;
    at += opening.size();
    size_t end = head.find('*', at);
    *text = Trimmed(head.substr(at, end == std::string::npos ? std::string::npos : end - at));
    return true;
}

// The bytes of a file's head that hold its names and the CAD tool's comments about it.
constexpr size_t kHeadBytes = 16384;

// What the head of the file says of its layer, in the order it is trusted: the layers an Allegro
// film etches, the image name (%IN), the first layer name (%LN), and the comments that name the
// layer (gEDA's Title, Allegro's Film Name, EasyEDA's and Siemens' Layer).
std::vector<LayerRole> RolesFromHead(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(kHeadBytes, '\0');
    in.read(head.data(), (std::streamsize)head.size());
    head.resize((size_t)std::max<std::streamsize>(0, in.gcount()));
    std::vector<LayerRole> roles;
    std::vector<std::string> comments;
    std::istringstream lines(head);
    for (std::string line; std::getline(lines, line);) {
        line = Trimmed(line);
        if (line.rfind("G04", 0) != 0) continue;
        std::string comment = Trimmed(line.substr(3));
        if (!comment.empty() && comment.back() == '*') comment.pop_back();
        for (const char* label : {"Title:", "Film Name:", "Layer:", "Layer :"}) {
            if (comment.rfind(label, 0) != 0) continue;
            std::string text = Trimmed(comment.substr(std::strlen(label)));
            // Allegro lists the class and subclass of every layer a film holds: only its ETCH
            // layers say what the film is.
            if (text.rfind("ETCH/", 0) == 0) {
                roles.insert(roles.begin(), RoleFromEtch(text.substr(5)));
            } else if (text.find('/') == std::string::npos) {
                comments.push_back(text);
            }
            break;
        }
    }
    std::string text;
    if (StatementText(head, "%IN", &text)) roles.push_back(RoleFromWords(text));
    if (StatementText(head, "%LN", &text)) roles.push_back(RoleFromWords(text));
    for (const std::string& comment : comments) roles.push_back(RoleFromWords(comment));
    return roles;
}

}  // namespace

LayerRole LayerRoleOf(const std::string& path, const ReaderReport& report) {
    LayerRole role;
    // True once both are known.
    auto take = [&role](const LayerRole& said) {
        if (role.kind.empty()) role.kind = said.kind;
        if (role.side.empty()) role.side = said.side;
        return !role.kind.empty() && !role.side.empty();
    };
    std::string function = FileFunctionOf(report);
    bool told = take({KindFromFileFunction(function), SideFromFileFunction(function)}) ||
                take({KindFromName(path), SideFromName(path)}) || take(RoleFromWords(fs::path(path).filename().string()));
    if (!told) {
        for (const LayerRole& said : RolesFromHead(path)) {
            if (take(said)) break;
        }
    }
    if (role.kind.empty()) role.kind = "other";
    return role;
}

// Bottom copper in a cooler tone than the top's, so that the two are told apart where both show.
LayerLook DefaultLook(const std::string& kind, const std::string& side) {
    if (kind == "copper" && side == "bottom") return {0x6C, 0x8E, 0xC8, 0xFF};
    return DefaultLook(kind);
}
