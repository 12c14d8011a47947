#pragma once
// Loads the packaged Noto Sans SC faces (gzip-compressed TrueType) into the application's
// font database. The faces are decompressed once per process, side by side on background
// threads; whoever needs their bytes (the font database, a PDF writer) shares that work.

#include <QByteArray>
#include <QString>

namespace corvel::assets {

inline constexpr const char* kNotoFamily = "Noto Sans SC";

// Asset path of one face: "assets/fonts/NotoSansSC-" + style + ".ttf.gz",
// style one of "Regular", "Bold", "RegularItalic", "BoldItalic".
QString notoFontAsset(const QString& style);

// Starts decompressing the faces the font database takes (Regular and Bold) on background
// threads, so that start-up can do other work meanwhile. Calling it again does nothing.
void prefetchNotoSansSC();

// The face's TrueType bytes, decompressed once per process (waiting for a prefetch under way).
// Throws AssetException when the face cannot be read or decompressed.
QByteArray notoFontData(const QString& style);

// Registers the faces once per process; with setAsDefault the application font becomes
// Noto Sans SC. Returns the family name. Throws AssetException when a face cannot be loaded.
// Call on the UI thread.
QString loadNotoSansSC(bool setAsDefault);

}  // namespace corvel::assets
