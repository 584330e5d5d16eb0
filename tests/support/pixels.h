// Reading a PNG file back as pixels, for the tests that compare pictures (they link cairo; the
// support library does not, since the Windows suite shares it).
#pragma once

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

// Every pixel of a PNG file as 0xRRGGBB, rows from the top.
struct Pixels {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(double x, double y) const {
        int32_t i = (int32_t)std::floor(x), j = (int32_t)std::floor(y);
        if (i < 0 || j < 0 || i >= width || j >= height) return 0xFFFFFFFFu;
        return rgb[(size_t)j * width + i];
    }
};

inline Pixels ReadPixels(const std::string& path) {
    Pixels pixels;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        pixels.width = cairo_image_surface_get_width(surface);
        pixels.height = cairo_image_surface_get_height(surface);
        const uint8_t* data = cairo_image_surface_get_data(surface);
        int32_t stride = cairo_image_surface_get_stride(surface);
        for (int32_t y = 0; y < pixels.height; ++y) {
            const uint32_t* row = (const uint32_t*)(data + (int64_t)y * stride);
            for (int32_t x = 0; x < pixels.width; ++x) pixels.rgb.push_back(row[x] & 0xFFFFFF);
        }
    }
    cairo_surface_destroy(surface);
    return pixels;
}

}  // namespace fixture
