#pragma once
// The program's images by numeric id, from the Qt resources compiled into the program (resources/):
// PNG faces and logos at ":/png/<id>.png" (CGdiPlusBitmapResource), bitmaps for list rows and menu
// items at ":/bmp/<id>.png", the icon sizes under ":/icon/<id>/". Nothing is cached; nothing is
// reported to the user. UI thread (QPixmap); the CGdiPlusBitmap classes may run on any thread.

#include <QByteArray>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <memory>

class QImage;

QString pngResourcePath(unsigned id);
QString bitmapResourcePath(unsigned id);

// One decoded bitmap with alpha, owned; null when empty.
class CGdiPlusBitmap {
public:
    CGdiPlusBitmap();
    virtual ~CGdiPlusBitmap();
    CGdiPlusBitmap(const CGdiPlusBitmap&) = delete;
    CGdiPlusBitmap& operator=(const CGdiPlusBitmap&) = delete;

    // Releases the bitmap; m_pBitmap is null afterwards.
    virtual void Empty();

    bool isEmpty() const { return !m_pBitmap; }
    // In the layout's pixels (a face for dense screens has twice as many); 0 when empty.
    int width() const;
    int height() const;

    std::unique_ptr<QImage> m_pBitmap;
};

// A CGdiPlusBitmap filled from the PNG resource of an id. Keeps its own copy of the PNG bytes for
// exactly as long as the decoded bitmap exists.
class CGdiPlusBitmapResource : public CGdiPlusBitmap {
public:
    CGdiPlusBitmapResource();
    explicit CGdiPlusBitmapResource(unsigned id);
    ~CGdiPlusBitmapResource() override;

    // Releases the bitmap and the byte copy.
    void Empty() override;

    // Loads ":/png/<id>.png" (id taken as a 16-bit resource id), first releasing what the object held;
    // on a screen with a device-pixel ratio above 1, ":/png/<id>@2x.png" with ratio 2 where it exists.
    // Returns false, leaving the object empty with no bytes kept, when the resource is missing, has
    // length 0 or does not decode.
    bool Load(unsigned id);

    QByteArray m_hBuffer;  // null whenever m_pBitmap is null
};

// The bitmap resource of an id; a null pixmap when it is missing or does not decode.
QPixmap loadBitmapResource(unsigned id);

// Every size of the icon resource of an id (ResourceId::kIconProgram); a null icon when it is missing.
QIcon loadIconResource(unsigned id);
