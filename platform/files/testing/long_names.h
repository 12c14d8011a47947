#pragma once
// For tests: a long title as a file name, as long titles are used for names.

#include <QChar>
#include <QString>

namespace corvel::files::testing {

// `count` Chinese characters (3 bytes each in UTF-8), the last of them `last`, then `ending`.
inline QString longChineseName(int count, const QString& ending, QChar last = u'尾') {
  const QString cycle = QString::fromUtf8("长标题作为文件名的中文书");
  QString name;
  for (int i = 0; i + 1 < count; ++i) name += cycle[i % cycle.size()];
  return name + last + ending;
}

}  // namespace corvel::files::testing
