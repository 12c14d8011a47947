/*
 * Wraps one child widget in a bordered card set on a coloured band. The band's side margins follow
 * the width through sideMargin on each resize, while top and bottom stay at 16. The stylesheet is
 * keyed by the object names set in the constructor, so setTheme only rewrites the colours.
 */
#include "text_editor/views/text_editor_surface.h"

#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/theme/app_theme.h"

namespace corvel {

int TextEditorSurface::sideMargin(int width) {
  if (width <= 900) return 16;
  // At 1000 the margin is (1000 − 860) / 2 = 70. Widths 901 to 907 fall below 24 and are raised to
  // it, and from 1300 the 220 ceiling holds.
  return static_cast<int>(std::lround(std::clamp((width - 860) / 2.0, 24.0, 220.0)));
}

TextEditorSurface::TextEditorSurface(QWidget* child, const Theme& theme, QWidget* parent)
    : QWidget(parent), child_(child), card_(new QFrame(this)) {
  setObjectName(QStringLiteral("textEditorSurface"));
  // Without this attribute a plain QWidget would not paint its stylesheet background.
  setAttribute(Qt::WA_StyledBackground, true);
  card_->setObjectName(QStringLiteral("textEditorCard"));
  auto* outer = new QVBoxLayout(this);
  outer->addWidget(card_);
  auto* inner = new QVBoxLayout(card_);
  // The border is 1 wide; the child stays inside the rounded corners.
  inner->setContentsMargins(4, 4, 4, 4);
  // A null child leaves the card empty.
  if (child) inner->addWidget(child);
  setTheme(theme);
  // Margins are applied once here, before any resize event has arrived.
  updateMargins();
}

void TextEditorSurface::setTheme(const Theme& theme) {
  const bool dark = theme.scheme.dark;
  // Dark schemes use the lower containers, keeping the band one step below the card.
  const QColor band = theme.scheme.color(dark ? "surfaceContainerLowest" : "surfaceContainerLow");
  const QColor cardColor = theme.scheme.color(dark ? "surfaceContainerLow" : "surface");
  const QColor border = theme.scheme.color("outlineVariant");
  setStyleSheet(QStringLiteral("#textEditorSurface { background: %1; }"
                               "#textEditorCard { background: %2; border: 1px solid %3; border-radius: 14px; }")
                    .arg(band.name(QColor::HexArgb), cardColor.name(QColor::HexArgb), border.name(QColor::HexArgb)));
}

void TextEditorSurface::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateMargins();
}

void TextEditorSurface::updateMargins() {
  const int side = sideMargin(width());
  // Only the sides vary; top and bottom stay 16.
  layout()->setContentsMargins(side, 16, side, 16);
}

}  // namespace corvel
