#pragma once
// The modal dialog in which the user picks the highlight colour: six presets, no colour, the
// recent colours, six hex digits or three sliders. It changes nothing itself: the caller takes
// the chosen colour from its result.

#include <QAbstractButton>
#include <QDialog>
#include <QRgb>

#include <array>
#include <memory>
#include <optional>

#include "platform/registry/observable.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QHBoxLayout;

namespace corvel {

class PdfHighlightColorService;

struct PdfHighlightPaletteResult {
  std::optional<QRgb> color;  // none: no colour
};

// A round swatch of one colour, or of no colour.
class PdfHighlightSwatch : public QAbstractButton {
  Q_OBJECT
 public:
  static constexpr int kDiameter = 36;
  PdfHighlightSwatch(std::optional<QRgb> color, QWidget* parent);
  std::optional<QRgb> color() const { return color_; }
  void setCurrent(bool current);
  bool isCurrent() const { return current_; }
  int borderWidth() const { return current_ ? 3 : 1; }
  QSize sizeHint() const override { return {kDiameter, kDiameter}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<QRgb> color_;
  bool current_ = false;
};

class PdfHighlightPalette : public QDialog {
  Q_OBJECT
 public:
  PdfHighlightPalette(std::shared_ptr<PdfHighlightColorService> colorService, std::optional<QRgb> initialColor,
                      QWidget* parent = nullptr);
  ~PdfHighlightPalette() override;

  // RRGGBB in upper case, "" for no colour.
  static QString hexValue(std::optional<QRgb> color);

  std::optional<QRgb> currentColor() const { return color_; }
  std::optional<QString> hexError() const { return hexError_; }
  // The choice once "Use" was pressed; none after "Cancel" or a dismissal.
  std::optional<PdfHighlightPaletteResult> paletteResult() const { return result_; }

  void _select(std::optional<QRgb> color);
  void typeHex(const QString& text);
  // channel 0 red, 1 green, 2 blue.
  void moveSlider(int channel, double value);

  QLineEdit* hexField() const { return hex_; }
  QSlider* slider(int channel) const { return sliders_[channel]; }
  QLabel* recentHeading() const { return recentHeading_; }
  QPushButton* useButton() const { return use_; }
  QList<PdfHighlightSwatch*> swatches() const;

 private:
  void rebuildRecent();
  void refresh();

  std::shared_ptr<PdfHighlightColorService> colorService_;
  ChangeNotifier::ListenerId listener_ = 0;
  std::optional<QRgb> color_;
  std::optional<QString> hexError_;
  std::optional<PdfHighlightPaletteResult> result_;

  QWidget* presetRow_ = nullptr;
  QLabel* recentHeading_ = nullptr;
  QWidget* recentRow_ = nullptr;
  QHBoxLayout* recentLayout_ = nullptr;
  QLineEdit* hex_ = nullptr;
  QLabel* hexErrorLabel_ = nullptr;
  QLabel* hexDot_ = nullptr;
  std::array<QSlider*, 3> sliders_{};
  std::array<QLabel*, 3> sliderValues_{};
  QPushButton* use_ = nullptr;
};

}  // namespace corvel
