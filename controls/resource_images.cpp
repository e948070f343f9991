#include "controls/resource_images.h"

#include <QGuiApplication>
#include <QImage>
#include <QResource>

namespace {

// Whether a screen is scaled above 100 %: the images drawn at twice the pixels are used then.
bool denseScreen()
{
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return app && app->devicePixelRatio() > 1.0;
}

// Resource ids are 16-bit, as the host's 32-bit fields carry them.
unsigned resourceId(unsigned id)
{
    return id & 0xFFFFu;
}

// Icon sizes the generator renders (resources/generator).
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

} // namespace

QString pngResourcePath(unsigned id)
{
    return QStringLiteral(":/png/%1.png").arg(resourceId(id));
}

QString bitmapResourcePath(unsigned id)
{
    return QStringLiteral(":/bmp/%1.png").arg(resourceId(id));
}

CGdiPlusBitmap::CGdiPlusBitmap() = default;

CGdiPlusBitmap::~CGdiPlusBitmap() = default;

void CGdiPlusBitmap::Empty()
{
    m_pBitmap.reset();
}

int CGdiPlusBitmap::width() const
{
    return m_pBitmap ? qRound(m_pBitmap->deviceIndependentSize().width()) : 0;
}

int CGdiPlusBitmap::height() const
{
    return m_pBitmap ? qRound(m_pBitmap->deviceIndependentSize().height()) : 0;
}

CGdiPlusBitmapResource::CGdiPlusBitmapResource() = default;

CGdiPlusBitmapResource::CGdiPlusBitmapResource(unsigned id)
{
    Load(id);
}

CGdiPlusBitmapResource::~CGdiPlusBitmapResource()
{
    Empty();
}

void CGdiPlusBitmapResource::Empty()
{
    CGdiPlusBitmap::Empty();
    m_hBuffer = QByteArray();
}

bool CGdiPlusBitmapResource::Load(unsigned id)
{
    Empty();
    // On a screen scaled above 100 % the face drawn at twice the pixels is used where there is one;
    // it keeps the layout's size through its device-pixel ratio. A ratio of 1.25 or 1.5 is better
    // served by scaling the 2x face down than the 1x face up.
    const bool dense = denseScreen();
    const QResource dense2x(QStringLiteral(":/png/%1@2x.png").arg(resourceId(id)));
    const bool use2x = dense && dense2x.isValid() && dense2x.size() > 0;
    const QResource resource(use2x ? dense2x.fileName() : pngResourcePath(id));
    if (!resource.isValid() || resource.size() == 0) {
        return false;
    }
    // Our own copy of the bytes, as long as the bitmap lives; objects loading one id share nothing.
    m_hBuffer = resource.uncompressedData();
    m_hBuffer.detach();
    if (m_hBuffer.isEmpty()) {
        Empty();
        return false;
    }
    auto bitmap = std::make_unique<QImage>();
    if (!bitmap->loadFromData(m_hBuffer, "PNG") || bitmap->isNull()) {
        Empty();
        return false;
    }
    if (bitmap->format() != QImage::Format_ARGB32_Premultiplied) {
        *bitmap = bitmap->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    if (use2x) {
        bitmap->setDevicePixelRatio(2.0);
    }
    m_pBitmap = std::move(bitmap);
    return true;
}

QPixmap loadBitmapResource(unsigned id)
{
    QPixmap pixmap;
    // As for the faces: the bitmap drawn at twice the pixels on a screen scaled above 100 %.
    if (denseScreen()
        && pixmap.load(QStringLiteral(":/bmp/%1@2x.png").arg(resourceId(id)), "PNG")) {
        pixmap.setDevicePixelRatio(2.0);
        return pixmap;
    }
    pixmap.load(bitmapResourcePath(id), "PNG");
    return pixmap;
}

QIcon loadIconResource(unsigned id)
{
    QIcon icon;
    for (int size : kIconSizes) {
        const QString path = QStringLiteral(":/icon/%1/%2.png").arg(resourceId(id)).arg(size);
        if (QResource(path).isValid()) {
            icon.addFile(path, QSize(size, size));
        }
    }
    return icon;
}
