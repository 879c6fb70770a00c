#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "trellis/context.hpp"

#include "gobject.hpp"

namespace trellis::gtk {

// The icon's pixels as a pixbuf; none when the image is empty or malformed.
GObjectPtr<GdkPixbuf> pixbuf_from_rgba(const RgbaImage& image);

}  // namespace trellis::gtk
