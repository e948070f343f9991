// Draws every image, bitmap, animation frame and icon size of the program into resources/ and writes
// resource_files.cmake, the explicit list the build compiles in. Run by hand after changing a drawing:
//   QT_QPA_PLATFORM=offscreen zolvex_render_resources <source>/resources
// Sizes follow the rectangles the pages give the controls (controls/resource_ids.h).

#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>
#include <QtMath>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

QString g_root;
QStringList g_files;
// 1 for the faces as the layout measures them; 2 for their variants for high-density screens
// ("<id>@2x.png"), drawn in the same logical coordinates on a canvas of twice the pixels.
qreal g_scale = 1;

enum class State { Normal, Hover, Pressed };

// Brand colours: the page bands and middle area, and the button blues derived from them.
const QColor kBandBlue(0, 97, 152);
const QColor kPageBlue(17, 115, 170);
const QColor kWhite(255, 255, 255);

QImage canvas(int width, int height)
{
    QImage image(qRound(width * g_scale), qRound(height * g_scale), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(g_scale);
    image.fill(Qt::transparent);
    return image;
}

// The canvas in the coordinates the drawing uses.
QSize logicalSize(const QImage& image)
{
    return image.deviceIndependentSize().toSize();
}

void save(const QImage& image, const QString& name)
{
    QString relative = name;
    if (g_scale != 1)
        relative.replace(QLatin1String(".png"), QStringLiteral("@%1x.png").arg(g_scale));
    const QString path = g_root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).path());
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    g_files.append(relative);
}

void begin(QPainter& painter, QImage& image)
{
    painter.begin(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

QFont boldFont(qreal pixels)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(qRound(pixels));
    font.setBold(true);
    return font;
}

struct FaceColours {
    QColor top;
    QColor bottom;
    QColor border;
};

FaceColours blueFace(State state)
{
    switch (state) {
    case State::Hover:
        return {QColor(72, 174, 236), QColor(26, 128, 196), QColor(16, 106, 168)};
    case State::Pressed:
        return {QColor(12, 88, 140), QColor(14, 98, 154), QColor(9, 72, 116)};
    case State::Normal:
    default:
        return {QColor(42, 147, 213), QColor(14, 106, 170), QColor(11, 88, 142)};
    }
}

// A rounded button body filling `size`, leaving room for a soft shadow below when not pressed.
void drawButtonBody(QPainter& p, QSize size, qreal radius, State state)
{
    const FaceColours colours = blueFace(state);
    const qreal shadow = state == State::Pressed ? 0.0 : 2.0;
    QRectF body(0.5, 0.5 + (state == State::Pressed ? 1.0 : 0.0), size.width() - 1.0,
                size.height() - 1.0 - 2.0);
    if (shadow > 0) {
        for (int i = 2; i >= 1; --i) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(8, 40, 70, 28 * i));
            p.drawRoundedRect(body.translated(0, i), radius, radius);
        }
    }
    QLinearGradient fill(body.topLeft(), body.bottomLeft());
    fill.setColorAt(0, colours.top);
    fill.setColorAt(1, colours.bottom);
    p.setBrush(fill);
    p.setPen(QPen(colours.border, 1));
    p.drawRoundedRect(body, radius, radius);
    // A thin light edge along the top, as light falling on a slightly raised face.
    if (state != State::Pressed) {
        p.save();
        p.setClipRect(QRectF(body.left(), body.top(), body.width(), body.height() / 2));
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor(255, 255, 255, 70), 1));
        p.drawRoundedRect(body.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
        p.restore();
    }
}

// ---- glyphs ---------------------------------------------------------------------------------------

QPainterPath wrenchPath(qreal length, qreal headRadius, qreal handleWidth)
{
    // Drawn pointing right from the origin, head at the origin.
    QPainterPath head;
    head.addEllipse(QPointF(0, 0), headRadius, headRadius);
    QPainterPath notch;
    notch.addRect(QRectF(-headRadius * 1.2, -headRadius * 0.36, headRadius * 1.05, headRadius * 0.72));
    QPainterPath handle;
    handle.addRoundedRect(QRectF(headRadius * 0.3, -handleWidth / 2, length, handleWidth), handleWidth / 2,
                          handleWidth / 2);
    return head.united(handle).subtracted(notch);
}

// A zip archive sheet: a page with a folded corner and a zipper down its middle.
void drawArchive(QPainter& p, QRectF r, const QColor& sheet, const QColor& outline, const QColor& zipper)
{
    const qreal fold = r.width() * 0.28;
    QPainterPath page;
    page.moveTo(r.left(), r.top());
    page.lineTo(r.right() - fold, r.top());
    page.lineTo(r.right(), r.top() + fold);
    page.lineTo(r.right(), r.bottom());
    page.lineTo(r.left(), r.bottom());
    page.closeSubpath();
    p.setPen(QPen(outline, std::max(1.0, r.width() / 22.0)));
    p.setBrush(sheet);
    p.drawPath(page);
    QPainterPath corner;
    corner.moveTo(r.right() - fold, r.top());
    corner.lineTo(r.right() - fold, r.top() + fold);
    corner.lineTo(r.right(), r.top() + fold);
    p.setBrush(sheet.darker(112));
    p.drawPath(corner);
    // Zipper teeth alternating about the centre line, and the pull tab.
    const qreal cx = r.left() + r.width() * 0.42;
    const qreal tooth = std::max(1.0, r.width() / 9.0);
    p.setPen(Qt::NoPen);
    p.setBrush(zipper);
    int row = 0;
    for (qreal y = r.top() + tooth * 0.6; y < r.top() + r.height() * 0.58; y += tooth, ++row) {
        const qreal x = (row % 2) ? cx : cx - tooth;
        p.drawRect(QRectF(x, y, tooth, tooth * 0.8));
    }
    const QRectF tab(cx - tooth * 1.1, r.top() + r.height() * 0.6, tooth * 2.2, tooth * 2.6);
    p.drawRoundedRect(tab, tooth * 0.5, tooth * 0.5);
    p.setBrush(sheet);
    p.drawRoundedRect(tab.adjusted(tooth * 0.55, tooth * 1.2, -tooth * 0.55, -tooth * 0.5), tooth * 0.2,
                      tooth * 0.2);
}

void drawFolder(QPainter& p, QRectF r)
{
    const QColor back(222, 160, 44);
    const QColor front(248, 200, 72);
    const QColor edge(176, 118, 20);
    const qreal tabW = r.width() * 0.42;
    const qreal tabH = r.height() * 0.16;
    QPainterPath rear;
    rear.moveTo(r.left(), r.top() + tabH);
    rear.lineTo(r.left() + tabW * 0.15, r.top());
    rear.lineTo(r.left() + tabW, r.top());
    rear.lineTo(r.left() + tabW + tabH, r.top() + tabH);
    rear.lineTo(r.right(), r.top() + tabH);
    rear.lineTo(r.right(), r.bottom());
    rear.lineTo(r.left(), r.bottom());
    rear.closeSubpath();
    p.setPen(QPen(edge, std::max(1.0, r.width() / 20.0)));
    p.setBrush(back);
    p.drawPath(rear);
    QPainterPath flap;
    const qreal top = r.top() + r.height() * 0.32;
    flap.moveTo(r.left(), top);
    flap.lineTo(r.right(), top);
    flap.lineTo(r.right(), r.bottom());
    flap.lineTo(r.left(), r.bottom());
    flap.closeSubpath();
    QLinearGradient shade(QPointF(0, top), QPointF(0, r.bottom()));
    shade.setColorAt(0, front.lighter(106));
    shade.setColorAt(1, front.darker(104));
    p.setBrush(shade);
    p.drawPath(flap);
}

void drawLightbulb(QPainter& p, QRectF r, const QColor& glass, const QColor& base)
{
    const qreal w = r.width();
    const QPointF c(r.center().x(), r.top() + w * 0.40);
    const qreal rad = w * 0.33;
    QPainterPath bulb;
    bulb.addEllipse(c, rad, rad);
    QPainterPath neck;
    neck.moveTo(c.x() - rad * 0.62, c.y() + rad * 0.6);
    neck.lineTo(c.x() + rad * 0.62, c.y() + rad * 0.6);
    neck.lineTo(c.x() + rad * 0.42, r.top() + w * 0.80);
    neck.lineTo(c.x() - rad * 0.42, r.top() + w * 0.80);
    neck.closeSubpath();
    p.setPen(QPen(glass.darker(135), std::max(0.8, w / 24.0)));
    p.setBrush(glass);
    p.drawPath(bulb.united(neck));
    p.setPen(Qt::NoPen);
    p.setBrush(base);
    p.drawRoundedRect(QRectF(c.x() - rad * 0.45, r.top() + w * 0.80, rad * 0.9, w * 0.16), w * 0.04, w * 0.04);
    // A small shine on the glass.
    p.setBrush(QColor(255, 255, 255, 170));
    p.drawEllipse(QPointF(c.x() - rad * 0.38, c.y() - rad * 0.3), rad * 0.22, rad * 0.28);
}

void drawCross(QPainter& p, QRectF r, const QColor& colour, qreal width)
{
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

void drawCheck(QPainter& p, QRectF r, const QColor& colour, qreal width)
{
    QPainterPath check;
    check.moveTo(r.left(), r.top() + r.height() * 0.55);
    check.lineTo(r.left() + r.width() * 0.38, r.bottom());
    check.lineTo(r.right(), r.top());
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(check);
}

void drawGlyphText(QPainter& p, QRectF r, const QString& text, const QFont& font, const QColor& colour)
{
    p.setFont(font);
    p.setPen(colour);
    p.drawText(r, Qt::AlignCenter, text);
}

// ---- PNG faces ------------------------------------------------------------------------------------

// Large faces (383 x 99): the caption starts at x 170 (or 130), so the emblem sits left of 120.
void renderLargeFace(unsigned id, State state, const std::function<void(QPainter&, QPointF, State)>& emblem)
{
    QImage image = canvas(383, 99);
    QPainter p;
    begin(p, image);
    drawButtonBody(p, logicalSize(image), 14, state);
    const QPointF centre(72, state == State::Pressed ? 49 : 48);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, state == State::Hover ? 52 : 38));
    p.drawEllipse(centre, 34, 34);
    emblem(p, centre, state);
    p.end();
    save(image, QStringLiteral("png/%1.png").arg(id));
}

void repairEmblem(QPainter& p, QPointF c, State)
{
    // An archive sheet with a wrench across its lower right corner.
    drawArchive(p, QRectF(c.x() - 21, c.y() - 26, 36, 48), QColor(255, 255, 255), QColor(205, 226, 242),
                QColor(20, 112, 176));
    p.save();
    p.translate(c.x() + 9, c.y() + 11);
    p.rotate(-45);
    p.setPen(QPen(QColor(11, 80, 130), 1.3));
    p.setBrush(QColor(255, 206, 84));
    p.drawPath(wrenchPath(26, 9.5, 7));
    p.restore();
}

void saveEmblem(QPainter& p, QPointF c, State)
{
    // An arrow coming down into a tray.
    QPainterPath tray;
    tray.moveTo(c.x() - 22, c.y() + 4);
    tray.lineTo(c.x() - 22, c.y() + 20);
    tray.lineTo(c.x() + 22, c.y() + 20);
    tray.lineTo(c.x() + 22, c.y() + 4);
    p.setPen(QPen(kWhite, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(tray);
    QPainterPath arrow;
    arrow.moveTo(c.x() - 5, c.y() - 24);
    arrow.lineTo(c.x() + 5, c.y() - 24);
    arrow.lineTo(c.x() + 5, c.y() - 4);
    arrow.lineTo(c.x() + 13, c.y() - 4);
    arrow.lineTo(c.x(), c.y() + 11);
    arrow.lineTo(c.x() - 13, c.y() - 4);
    arrow.lineTo(c.x() - 5, c.y() - 4);
    arrow.closeSubpath();
    p.setPen(QPen(QColor(11, 80, 130), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(QColor(255, 206, 84));
    p.drawPath(arrow);
}

// Medium faces (104 x 26): Browse and Cancel; the caption starts at x 30 (10 for long ones).
void renderMediumFace(unsigned id, State state)
{
    QImage image = canvas(104, 26);
    QPainter p;
    begin(p, image);
    drawButtonBody(p, logicalSize(image), 6, state);
    p.end();
    save(image, QStringLiteral("png/%1.png").arg(id));
}

// Back and Next on the blue middle area: a ring with an arrow; filled white while hovered.
void renderArrow(unsigned id, QSize size, bool pointsRight, State state, bool disabled = false)
{
    QImage image = canvas(size.width(), size.height());
    QPainter p;
    begin(p, image);
    const QPointF c(size.width() / 2.0, size.height() / 2.0 + (state == State::Pressed ? 0.5 : 0.0));
    const qreal r = std::min(size.width(), size.height()) / 2.0 - 1.5;
    QColor ring = kWhite;
    QColor arrow = kWhite;
    if (disabled) {
        ring.setAlpha(90);
        arrow.setAlpha(90);
        p.setPen(QPen(ring, 2));
        p.setBrush(Qt::NoBrush);
    } else if (state == State::Normal) {
        p.setPen(QPen(ring, 2));
        p.setBrush(QColor(255, 255, 255, 28));
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(state == State::Hover ? kWhite : QColor(206, 228, 244));
        arrow = state == State::Hover ? kPageBlue : kBandBlue;
    }
    p.drawEllipse(c, r, r);
    const qreal dir = pointsRight ? 1.0 : -1.0;
    QPainterPath path;
    path.moveTo(c.x() - dir * 6.5, c.y());
    path.lineTo(c.x() + dir * 6.5, c.y());
    path.moveTo(c.x() + dir * 0.5, c.y() - 6);
    path.lineTo(c.x() + dir * 6.5, c.y());
    path.lineTo(c.x() + dir * 0.5, c.y() + 6);
    p.setPen(QPen(arrow, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
    p.end();
    save(image, QStringLiteral("png/%1.png").arg(id));
}

// Small 16 x 16 glyphs on the dark bands; the button draws its caption from x 20.
void renderMenuGlyph(unsigned id, State state)
{
    QImage image = canvas(16, 16);
    QPainter p;
    begin(p, image);
    if (state != State::Normal) {
        p.setPen(Qt::NoPen);
        p.setBrush(state == State::Hover ? QColor(255, 255, 255, 60) : QColor(0, 40, 70, 90));
        p.drawRoundedRect(QRectF(0, 0, 16, 16), 3, 3);
    }
    const QColor bar = state == State::Hover ? QColor(255, 255, 255) : QColor(232, 242, 250);
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    for (int i = 0; i < 3; ++i) {
        p.drawRoundedRect(QRectF(3, 3.5 + i * 3.8, 10, 1.8), 0.9, 0.9);
    }
    p.end();
    save(image, QStringLiteral("png/%1.png").arg(id));
}

void renderFaqGlyph()
{
    QImage image = canvas(16, 16);
    QPainter p;
    begin(p, image);
    p.setPen(QPen(kWhite, 1.5));
    p.setBrush(QColor(255, 255, 255, 40));
    p.drawEllipse(QRectF(1.25, 1.25, 13.5, 13.5));
    drawGlyphText(p, QRectF(0, 0.5, 16, 16), QStringLiteral("?"), boldFont(11), kWhite);
    p.end();
    save(image, QStringLiteral("png/233.png"));
}

void renderTipsGlyph()
{
    QImage image = canvas(16, 16);
    QPainter p;
    begin(p, image);
    drawLightbulb(p, QRectF(0, 0, 16, 16), QColor(255, 214, 74), QColor(225, 235, 245));
    p.end();
    save(image, QStringLiteral("png/235.png"));
}

void renderSocialGlyph()
{
    QImage image = canvas(16, 16);
    QPainter p;
    begin(p, image);
    const QPointF a(4, 8), b(12, 3.5), c(12, 12.5);
    p.setPen(QPen(kWhite, 1.4));
    p.drawLine(a, b);
    p.drawLine(a, c);
    p.setPen(Qt::NoPen);
    p.setBrush(kWhite);
    for (const QPointF& point : {a, b, c}) {
        p.drawEllipse(point, 2.5, 2.5);
    }
    p.end();
    save(image, QStringLiteral("png/276.png"));
}

// The mark: a rounded blue square holding a white archive sheet; on dark grounds a white rim shows it.
void drawMark(QPainter& p, QRectF r, bool onDark)
{
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, QColor(52, 160, 226));
    fill.setColorAt(1, QColor(12, 96, 160));
    p.setPen(onDark ? QPen(QColor(255, 255, 255, 200), std::max(1.0, r.width() / 20)) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, r.width() * 0.22, r.width() * 0.22);
    const qreal w = r.width();
    drawArchive(p, QRectF(r.left() + w * 0.22, r.top() + w * 0.13, w * 0.54, w * 0.72), kWhite,
                QColor(200, 222, 240), QColor(18, 110, 176));
}

void renderLogo()
{
    QImage image = canvas(93, 21);
    QPainter p;
    begin(p, image);
    drawMark(p, QRectF(1, 1, 19, 19), true);
    QFont font = boldFont(14);
    font.setLetterSpacing(QFont::PercentageSpacing, 96);
    drawGlyphText(p, QRectF(23, 0, 70, 21), QStringLiteral("Zelmaro"), font, kWhite);
    p.end();
    save(image, QStringLiteral("png/289.png"));
}

void renderAboutLogo()
{
    QImage image = canvas(310, 44);
    QPainter p;
    begin(p, image);
    drawMark(p, QRectF(2, 2, 40, 40), false);
    p.setFont(boldFont(26));
    p.setPen(QColor(12, 111, 173));
    p.drawText(QRectF(52, 0, 160, 44), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Zelmaro"));
    QFont sub(QStringLiteral("DejaVu Sans"));
    sub.setPixelSize(14);
    p.setFont(sub);
    p.setPen(QColor(110, 120, 132));
    p.drawText(QRectF(186, 4, 124, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("ZIP Repair"));
    p.end();
    save(image, QStringLiteral("png/604.png"));
}

void renderAboutClose()
{
    QImage image = canvas(18, 18);
    QPainter p;
    begin(p, image);
    drawCross(p, QRectF(4.5, 4.5, 9, 9), QColor(110, 110, 110), 2);
    p.end();
    save(image, QStringLiteral("png/605.png"));
}

void renderAboutOk()
{
    QImage image = canvas(109, 43);
    QPainter p;
    begin(p, image);
    drawButtonBody(p, logicalSize(image), 8, State::Normal);
    drawGlyphText(p, QRectF(0, -1, 109, 41), QStringLiteral("OK"), boldFont(17), kWhite);
    p.end();
    save(image, QStringLiteral("png/606.png"));
}

void renderTipsClose()
{
    QImage image = canvas(16, 16);
    QPainter p;
    begin(p, image);
    drawCross(p, QRectF(4.5, 4.5, 7, 7), QColor(80, 80, 60), 1.6);
    p.end();
    save(image, QStringLiteral("png/303.png"));
}

void renderTipsIcon()
{
    QImage image = canvas(24, 24);
    QPainter p;
    begin(p, image);
    drawLightbulb(p, QRectF(0, 0, 24, 24), QColor(255, 196, 40), QColor(120, 120, 110));
    p.end();
    save(image, QStringLiteral("png/337.png"));
}

// ---- bitmaps (16 x 16, for light menu and list backgrounds) --------------------------------------

void renderBitmap(unsigned id, const std::function<void(QPainter&)>& draw)
{
    QImage image = canvas(16, 16);
    QPainter p;
    begin(p, image);
    draw(p);
    p.end();
    save(image, QStringLiteral("bmp/%1.png").arg(id));
}

void drawRoundBadge(QPainter& p, const QColor& colour, const QString& glyph)
{
    QLinearGradient fill(QPointF(0, 1), QPointF(0, 15));
    fill.setColorAt(0, colour.lighter(118));
    fill.setColorAt(1, colour);
    p.setPen(QPen(colour.darker(130), 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    drawGlyphText(p, QRectF(0, 0.5, 16, 16), glyph, boldFont(10), kWhite);
}

void renderBitmaps()
{
    renderBitmap(328, [](QPainter& p) { drawFolder(p, QRectF(1, 2.5, 14, 11.5)); });
    renderBitmap(329, [](QPainter& p) {
        const QRectF r(2.5, 1.5, 11, 13);
        QPainterPath page;
        page.moveTo(r.left(), r.top());
        page.lineTo(r.right() - 3.5, r.top());
        page.lineTo(r.right(), r.top() + 3.5);
        page.lineTo(r.right(), r.bottom());
        page.lineTo(r.left(), r.bottom());
        page.closeSubpath();
        p.setPen(QPen(QColor(112, 124, 140), 1));
        p.setBrush(QColor(252, 253, 255));
        p.drawPath(page);
        p.setPen(QPen(QColor(150, 186, 214), 1));
        for (int i = 0; i < 3; ++i) {
            p.drawLine(QPointF(r.left() + 2.5, r.top() + 5.5 + i * 2.5), QPointF(r.right() - 2.5, r.top() + 5.5 + i * 2.5));
        }
    });
    renderBitmap(121, [](QPainter& p) { drawRoundBadge(p, QColor(26, 128, 196), QStringLiteral("?")); });
    renderBitmap(123, [](QPainter& p) { drawRoundBadge(p, QColor(26, 128, 196), QStringLiteral("i")); });
    renderBitmap(122, [](QPainter& p) {
        // Two arrows chasing each other round a circle.
        const QColor green(36, 150, 84);
        p.setPen(QPen(green, 2, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        const QRectF ring(3, 3, 10, 10);
        p.drawArc(ring, 30 * 16, 140 * 16);
        p.drawArc(ring, 210 * 16, 140 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(green);
        const auto head = [&p](QPointF tip, qreal angle) {
            p.save();
            p.translate(tip);
            p.rotate(angle);
            QPainterPath path;
            path.moveTo(0, -3.2);
            path.lineTo(3.4, 0.6);
            path.lineTo(-3.4, 0.6);
            path.closeSubpath();
            p.drawPath(path);
            p.restore();
        };
        head(QPointF(3.6, 6.0), -100);
        head(QPointF(12.4, 10.0), 80);
    });
    renderBitmap(338, [](QPainter& p) {
        // A speech bubble with three dots.
        const QColor orange(232, 126, 32);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(1.5, 2, 13, 9.5), 3, 3);
        QPainterPath tail;
        tail.moveTo(4, 10.5);
        tail.lineTo(4, 14.5);
        tail.lineTo(8, 10.5);
        tail.closeSubpath();
        p.setPen(QPen(orange.darker(125), 1));
        p.setBrush(orange);
        p.drawPath(bubble.united(tail));
        p.setPen(Qt::NoPen);
        p.setBrush(kWhite);
        for (int i = 0; i < 3; ++i) {
            p.drawEllipse(QPointF(5 + i * 3, 6.75), 1.1, 1.1);
        }
    });
    renderBitmap(1055, [](QPainter& p) {
        p.setPen(QPen(QColor(14, 98, 154), 1));
        p.setBrush(QColor(26, 128, 196));
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
        drawCheck(p, QRectF(4.2, 4.8, 7.6, 6.2), kWhite, 1.8);
    });
    renderBitmap(299, [](QPainter& p) {
        p.setPen(QPen(QColor(150, 160, 172), 1));
        p.setBrush(QColor(252, 253, 255));
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
    });
}

// ---- program icon ---------------------------------------------------------------------------------

void renderIcon()
{
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        QImage image = canvas(size, size);
        QPainter p;
        begin(p, image);
        const qreal s = size;
        const QRectF tile(s * 0.03, s * 0.03, s * 0.94, s * 0.94);
        QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
        fill.setColorAt(0, QColor(54, 164, 230));
        fill.setColorAt(1, QColor(10, 90, 152));
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(tile, s * 0.2, s * 0.2);
        drawArchive(p, QRectF(s * 0.25, s * 0.15, s * 0.44, s * 0.64), kWhite, QColor(196, 220, 240),
                    QColor(16, 108, 174));
        if (size >= 24) {
            // A check badge: the archive is whole again.
            const QPointF c(s * 0.70, s * 0.72);
            const qreal r = s * 0.19;
            p.setPen(QPen(kWhite, std::max(1.0, s / 28)));
            p.setBrush(QColor(40, 168, 90));
            p.drawEllipse(c, r, r);
            drawCheck(p, QRectF(c.x() - r * 0.5, c.y() - r * 0.38, r, r * 0.8), kWhite, std::max(1.4, s / 16));
        }
        p.end();
        save(image, QStringLiteral("icon/102/%1.png").arg(size));
    }
}

// ---- animations (480 x 110 frames over the white content box) -------------------------------------

constexpr int kAnimWidth = 480;
constexpr int kAnimHeight = 110;

qreal smooth(qreal t)
{
    t = std::clamp(t, 0.0, 1.0);
    return t * t * (3 - 2 * t);
}

QColor mix(const QColor& a, const QColor& b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}

// Repair: a row of archive entries, cracked until the scan line passes and whole behind it.
void renderRepairAnimation()
{
    constexpr int kFrames = 40;
    constexpr int kBlocks = 9;
    constexpr qreal kBlockW = 34, kBlockH = 44, kGap = 12;
    const qreal rowWidth = kBlocks * kBlockW + (kBlocks - 1) * kGap;
    const qreal left = (kAnimWidth - rowWidth) / 2;
    const qreal top = 30;
    for (int frame = 0; frame < kFrames; ++frame) {
        // Frames 0..29 sweep, 30..35 hold repaired, 36..39 fade back to the damaged start.
        const qreal sweep = std::min(1.0, frame / 29.0);
        const qreal reset = frame >= 36 ? smooth((frame - 35) / 4.0) : 0.0;
        const qreal beamX = left - 16 + sweep * (rowWidth + 32);
        QImage image = canvas(kAnimWidth, kAnimHeight);
        QPainter p;
        begin(p, image);
        for (int i = 0; i < kBlocks; ++i) {
            const QRectF r(left + i * (kBlockW + kGap), top, kBlockW, kBlockH);
            const qreal fixed = frame < 30 ? smooth((beamX - r.left()) / kBlockW) : 1.0 - reset;
            const qreal bounce = (fixed > 0 && fixed < 1) ? -std::sin(fixed * M_PI) * 4 : 0;
            const QRectF block = r.translated(0, bounce);
            const QColor sheet = mix(QColor(236, 239, 243), QColor(255, 255, 255), fixed);
            const QColor outline = mix(QColor(176, 184, 194), QColor(26, 128, 196), fixed);
            const QColor zipper = mix(QColor(160, 168, 178), QColor(26, 128, 196), fixed);
            drawArchive(p, block, sheet, outline, zipper);
            if (fixed < 1) {
                // The crack: a red zig-zag across the sheet, fading as the entry is mended.
                QPainterPath crack;
                crack.moveTo(block.left() + 3, block.top() + kBlockH * 0.62);
                crack.lineTo(block.left() + 11, block.top() + kBlockH * 0.52);
                crack.lineTo(block.left() + 16, block.top() + kBlockH * 0.70);
                crack.lineTo(block.left() + 24, block.top() + kBlockH * 0.56);
                crack.lineTo(block.right() - 2, block.top() + kBlockH * 0.66);
                QColor red(214, 64, 52);
                red.setAlphaF(1.0 - fixed);
                p.setPen(QPen(red, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.setBrush(Qt::NoBrush);
                p.drawPath(crack);
            }
            if (fixed > 0) {
                // A green tick below each mended entry.
                QColor green(40, 168, 90);
                green.setAlphaF(fixed);
                p.setPen(Qt::NoPen);
                p.setBrush(green);
                const QPointF c(r.center().x(), top + kBlockH + 14);
                p.drawEllipse(c, 6.5 * fixed, 6.5 * fixed);
                QColor tick = kWhite;
                tick.setAlphaF(fixed);
                drawCheck(p, QRectF(c.x() - 3.2, c.y() - 2.4, 6.4, 4.8), tick, 1.6);
            }
        }
        if (frame < 30) {
            // The scan line with its glow and a lens riding on top.
            QLinearGradient glow(QPointF(beamX - 18, 0), QPointF(beamX + 18, 0));
            glow.setColorAt(0, QColor(53, 180, 255, 0));
            glow.setColorAt(0.5, QColor(53, 180, 255, 90));
            glow.setColorAt(1, QColor(53, 180, 255, 0));
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawRect(QRectF(beamX - 18, top - 8, 36, kBlockH + 16));
            p.setBrush(QColor(24, 140, 220));
            p.drawRoundedRect(QRectF(beamX - 1.5, top - 10, 3, kBlockH + 20), 1.5, 1.5);
            p.setPen(QPen(QColor(24, 140, 220), 3));
            p.setBrush(QColor(255, 255, 255, 200));
            p.drawEllipse(QPointF(beamX, top - 16), 9, 9);
            p.drawLine(QPointF(beamX + 6.5, top - 9.5), QPointF(beamX + 12, top - 4));
        }
        p.end();
        save(image, QStringLiteral("anim/335/%1.png").arg(frame, 3, 10, QLatin1Char('0')));
    }
    QFile timing(g_root + QStringLiteral("/anim/335/interval_ms"));
    timing.open(QIODevice::WriteOnly | QIODevice::Truncate);
    timing.write("50\n");
    g_files.append(QStringLiteral("anim/335/interval_ms"));
}

// Save: entries fly in an arc from the archive on the left into the folder on the right.
void renderSaveAnimation()
{
    constexpr int kFrames = 36;
    constexpr int kFlyers = 3;
    const QRectF source(70, 30, 52, 68);
    const QRectF folder(352, 36, 78, 62);
    for (int frame = 0; frame < kFrames; ++frame) {
        QImage image = canvas(kAnimWidth, kAnimHeight);
        QPainter p;
        begin(p, image);
        // Sheets leave the archive's top edge and drop into the folder along this arc, over a dotted track.
        const QPointF start(source.center().x() + 6, source.top() + 14);
        const QPointF end(folder.center().x(), folder.top() + 26);
        const auto along = [&](qreal e) {
            return QPointF(start.x() + e * (end.x() - start.x()),
                           start.y() + e * (end.y() - start.y()) - std::sin(e * M_PI) * 24);
        };
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(26, 128, 196, 70));
        for (int d = 2; d < 17; ++d) {
            p.drawEllipse(along(d / 18.0), 1.8, 1.8);
        }
        drawArchive(p, source, kWhite, QColor(26, 128, 196), QColor(26, 128, 196));
        // The folder's back, then the flying sheets, then its front flap over whatever arrives.
        QRectF back = folder;
        {
            const QColor rear(222, 160, 44);
            p.setPen(QPen(QColor(176, 118, 20), 2));
            p.setBrush(rear);
            QPainterPath path;
            path.moveTo(back.left(), back.top() + 10);
            path.lineTo(back.left() + 4, back.top());
            path.lineTo(back.left() + 30, back.top());
            path.lineTo(back.left() + 38, back.top() + 10);
            path.lineTo(back.right(), back.top() + 10);
            path.lineTo(back.right(), back.bottom());
            path.lineTo(back.left(), back.bottom());
            path.closeSubpath();
            p.drawPath(path);
        }
        for (int f = 0; f < kFlyers; ++f) {
            const qreal t = std::fmod(frame / qreal(kFrames) + f / qreal(kFlyers), 1.0);
            const qreal e = smooth(t);
            const QPointF at = along(e);
            const qreal scale = 0.55 + 0.25 * std::sin(e * M_PI);
            QColor sheet = kWhite;
            QColor edge(26, 128, 196);
            const qreal fade = std::min(1.0, t / 0.12);
            sheet.setAlphaF(std::clamp(fade, 0.0, 1.0));
            edge.setAlphaF(std::clamp(fade, 0.0, 1.0));
            p.save();
            p.translate(at);
            p.rotate(-18 + 36 * e);
            p.scale(scale, scale);
            const QRectF r(-15, -19, 30, 38);
            p.setPen(QPen(edge, 2));
            p.setBrush(sheet);
            p.drawRoundedRect(r, 3, 3);
            p.setPen(QPen(edge, 2));
            for (int line = 0; line < 3; ++line) {
                p.drawLine(QPointF(-8, -9 + line * 8), QPointF(8, -9 + line * 8));
            }
            p.restore();
        }
        {
            QPainterPath flap;
            flap.moveTo(folder.left(), folder.top() + 22);
            flap.lineTo(folder.right(), folder.top() + 22);
            flap.lineTo(folder.right(), folder.bottom());
            flap.lineTo(folder.left(), folder.bottom());
            flap.closeSubpath();
            QLinearGradient shade(QPointF(0, folder.top() + 22), QPointF(0, folder.bottom()));
            shade.setColorAt(0, QColor(252, 208, 86));
            shade.setColorAt(1, QColor(240, 188, 60));
            p.setPen(QPen(QColor(176, 118, 20), 2));
            p.setBrush(shade);
            p.drawPath(flap);
        }
        p.end();
        save(image, QStringLiteral("anim/336/%1.png").arg(frame, 3, 10, QLatin1Char('0')));
    }
    QFile timing(g_root + QStringLiteral("/anim/336/interval_ms"));
    timing.open(QIODevice::WriteOnly | QIODevice::Truncate);
    timing.write("50\n");
    g_files.append(QStringLiteral("anim/336/interval_ms"));
}

// The list header's sort arrows (not numbered resources: the list's style sheet names them).
void renderSortArrows()
{
    for (bool up : {true, false}) {
        QImage image = canvas(9, 5);
        QPainter p;
        begin(p, image);
        QPainterPath path;
        path.moveTo(0.5, up ? 4.5 : 0.5);
        path.lineTo(4.5, up ? 0.5 : 4.5);
        path.lineTo(8.5, up ? 4.5 : 0.5);
        p.setPen(QPen(QColor(96, 112, 132), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.end();
        save(image, up ? QStringLiteral("ui/sort_up.png") : QStringLiteral("ui/sort_down.png"));
    }
}

void writeFileList()
{
    g_files.sort();
    g_files.removeDuplicates();
    QFile list(g_root + QStringLiteral("/resource_files.cmake"));
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        std::fprintf(stderr, "cannot write resource_files.cmake\n");
        std::exit(1);
    }
    QTextStream out(&list);
    out << "# Written by generator/render_resources.cpp with the files it lists; do not edit by hand.\n";
    out << "set(zolvex_image_files\n";
    for (const QString& file : g_files) {
        out << "  " << file << "\n";
    }
    out << ")\n";
}

void renderFaces();

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: zolvex_render_resources <resources folder>\n");
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);
    for (const char* folder : {"png", "bmp", "anim", "icon", "ui"}) {
        QDir(g_root + QLatin1Char('/') + QLatin1String(folder)).removeRecursively();
    }

    renderFaces();
    renderBitmaps();
    renderIcon();
    renderRepairAnimation();
    renderSaveAnimation();
    renderSortArrows();
    // The faces, bitmaps and animation frames again at twice the pixels, for screens scaled to 125 %
    // and more; the icon already comes in every size it is shown at.
    g_scale = 2;
    renderFaces();
    renderBitmaps();
    renderRepairAnimation();
    renderSaveAnimation();
    g_scale = 1;
    writeFileList();
    std::printf("%lld files written under %s\n", static_cast<long long>(g_files.size()), qPrintable(g_root));
    return 0;
}

namespace {

// The PNG faces and logos of ":/png/".
void renderFaces()
{
    for (State state : {State::Normal, State::Hover, State::Pressed}) {
        const unsigned offset = state == State::Normal ? 1 : state == State::Hover ? 0 : 2;
        renderLargeFace(314 + offset, state, repairEmblem);
        renderLargeFace(324 + offset, state, saveEmblem);
        renderMediumFace(310 + offset, state);
        renderArrow(state == State::Normal ? 112 : state == State::Hover ? 111 : 113, QSize(32, 32), false, state);
        renderArrow(330 + offset, QSize(33, 32), true, state);
        renderMenuGlyph(state == State::Normal ? 109 : state == State::Hover ? 257 : 110, state);
    }
    renderArrow(313, QSize(32, 32), false, State::Normal, true);
    renderFaqGlyph();
    renderTipsGlyph();
    renderSocialGlyph();
    renderLogo();
    renderAboutLogo();
    renderAboutClose();
    renderAboutOk();
    renderTipsClose();
    renderTipsIcon();
}

} // namespace
