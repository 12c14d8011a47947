#include "platform/pdf/pdf_image_cache.h"

#include <algorithm>
#include <cstdlib>

namespace corvel::pdf {

void PdfImageCache::setMaxBytes(qint64 maxBytes) {
  maxBytes_ = maxBytes;
  evict({-1, 0, 0, 0});
}

const QImage* PdfImageCache::find(const PdfImageKey& key) {
  auto it = entries_.find(key);
  if (it == entries_.end()) return nullptr;
  uses_.splice(uses_.begin(), uses_, it->second.use);
  return &it->second.image;
}

void PdfImageCache::insert(const PdfImageKey& key, QImage image) {
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    bytes_ -= cost(it->second.image);
    uses_.erase(it->second.use);
    entries_.erase(it);
  }
  bytes_ += cost(image);
  uses_.push_front(key);
  entries_.emplace(key, Entry{std::move(image), uses_.begin()});
  evict(key);
}

const QImage* PdfImageCache::bestWholePage(int pageNumber, int scaleMilli, int* foundScaleMilli) {
  const QImage* best = nullptr;
  int bestDistance = 0;
  for (auto it = entries_.lower_bound({pageNumber, INT32_MIN, INT32_MIN, INT32_MIN});
       it != entries_.end() && it->first.pageNumber == pageNumber; ++it) {
    if (it->first.tileX != -1) continue;
    const int d = std::abs(it->first.scaleMilli - scaleMilli);
    if (!best || d < bestDistance) {
      best = &it->second.image;
      bestDistance = d;
      if (foundScaleMilli) *foundScaleMilli = it->first.scaleMilli;
    }
  }
  return best;
}

void PdfImageCache::removePage(int pageNumber) {
  for (auto it = entries_.lower_bound({pageNumber, INT32_MIN, INT32_MIN, INT32_MIN});
       it != entries_.end() && it->first.pageNumber == pageNumber;) {
    bytes_ -= cost(it->second.image);
    uses_.erase(it->second.use);
    it = entries_.erase(it);
  }
}

qint64 PdfImageCache::largestImagePixels() const {
  qint64 most = 0;
  for (const auto& [key, entry] : entries_)
    most = std::max(most, qint64(entry.image.width()) * entry.image.height());
  return most;
}

void PdfImageCache::clear() {
  entries_.clear();
  uses_.clear();
  bytes_ = 0;
}

void PdfImageCache::evict(const PdfImageKey& keep) {
  while (bytes_ > maxBytes_ && !uses_.empty()) {
    const PdfImageKey victim = uses_.back();
    if (victim == keep) break;  // the newest image stays even when alone over the limit
    auto it = entries_.find(victim);
    bytes_ -= cost(it->second.image);
    entries_.erase(it);
    uses_.pop_back();
  }
}

}  // namespace corvel::pdf
