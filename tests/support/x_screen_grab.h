#pragma once
// The whole screen of an X display as an image, read straight from the X
// server with one GetImage request. A grab through a tool (ImageMagick's
// import) costs one to five seconds on a loaded machine, and a test that
// finds a window by what the screen shows looks many times a step.
// A test that includes this links libxcb (PkgConfig::XCB_GRAB).

#include <QImage>
#include <QString>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

// A null image when the display cannot be reached or its screen is not
// 24-bit colour in 32-bit pixels (Xvfb's "-screen 0 WxHx24" is).
inline QImage grabXScreen(const QString& display) {
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(
        xcb_connect(display.toLocal8Bit().constData(), nullptr), xcb_disconnect);
    if (xcb_connection_has_error(connection.get())) return {};
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    if (!screen || screen->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) return {};
    bool fourBytes = false;
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format))
        if (format.data->depth == 24) fourBytes = format.data->bits_per_pixel == 32;
    if (!fourBytes) return {};
    const int width = screen->width_in_pixels, height = screen->height_in_pixels;
    const auto cookie =
        xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, width, height, ~0u);
    xcb_generic_error_t* error = nullptr;
    const std::unique_ptr<xcb_get_image_reply_t, void (*)(void*)> reply(
        xcb_get_image_reply(connection.get(), cookie, &error), std::free);
    std::free(error);
    if (!reply || xcb_get_image_data_length(reply.get()) < width * height * 4) return {};
    // Little-endian 0x00RRGGBB pixels, rows padded to 32 bits: Qt's RGB32.
    return QImage(xcb_get_image_data(reply.get()), width, height, width * 4, QImage::Format_RGB32).copy();
}
