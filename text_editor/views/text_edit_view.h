#pragma once
// The edit mode's view: the rich-text editor over the document service's controller, styled
// with the content text styles, with the screen's key bindings and its rich paste wired in,
// on the text editor surface.

#include <QWidget>

#include <functional>
#include <vector>

#include "core/theme/app_theme.h"
#include "platform/rich_text/rich_text_editor.h"

namespace corvel {

class TextEditorSurface;

struct TextEditViewOptions {
  rich_text::RichTextController* controller = nullptr;
  qreal fontSize = 18;
  // The screen's rich paste: every paste into the editor runs it.
  rich_text::RichTextEditor::PasteHandler onPaste;
  // The screen's key bindings, tried before the editor's own.
  std::vector<rich_text::KeyBinding> shortcuts;
  const Theme* theme = nullptr;  // the light theme when none
  // Made for a screen in Read: the editor takes the document up when first shown in Edit.
  bool layoutSuspended = false;
};

class TextEditView : public QWidget {
  Q_OBJECT

 public:
  explicit TextEditView(const TextEditViewOptions& options, QWidget* parent = nullptr);

  rich_text::RichTextEditor* editor() const { return editor_; }
  TextEditorSurface* surface() const { return surface_; }

  // A new font size restyles every block; no document change.
  void setFontSize(qreal fontSize);
  void setTheme(const Theme& theme);
  qreal fontSize() const { return fontSize_; }
  // While set the wheel does not scroll the editor (the screen zooms with Ctrl held); the
  // event goes on to this view's parent.
  void setScrollingBlocked(bool blocked) { scrollingBlocked_ = blocked; }
  bool scrollingBlocked() const { return scrollingBlocked_; }

  // The block styles of the edit view at a font size.
  static rich_text::BlockStyles blockStylesFor(const Theme& theme, qreal fontSize);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  Theme theme_;
  qreal fontSize_;
  rich_text::RichTextEditor::PasteHandler onPaste_;
  rich_text::RichTextEditor* editor_;
  TextEditorSurface* surface_;
  bool scrollingBlocked_ = false;
};

}  // namespace corvel
