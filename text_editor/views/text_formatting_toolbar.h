#pragma once
// The formatting bar below the text screen's toolbar: undo, redo, the heading menu, bold and
// italic, showing the formatting at the selection; disabled in read mode. None of its controls
// takes the keyboard focus, so the editor keeps its selection.

#include <QWidget>

#include <functional>
#include <memory>

#include "core/theme/app_theme.h"
#include "text_editor/services/editor_formatting_service.h"

class QComboBox;
class QHBoxLayout;
class QToolButton;

namespace corvel {

class TextEditorService;

class TextFormattingToolbar : public QWidget {
  Q_OBJECT

 public:
  TextFormattingToolbar(std::shared_ptr<TextEditorService> service, bool isReadMode,
                        const Theme& theme = AppTheme::light(), QWidget* parent = nullptr);
  ~TextFormattingToolbar() override;

  // A rebuild with another service makes a new formatting service over its controller.
  void setService(std::shared_ptr<TextEditorService> service);
  void setReadMode(bool isReadMode);
  void setTheme(const Theme& theme);
  bool isReadMode() const { return isReadMode_; }

  const FormattingSnapshot& formatting() const { return formatting_->value(); }
  // How often the bar was laid out from a snapshot (one per distinct snapshot).
  int rebuildCount() const { return rebuilds_; }

  QToolButton* undoButton() const { return undo_; }
  QToolButton* redoButton() const { return redo_; }
  QComboBox* headingMenu() const { return heading_; }
  QToolButton* boldButton() const { return bold_; }
  QToolButton* italicButton() const { return italic_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QToolButton* button(const QString& glyph, const QString& tooltip, std::function<void()> action);
  void watch();
  void rebuild();

  std::shared_ptr<TextEditorService> service_;
  bool isReadMode_;
  Theme theme_;
  std::unique_ptr<EditorFormattingService> formatting_;
  ChangeNotifier::ListenerId listener_ = 0;
  int rebuilds_ = 0;
  QToolButton* undo_ = nullptr;
  QToolButton* redo_ = nullptr;
  QComboBox* heading_ = nullptr;
  QToolButton* bold_ = nullptr;
  QToolButton* italic_ = nullptr;
};

}  // namespace corvel
