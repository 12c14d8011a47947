/*
 * Turns a view into an ordered list of render requests. planRenders keeps the pages that touch the
 * pre-render area, nearest to the visible centre first. It asks for each as one image, or, past
 * kMaxWholePagePixels, as a reduced whole page plus tiles from addTiledPage. It then cuts the list
 * to the byte budget using bytesOf. tilesCovering turns a document rectangle into tile indices
 * from its pixel offsets to the page's top-left.
 */
#include "platform/pdf/pdf_render_plan.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace corvel::pdf {

int scaleToMilli(double scale) { return int(std::lround(scale * 1000)); }

QSize pageFullSize(const QRectF& r, double scale) {
  // Rounding up covers partial pixels: 595.3 pt at scale 1.5 is 892.95, which gives 893.
  return {std::max(1, int(std::ceil(r.width() * scale))), std::max(1, int(std::ceil(r.height() * scale)))};
}

PdfTileRange tilesCovering(const QRectF& r, const QRectF& part, double scale) {
  if (part.isEmpty()) return {};
  const double left = (part.left() - r.left()) * scale;
  const double top = (part.top() - r.top()) * scale;
  const double right = (part.right() - r.left()) * scale;
  const double bottom = (part.bottom() - r.top()) * scale;
  // The start is truncated and the end rounded up, so an edge that lands exactly on 1024 px yields
  // tile 2, which begins past that edge.
  return {std::max(0, int(left) / kTileSize), std::max(0, int(top) / kTileSize),
          int(std::ceil(right)) / kTileSize, int(std::ceil(bottom)) / kTileSize};
}

namespace {

qint64 bytesOf(const PdfRenderRequest& r) {
  // A tile counts as a full 512×512×4 bytes (1 MiB) even when clipped; a whole page counts as 4
  // bytes per pixel.
  return r.key.tileX >= 0 ? qint64(kTileSize) * kTileSize * 4
                          : qint64(r.fullSize.width()) * r.fullSize.height() * 4;
}

void addTiledPage(int n, const QRectF& r, const PdfRenderView& view, int scaleMilli,
                  std::vector<PdfRenderRequest>& out) {
  const QSize full = pageFullSize(r, view.scale);
  // A whole page at a reduced scale to show while the tiles come.
  const double reduced = std::sqrt(double(kMaxWholePagePixels) / (r.width() * r.height()));
  const QSize reducedSize(std::max(1, int(std::floor(r.width() * reduced))),
                          std::max(1, int(std::floor(r.height() * reduced))));
  out.push_back({{n, scaleToMilli(reduced)}, reducedSize, QRect(QPoint(0, 0), reducedSize)});
  std::set<std::pair<int, int>> added;
  // Visible tiles come first; the set stops area tiles from repeating them.
  for (const QRectF& part : {r.intersected(view.visible), r.intersected(view.area)}) {
    const PdfTileRange t = tilesCovering(r, part, view.scale);
    for (int ty = t.y0; ty <= t.y1; ++ty)
      for (int tx = t.x0; tx <= t.x1; ++tx) {
        // This drops tiles that start at or past the page's far edge, which tilesCovering can
        // return.
        if (qint64(tx) * kTileSize >= full.width() || qint64(ty) * kTileSize >= full.height()) continue;
        if (!added.insert({tx, ty}).second) continue;
        const QRect region =
            QRect(tx * kTileSize, ty * kTileSize, kTileSize, kTileSize).intersected(QRect(QPoint(0, 0), full));
        out.push_back({{n, scaleMilli, tx, ty}, full, region});
      }
  }
}

}  // namespace

std::vector<PdfRenderRequest> planRenders(const PdfRenderView& view) {
  const int scaleMilli = scaleToMilli(view.scale);
  std::vector<std::pair<double, int>> pages;
  const QPointF centre = view.visible.center();
  for (int i = 0; i < view.pageRects.size(); ++i) {
    const QRectF& r = view.pageRects[i];
    if (!r.intersects(view.area)) continue;
    const double distance = std::abs(r.center().y() - centre.y());
    // Adding 1e12 puts every page outside the visible rectangle after all visible ones; ties fall
    // to the lower page number.
    pages.push_back({(r.intersects(view.visible) ? 0 : 1e12) + distance, i + 1});
  }
  std::sort(pages.begin(), pages.end());

  std::vector<PdfRenderRequest> wanted;
  for (const auto& [order, n] : pages) {
    const QRectF& r = view.pageRects[n - 1];
    const QSize full = pageFullSize(r, view.scale);
    if (qint64(full.width()) * full.height() <= kMaxWholePagePixels) {
      wanted.push_back({{n, scaleMilli}, full, QRect(QPoint(0, 0), full)});
    } else {
      addTiledPage(n, r, view, scaleMilli, wanted);
    }
  }

  qint64 budget = view.budgetBytes;
  std::size_t keep = 0;
  for (; keep < wanted.size(); ++keep) {
    const qint64 bytes = bytesOf(wanted[keep]);
    // The first request is always kept; the list stops at the first one that does not fit, even if
    // later ones are smaller.
    if (keep > 0 && bytes > budget) break;
    budget -= bytes;
  }
  wanted.resize(keep);
  return wanted;
}

}  // namespace corvel::pdf
