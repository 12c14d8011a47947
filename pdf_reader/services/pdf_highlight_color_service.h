#pragma once
// The colour new highlights get, the recently used colours and the choice of no colour (which
// makes highlighting remove highlights), kept in two preference values. One for the process.

#include <QFuture>
#include <QObject>
#include <QRgb>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "platform/preferences/preferences_store.h"
#include "platform/registry/observable.h"

namespace corvel {

class PdfHighlightColorException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PdfHighlightColorService : public ChangeNotifier {
 public:
  static constexpr QRgb kDefaultColor = 0xFFFFEB3B;
  static constexpr std::array<QRgb, 6> kPresetColors{0xFFFFEB3B, 0xFF81C784, 0xFF64B5F6,
                                                     0xFFF06292, 0xFFFFB74D, 0xFFBA68C8};
  static constexpr int kMaxRecent = 8;
  static constexpr const char* kColorsKey = "pdf_highlight_colors";
  static constexpr const char* kNoneKey = "pdf_highlight_color_none";

  explicit PdfHighlightColorService(std::shared_ptr<preferences::PreferencesStore> preferences);
  ~PdfHighlightColorService();

  // None when the user chose no colour; else the most recent colour, else the default.
  std::optional<QRgb> selectedColor() const;
  std::vector<QRgb> recentColors() const { return recentColors_; }
  bool noneSelected() const { return noneSelected_; }
  // Chooses a colour (made opaque, moved to the front of the recent ones) or none. The state
  // changes and listeners hear of it at once; the result fails when it cannot be stored.
  QFuture<void> selectColor(std::optional<QRgb> color);

 private:
  std::shared_ptr<preferences::PreferencesStore> preferences_;
  bool noneSelected_ = false;
  std::vector<QRgb> recentColors_;
  std::unique_ptr<QObject> context_;
};

}  // namespace corvel
