#pragma once
// Font sizes of the popup. Nothing changes them: they are the defaults for the whole run.

#include <QHash>
#include <QString>

#include "platform/registry/observable.h"

namespace brindle {

class ConfigService : public corvel::ChangeNotifier {
 public:
  static const QHash<QString, double>& defaults() {
    static const QHash<QString, double> d{
        {QStringLiteral("tooltipHanziFontSize"), 16.0},
        {QStringLiteral("tooltipPinyinFontSize"), 14.0},
        {QStringLiteral("tooltipDefinitionFontSize"), 14.0},
    };
    return d;
  }

  ConfigService() : values(defaults()) {}

  double tooltipHanziFontSize() const { return _getPreference(QStringLiteral("tooltipHanziFontSize")); }
  double tooltipPinyinFontSize() const { return _getPreference(QStringLiteral("tooltipPinyinFontSize")); }
  double tooltipDefinitionFontSize() const {
    return _getPreference(QStringLiteral("tooltipDefinitionFontSize"));
  }

  QHash<QString, double> values;

 private:
  double _getPreference(const QString& key) const {
    auto it = values.constFind(key);
    return it != values.cend() ? *it : defaults().value(key);
  }
};

}  // namespace brindle
