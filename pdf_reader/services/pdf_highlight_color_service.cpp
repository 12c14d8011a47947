#include "pdf_reader/services/pdf_highlight_color_service.h"

#include <QStringList>

#include <algorithm>

#include "pdf_reader/services/future_value.h"
#include "platform/async/continue_on_ui.h"

namespace corvel {

PdfHighlightColorService::PdfHighlightColorService(std::shared_ptr<preferences::PreferencesStore> preferences)
    : preferences_(std::move(preferences)), context_(std::make_unique<QObject>()) {
  noneSelected_ = preferences_->getBool(kNoneKey).value_or(false);
  for (const QString& item : preferences_->getStringList(kColorsKey).value_or(QStringList())) {
    bool ok = false;
    const qlonglong value = item.toLongLong(&ok);
    if (!ok) continue;
    const QRgb color = 0xFF000000u | (quint32(value) & 0x00FFFFFFu);
    if (std::find(recentColors_.begin(), recentColors_.end(), color) != recentColors_.end()) continue;
    recentColors_.push_back(color);
    if (int(recentColors_.size()) == kMaxRecent) break;
  }
}

PdfHighlightColorService::~PdfHighlightColorService() = default;

std::optional<QRgb> PdfHighlightColorService::selectedColor() const {
  if (noneSelected_) return std::nullopt;
  return recentColors_.empty() ? kDefaultColor : recentColors_.front();
}

QFuture<void> PdfHighlightColorService::selectColor(std::optional<QRgb> color) {
  noneSelected_ = !color;
  if (color) {
    const QRgb opaque = *color | 0xFF000000u;
    std::erase(recentColors_, opaque);
    recentColors_.insert(recentColors_.begin(), opaque);
    if (int(recentColors_.size()) > kMaxRecent) recentColors_.pop_back();
  }
  notifyListeners();
  QStringList stored;
  for (QRgb c : recentColors_) stored << QString::number(c);
  const bool none = noneSelected_;
  auto prefs = preferences_;
  QFuture<void> colors;
  try {
    colors = prefs->setStringList(kColorsKey, stored);
  } catch (...) {
    colors = QtFuture::makeExceptionalFuture(std::current_exception());
  }
  return continueOnUi(colors, context_.get(),
                      [this, prefs, none](QFuture<void> done) {
                        try {
                          futureValue(done);
                        } catch (const OperationCancelled&) {
                          throw;
                        } catch (...) {
                          throw PdfHighlightColorException("Could not persist highlight colors.");
                        }
                        return continueOnUi(prefs->setBool(kNoneKey, none), context_.get(), [](QFuture<void> saved) {
                          try {
                            futureValue(saved);
                          } catch (...) {
                            throw PdfHighlightColorException("Could not persist highlight color selection.");
                          }
                        });
                      })
      .unwrap();
}

}  // namespace corvel
