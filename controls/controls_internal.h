#pragma once
// Helpers shared by the controls of this folder; not for other folders.

#include <QFont>
#include <QString>

// `family` at `points` (regular), falling back to the system sans-serif when it is not installed.
QFont pointFont(const QString& family, qreal points);

// `family` at the largest pixel size whose line height (ascent + descent) fits `cellHeight` pixels,
// the way a font is asked for by cell height; sans-serif fallback as above.
QFont cellHeightFont(const QString& family, int cellHeight);
