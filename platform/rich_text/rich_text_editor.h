#pragma once
// The editor widget over a RichTextController: shows its document with the block styles
// per heading level, keeps the selection in step, sends typing through the insert rules,
// and offers custom key bindings, a paste handler and a customisable context menu.

#include <QFont>
#include <QKeyCombination>
#include <QPointer>
#include <QTextEdit>

#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "platform/rich_text/rich_text_clipboard.h"
#include "platform/rich_text/rich_text_controller.h"

class QMenu;

namespace corvel::rich_text {

struct BlockStyle {
  qreal pixelSize = 18;
  int weight = QFont::Normal;
  qreal lineHeight = 0;  // pitch of the block's lines in pixels; 0 for the font's own spacing
};

struct BlockStyles {
  QFont family;                    // family of every block
  BlockStyle paragraph;
  std::array<BlockStyle, 3> headings{};  // levels 1 to 3
};

struct KeyBinding {
  QKeyCombination keys;  // key and exact modifiers (Qt::KeypadModifier for the keypad)
  std::function<void()> action;
};

class BlockStyleHighlighter;

class RichTextEditor : public QTextEdit {
  Q_OBJECT

 public:
  // A suspended editor (below) takes the controller's document up only when resumed.
  explicit RichTextEditor(RichTextController* controller, QWidget* parent = nullptr, bool suspended = false);
  ~RichTextEditor() override;

  RichTextController* controller() const { return controller_; }

  void setBlockStyles(const BlockStyles& styles);
  // Inner margin around the text, kept when the controller's document is replaced.
  void setContentMargin(qreal margin);
  const BlockStyles& blockStyles() const { return styles_; }
  // Tried before every other key handling; a match consumes the key.
  void setKeyBindings(std::vector<KeyBinding> bindings);
  // Runs for every paste: the paste keys and the context menu's entry with no content (the
  // clipboard's), middle-click with the X11 selection's content, a drop with the dropped one.
  // Without a handler the plain text is inserted.
  using PasteHandler = std::function<void(std::optional<ClipboardContent> given)>;
  void setPasteHandler(PasteHandler handler);
  // Given the editor's own menu for the current selection; may change it before it is shown.
  void setContextMenuBuilder(std::function<void(QMenu& menu)> builder);
  // The editor's own context menu, for builders and tests.
  QMenu* createContextMenu();
  // Replaces the menu's paste entry by one that closes the menu and runs `paste`.
  static void replacePasteEntry(QMenu& menu, std::function<void()> paste);
  // While the editor is not shown: it lets go of the controller's document and that document
  // drops its layout, so no background layout of a long text runs and its memory is freed.
  // Taken up again, the editor shows the controller's current document and selection.
  void setLayoutSuspended(bool suspended);
  bool layoutSuspended() const { return suspended_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Text committed by an input method goes in as typed text does.
  void inputMethodEvent(QInputMethodEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  QMimeData* createMimeDataFromSelection() const override;

 private:
  void attachDocument();
  void pushSelection();
  void pullSelection();
  void runPaste(std::optional<ClipboardContent> given = std::nullopt);
  // Undo or redo through the controller.
  void stepHistory(bool undo);
  void rehighlightAll();
  // Gives the blocks that hold positions from..to the pitch of their style.
  void applyPitches(int from, int to);
  static void dropLayout(QTextDocument* doc);

  QPointer<RichTextController> controller_;
  BlockStyles styles_;
  qreal contentMargin_ = 4;
  BlockStyleHighlighter* highlighter_ = nullptr;
  std::vector<KeyBinding> bindings_;
  PasteHandler pasteHandler_;
  std::function<void(QMenu&)> menuBuilder_;
  bool syncing_ = false;
  bool suspended_ = false;
  QTextDocument* placeholder_ = nullptr;
  QMetaObject::Connection documentDestroyed_;
  QMetaObject::Connection pitchConnection_;
};

}  // namespace corvel::rich_text
