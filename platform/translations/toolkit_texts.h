#pragma once
// The toolkit's own texts for menus that stand in for its standard ones (a selection's copy
// menu), so that they read as the toolkit's in every language it has texts for.

#include <QCoreApplication>
#include <QString>

namespace corvel::translations {

inline QString toolkitCopyText() { return QCoreApplication::translate("QWidgetTextControl", "&Copy"); }
inline QString toolkitSelectAllText() {
  return QCoreApplication::translate("QWidgetTextControl", "Select All");
}

}  // namespace corvel::translations
