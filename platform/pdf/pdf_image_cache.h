#pragma once
// Rendered page images of the viewer, kept up to a byte limit; the least recently used go
// first.

#include <QImage>

#include <cstdint>
#include <list>
#include <map>
#include <tuple>

namespace corvel::pdf {

// A whole page (tile -1, -1) or one tile of a page, rendered at a scale in pixels per point
// (kept in thousandths so equal scales compare equal).
struct PdfImageKey {
  int pageNumber = 0;
  int scaleMilli = 0;
  int tileX = -1;
  int tileY = -1;
  auto operator<=>(const PdfImageKey&) const = default;
};

class PdfImageCache {
 public:
  explicit PdfImageCache(qint64 maxBytes) : maxBytes_(maxBytes) {}

  void setMaxBytes(qint64 maxBytes);
  qint64 maxBytes() const { return maxBytes_; }
  qint64 bytes() const { return bytes_; }
  std::size_t size() const { return entries_.size(); }

  // The image, marked as just used; null when absent.
  const QImage* find(const PdfImageKey& key);
  bool contains(const PdfImageKey& key) const { return entries_.count(key) > 0; }
  // Inserts and evicts the least recently used images over the limit (never the new one).
  void insert(const PdfImageKey& key, QImage image);
  // Whole-page images of the page, for drawing something while the right scale renders.
  // Returns the one whose scale is nearest to scaleMilli.
  const QImage* bestWholePage(int pageNumber, int scaleMilli, int* foundScaleMilli);
  void removePage(int pageNumber);
  // Pixels of the largest image held.
  qint64 largestImagePixels() const;
  void clear();

 private:
  struct Entry {
    QImage image;
    std::list<PdfImageKey>::iterator use;
  };
  void evict(const PdfImageKey& keep);
  static qint64 cost(const QImage& image) { return image.sizeInBytes(); }

  qint64 maxBytes_;
  qint64 bytes_ = 0;
  std::map<PdfImageKey, Entry> entries_;
  std::list<PdfImageKey> uses_;  // most recent first
};

}  // namespace corvel::pdf
