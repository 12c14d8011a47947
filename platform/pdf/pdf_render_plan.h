#pragma once
// Which page images the viewer wants for a view: whole pages at the current scale, or, for
// pages too large for one image, a reduced whole page plus the tiles that lie in the area.
// Pure: the same view always gives the same plan.

#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <vector>

#include "platform/pdf/pdf_image_cache.h"

namespace corvel::pdf {

// Pages larger than this many pixels at the wanted scale are drawn in tiles, over a whole-page
// image at a scale that keeps it within the same size.
inline constexpr qint64 kMaxWholePagePixels = 2048LL * 2048;
inline constexpr int kTileSize = 512;

// A scale in pixels per point, in the thousandths the image keys use.
int scaleToMilli(double scale);

// The page's pixel size at a scale, at least one pixel each way.
QSize pageFullSize(const QRectF& pageRect, double scale);

// Tiles (inclusive) of a page drawn at a scale that cover part of it; both in document
// coordinates. Tiles past the page's far edges may be included.
struct PdfTileRange {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool operator==(const PdfTileRange&) const = default;
};
PdfTileRange tilesCovering(const QRectF& pageRect, const QRectF& part, double scale);

struct PdfRenderRequest {
  PdfImageKey key;
  QSize fullSize;  // the whole page's size in pixels at the key's scale
  QRect region;    // the part of it to render
  bool operator==(const PdfRenderRequest&) const = default;
};

struct PdfRenderView {
  QList<QRectF> pageRects;  // document coordinates, page n at n - 1
  QRectF visible;           // document coordinates
  QRectF area;              // the visible rectangle grown for pre-rendering
  double scale = 1;         // pixels per point
  qint64 budgetBytes = 0;   // what the image cache holds
};

// The images to have, most wanted first: pages in the visible rectangle before the others,
// each group nearest to the visible centre first; a tiled page's reduced image before its
// visible tiles, then its other tiles in the area. Cut to what the budget holds (wanting more
// would make renders evict one another for ever); the first always stays.
std::vector<PdfRenderRequest> planRenders(const PdfRenderView& view);

}  // namespace corvel::pdf
