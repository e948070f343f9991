// Resource images: loading by id and the failure rules, and every id the wizard uses drawn at the size
// its control is given.

#include "controls/resource_ids.h"
#include "controls/resource_images.h"
#include "tests/controls/controls_test_support.h"

#include <QImage>
#include <QTest>

class ResourceImagesTest : public QObject {
    Q_OBJECT
private slots:
    void failedLoadsKeepNothing_data()
    {
        QTest::addColumn<unsigned>("id");
        // The u suffix is needed: QTest checks each streamed value against its column's type, and
        // a plain int does not match unsigned.
        QTest::newRow("no such resource") << 64999u;
        QTest::newRow("resource of length 0") << 64001u;
        QTest::newRow("text, not an image") << 64002u;
        QTest::newRow("PNG cut after its header") << 64003u;
        // The lookup goes by kind as well as by number, so an id that exists as a bitmap still
        // fails here.
        QTest::newRow("a bitmap id is no PNG id") << 1055u;
    }
    // Tries each id three ways: on a fresh object, on one that already holds an image, and through
    // the constructor.
    void failedLoadsKeepNothing()
    {
        QFETCH(unsigned, id);
        CGdiPlusBitmapResource image;
        QVERIFY(!image.Load(id));
        QVERIFY(image.isEmpty());
        QVERIFY(image.m_hBuffer.isNull());
        QCOMPARE(image.width(), 0);
        // A failed load also drops what an earlier load held.
        QVERIFY(image.Load(64011));
        // The good load just before gives the object a bitmap and a buffer to lose, so stale
        // members would show up here.
        QVERIFY(!image.Load(id));
        QVERIFY(!image.m_pBitmap);
        QVERIFY(image.m_hBuffer.isNull());
        // A constructor returns no result, so isEmpty() is how a caller learns that the load
        // failed.
        CGdiPlusBitmapResource constructed(id);
        QVERIFY(constructed.isEmpty());
    }

    void loadKeepsItsOwnBytesAndReplacesTheEarlierImage()
    {
        CGdiPlusBitmapResource image(ResourceId::kPngRepairNormal);
        QVERIFY(!image.isEmpty());
        QCOMPARE(image.width(), 383);
        // QByteArray shares its data until one side changes, so this copy keeps the first image's
        // bytes for comparison after the object has moved on to another.
        const QByteArray first = image.m_hBuffer;
        // The buffer holds the encoded PNG file, not decoded pixels, so it starts with the PNG
        // signature.
        QVERIFY(first.startsWith("\x89PNG"));
        QVERIFY(image.Load(ResourceId::kPngBackNormal));
        QCOMPARE(image.width(), 32);
        QVERIFY(image.m_hBuffer != first);
        // Two objects loading one id share no bytes.
        CGdiPlusBitmapResource other(ResourceId::kPngBackNormal);
        // Compares addresses, not contents: the bytes may well be equal, but each object must hold
        // its own block.
        QVERIFY(other.m_hBuffer.constData() != image.m_hBuffer.constData());
        image.Empty();
        QVERIFY(image.isEmpty());
        QVERIFY(image.m_hBuffer.isNull());
    }

    void highBitsOfTheIdAreIgnored()
    {
        // 0x10000 sets bit 16, just above the low 16 bits. The load must drop it and find the
        // logo, 93 wide as in the table of faces below.
        CGdiPlusBitmapResource image(0x10000u + ResourceId::kPngLogo);
        QCOMPARE(image.width(), 93);
    }

    void everyFaceIsDrawnAtItsControlsSize_data()
    {
        QTest::addColumn<unsigned>("id");
        QTest::addColumn<QSize>("size");
        using namespace ResourceId;
        const struct {
            unsigned id;
            QSize size;
        } faces[] = {
            {kPngMenuNormal, {16, 16}}, {kPngMenuHover, {16, 16}}, {kPngMenuPressed, {16, 16}},
            {kPngBackNormal, {32, 32}}, {kPngBackHover, {32, 32}}, {kPngBackPressed, {32, 32}},
            {kPngBackDisabled, {32, 32}}, {kPngFaq, {16, 16}}, {kPngTips, {16, 16}}, {kPngSocial, {16, 16}},
            {kPngLogo, {93, 21}}, {kPngTipsClose, {16, 16}}, {kPngButtonNormal, {104, 26}},
            {kPngButtonHover, {104, 26}}, {kPngButtonPressed, {104, 26}}, {kPngRepairNormal, {383, 99}},
            {kPngRepairHover, {383, 99}}, {kPngRepairPressed, {383, 99}}, {kPngSaveNormal, {383, 99}},
            {kPngSaveHover, {383, 99}}, {kPngSavePressed, {383, 99}}, {kPngNextNormal, {33, 32}},
            {kPngNextHover, {33, 32}}, {kPngNextPressed, {33, 32}}, {kPngTipsIcon, {24, 24}},
            {kPngAboutLogo, {310, 44}}, {kPngAboutClose, {18, 18}}, {kPngAboutOk, {109, 43}},
        };
        // Each row is named after its resource id, so a failure points at the image to look at.
        for (const auto& face : faces) {
            QTest::newRow(qPrintable(QString::number(face.id))) << face.id << face.size;
        }
    }
    void everyFaceIsDrawnAtItsControlsSize()
    {
        QFETCH(unsigned, id);
        QFETCH(QSize, size);
        CGdiPlusBitmapResource image(id);
        QVERIFY(!image.isEmpty());
        QCOMPARE(image.m_pBitmap->size(), size);
        QVERIFY(image.m_pBitmap->hasAlphaChannel());
        // Something is drawn, and not a filled placeholder: several distinct colours.
        QSet<QRgb> colours;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                colours.insert(image.m_pBitmap->pixel(x, y));
            }
        }
        // A face filled with one flat colour would give a count of 1, and one with four colours
        // would still fail.
        QVERIFY(colours.size() > 4);
    }

    void bitmapsAreSixteenSquareWithoutPureBlack_data()
    {
        QTest::addColumn<unsigned>("id");
        using namespace ResourceId;
        for (unsigned id : {kBmpMenuHelp, kBmpMenuUpdate, kBmpMenuAbout, kBmpMenuSupport, kBmpFolder, kBmpFile,
                            kBmpLanguageChecked, kBmpLanguageUnchecked}) {
            QTest::newRow(qPrintable(QString::number(id))) << id;
        }
    }
    void bitmapsAreSixteenSquareWithoutPureBlack()
    {
        // The preview page masks black when it builds its image lists; no visible pixel may vanish.
        QFETCH(unsigned, id);
        // In Format_ARGB32 the colour channels are not premultiplied by alpha, so the test for
        // black sees the real colour of a half-transparent pixel.
        const QImage image = loadBitmapResource(id).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(image.size(), QSize(16, 16));
        int visible = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QRgb pixel = image.pixel(x, y);
                // Pixels with alpha 128 or less count as invisible. They are neither tallied nor
                // tested, so a transparent black background is allowed.
                if (qAlpha(pixel) > 128) {
                    ++visible;
                    // Only pure black fails: a sum of 1, as in (1, 0, 0), is enough.
                    QVERIFY(qRed(pixel) + qGreen(pixel) + qBlue(pixel) > 0);
                }
            }
        }
        // Without this minimum, 21 of the 256 pixels, a fully transparent bitmap would pass
        // because the colour check never ran.
        QVERIFY(visible > 20);
        QVERIFY(loadBitmapResource(64999).isNull());
    }

    void programIconHasEverySize()
    {
        const QIcon icon = loadIconResource(ResourceId::kIconProgram);
        QVERIFY(!icon.isNull());
        const QList<QSize> sizes = icon.availableSizes();
        // Further sizes in the icon are allowed. Only a missing one of these seven fails, and the
        // message names it.
        for (int size : {16, 24, 32, 48, 64, 128, 256}) {
            QVERIFY2(sizes.contains(QSize(size, size)), qPrintable(QString::number(size)));
        }
        QVERIFY(loadIconResource(64999).isNull());
    }
};

// Puts the suite on the test main's list under the name "ResourceImagesTest", which the macro
// takes from the class name.
CONTROLS_TEST_SUITE(ResourceImagesTest)
#include "resource_images_test.moc"
