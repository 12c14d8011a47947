#pragma once
// Loads the packaged Noto Sans SC faces (gzip-compressed TrueType) into the application's
// font database.

#include <QString>

namespace corvel::assets {

inline constexpr const char* kNotoFamily = "Noto Sans SC";

// Asset path of one face: "assets/fonts/NotoSansSC-" + style + ".ttf.gz",
// style one of "Regular", "Bold", "RegularItalic", "BoldItalic".
QString notoFontAsset(const QString& style);

// Registers the faces once per process; with setAsDefault the application font becomes
// Noto Sans SC. Returns the family name. Throws AssetException when a face cannot be loaded.
QString loadNotoSansSC(bool setAsDefault);

}  // namespace corvel::assets
