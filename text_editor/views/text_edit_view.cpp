/*
 * Builds the edit-mode widget: a rich-text editor styled block by block from the paragraph and
 * heading styles, placed on a TextEditorSurface that fills the view. The block styles are
 * recomputed from the stored theme and font size whenever either changes. When a paste handler is
 * given, it serves both the editor's paste keys and the context menu's paste entry. An event
 * filter on the editor's viewport passes wheel events to the parent while scrolling is blocked.
 */
#include "text_editor/views/text_edit_view.h"

#include <QApplication>
#include <QMenu>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "text_editor/views/text_editor_styles.h"
#include "text_editor/views/text_editor_surface.h"

namespace corvel {

// Slot 0 of headings holds level 1 and slot 2 holds level 3. At size 18 the paragraph is 18 with a
// 27 pixel line, and heading 1 is 36 with a 54 pixel line.
rich_text::BlockStyles TextEditView::blockStylesFor(const Theme& theme, qreal fontSize) {
  rich_text::BlockStyles styles;
  const TextEditorTextStyle paragraph = textEditorParagraphStyle(theme, fontSize);
  styles.family = QFont(paragraph.fontFamily);
  styles.paragraph = {paragraph.fontSize, paragraph.weight, paragraph.lineHeightPixels()};
  for (int level = 1; level <= 3; ++level) {
    const TextEditorTextStyle h = textEditorParagraphStyle(theme, fontSize, level);
    styles.headings[static_cast<std::size_t>(level - 1)] = {h.fontSize, h.weight, h.lineHeightPixels()};
  }
  return styles;
}

TextEditView::TextEditView(const TextEditViewOptions& options, QWidget* parent)
    : QWidget(parent),
      theme_(options.theme ? *options.theme : AppTheme::light()),
      fontSize_(options.fontSize),
      onPaste_(options.onPaste),
      editor_(new rich_text::RichTextEditor(options.controller, nullptr, options.layoutSuspended)) {
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setContentMargin(20);
  editor_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  editor_->setBlockStyles(blockStylesFor(theme_, fontSize_));
  editor_->setKeyBindings(options.shortcuts);
  // Without a handler the editor keeps its own paste and menu. The menu entry calls the handler
  // with std::nullopt.
  if (onPaste_) {
    editor_->setPasteHandler(onPaste_);
    editor_->setContextMenuBuilder([this](QMenu& menu) {
      rich_text::RichTextEditor::replacePasteEntry(menu, [this] { onPaste_(std::nullopt); });
    });
  }
  // The filter sits on the viewport because that is the widget that receives the wheel events; see
  // eventFilter.
  editor_->viewport()->installEventFilter(this);
  // The surface puts the editor on its card, and the layout below then makes the surface a child
  // of this view.
  surface_ = new TextEditorSurface(editor_, theme_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(surface_);
  setFocusProxy(editor_);
}

void TextEditView::setFontSize(qreal fontSize) {
  // An unchanged size skips the restyle of every block.
  if (qFuzzyCompare(fontSize, fontSize_)) return;
  fontSize_ = fontSize;
  editor_->setBlockStyles(blockStylesFor(theme_, fontSize_));
}

void TextEditView::setTheme(const Theme& theme) {
  theme_ = theme;
  surface_->setTheme(theme_);
  editor_->setBlockStyles(blockStylesFor(theme_, fontSize_));
}

bool TextEditView::eventFilter(QObject* watched, QEvent* event) {
  // A blocked wheel event is consumed so the editor never scrolls. With no parent it is simply
  // dropped.
  if (watched == editor_->viewport() && event->type() == QEvent::Wheel && scrollingBlocked_) {
    if (parentWidget()) QApplication::sendEvent(parentWidget(), event);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace corvel
