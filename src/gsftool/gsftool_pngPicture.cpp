/*
 * Rasterises an SVG string into PNG bytes with librsvg and cairo. The text is parsed and its
 * intrinsic pixel size read. It is then drawn into an ARGB surface of that size rounded up, and
 * the PNG encoding is streamed into a string through appendBytes. The deleters release the handle,
 * surface and context on every path, including when renderFailed throws.
 */
#include "gsftool/gsftool_pngPicture.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <memory>

#include "platform/platform_error.h"

namespace qdat {

namespace {

struct TGObjectFree {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct TSurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct TCairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// Takes ownership of error and frees it; the GError's message is used when there is one, otherwise
// the fallback.
[[noreturn]] void renderFailed(GError* error, const char* fallback) {
    const std::string reason = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    throw EQdatError("Drawing the picture as PNG failed: " + reason);
}

// cairo's write callback: closure is the output string, and appending never reports a failure.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string renderSvgAsPng(const std::string& svg) {
    GError* error = nullptr;
    std::unique_ptr<RsvgHandle, TGObjectFree> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error));
    if (!handle) renderFailed(error, "unreadable SVG");

    double width = 0, height = 0;
    // Writing !(width >= 1) also rejects NaN. The upper bound keeps both sides within cairo's
    // image surface limit.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle.get(), &width, &height) || !(width >= 1) ||
        !(height >= 1) || width > 32767 || height > 32767)
        renderFailed(nullptr, "the picture has no pixel size");
    // The size is rounded up, so 100.2 pixels gives a 101-pixel surface.
    const int w = static_cast<int>(std::ceil(width));
    const int h = static_cast<int>(std::ceil(height));

    std::unique_ptr<cairo_surface_t, TSurfaceFree> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        renderFailed(nullptr, cairo_status_to_string(cairo_surface_status(surface.get())));
    {
        // The context lives only in this block, so it is destroyed before the surface is encoded.
        std::unique_ptr<cairo_t, TCairoFree> cr(cairo_create(surface.get()));
        // The viewport is the whole surface.
        const RsvgRectangle viewport{0, 0, static_cast<double>(w), static_cast<double>(h)};
        if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error))
            renderFailed(error, "the picture cannot be drawn");
        // cairo keeps drawing errors in the context's status, so that status is checked after
        // rendering.
        if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
            renderFailed(nullptr, cairo_status_to_string(cairo_status(cr.get())));
    }
    std::string png;
    const cairo_status_t written = cairo_surface_write_to_png_stream(surface.get(), appendBytes, &png);
    if (written != CAIRO_STATUS_SUCCESS) renderFailed(nullptr, cairo_status_to_string(written));
    return png;
}

}  // namespace qdat
