/*
 * Reads the system clipboard's HTML and plain text into a ClipboardContent, and keeps one record
 * of what an editor of this process last copied. read, html and plainText all go through
 * QGuiApplication's clipboard; fromMimeData turns any mime data, null included, into two optional
 * fields. The copy record is a single function-local static that lastCopy, recordCopy and
 * clearRecord share.
 */
#include "platform/rich_text/rich_text_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace corvel::rich_text {

namespace {
// Created empty on first use and shared by every caller in the process.
std::optional<CopiedContent>& record() {
  static std::optional<CopiedContent> value;
  return value;
}
}  // namespace

ClipboardContent RichTextClipboard::fromMimeData(const QMimeData* data) {
  ClipboardContent content;
  // A null pointer gives content with neither field set.
  if (data && data->hasHtml()) content.html = data->html();
  if (data && data->hasText()) content.plainText = data->text();
  return content;
}

ClipboardContent RichTextClipboard::read(QClipboard::Mode mode) {
  return fromMimeData(QGuiApplication::clipboard()->mimeData(mode));
}

std::optional<QString> RichTextClipboard::html() {
  // Reads only the default clipboard mode, never the X11 selection, unlike read().
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasHtml()) return std::nullopt;
  return data->html();
}

std::optional<QString> RichTextClipboard::plainText() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return std::nullopt;
  return data->text();
}

const std::optional<CopiedContent>& RichTextClipboard::lastCopy() { return record(); }
void RichTextClipboard::recordCopy(CopiedContent content) { record() = std::move(content); }
void RichTextClipboard::clearRecord() { record().reset(); }

}  // namespace corvel::rich_text
