#include "controls/system_look.h"

#include "controls/controls_internal.h"

#include <QFontMetrics>

bool isNewSystemLook()
{
    // There are no Windows version numbers here; the current look is the one the faces were drawn for.
    return true;
}

QFont pointFont(const QString& family, qreal points)
{
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QFont cellHeightFont(const QString& family, int cellHeight)
{
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Normal);
    for (int pixels = cellHeight; pixels > 1; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).height() <= cellHeight) {
            return font;
        }
    }
    font.setPixelSize(1);
    return font;
}
