#include "cli/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

std::string JsonNumber(double value) {
    if (!std::isfinite(value)) return "null";
    char text[32];
    std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

std::string JsonNumber(int64_t value) { return std::to_string(value); }

std::string JsonNumber(double value, int32_t decimals) {
    if (!std::isfinite(value)) return "null";
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", std::clamp(decimals, 0, 17), value);
    std::string out = text;
    if (out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    return out == "-0" ? "0" : out;
}

// An inch is 25.4 mm, one digit more, and a millimetre 1/25.4 inch, two digits more.
int32_t ResolutionDecimals(int32_t digits, double scale, const std::string& change) {
    double decimals = digits - (scale > 0.0 ? std::log10(scale) : 0.0);
    if (change == "mm") decimals += 1;
    if (change == "in") decimals += 2;
    return std::max(0, (int32_t)std::ceil(decimals - 1e-9));
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += (char)c;
                }
        }
    }
    return out + "\"";
}

std::string JsonPair(double x, double y) { return "[" + JsonNumber(x) + ", " + JsonNumber(y) + "]"; }

std::string Readable(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out == "-0" ? "0" : out;
}
