/*
 * Tests Pictures. load finds a bundled picture by name, folding only ASCII capitals to small
 * letters, and throws an AppError "Resource <name> not found" for anything else. logo and
 * refreshIcon give fixed pictures. missingMessage turns that throw into a string that data rows
 * can compare. The tests expect repeated loads of one name to share a single decoded pixmap, which
 * is decoded again after QPixmapCache is cleared.
 */
#include "platform/error.h"
#include "ui/pictures.h"

#include <QPixmapCache>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// One two-letter code per flag picture, split on spaces into data rows; each must exist as flag_
// followed by the code, and the UK is uk, with no gb.
const char *const flagCodes =
    "ad ae af ag ai al am an ao aq ar as at au aw az ba bb bd be bf bg bh bi bj bm bn bo br bs bt bv "
    "bw by bz ca cc cd cf cg ch ci ck cl cm cn co cr cu cv cx cy cz de dj dk dm do dz ec ee eg eh er es et "
    "fi fj fk fm fo fr ga gd ge gf gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn hr ht hu id ie il in io "
    "iq ir is it jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb lc li lk lr ls lt lu lv ly ma mc md me mg "
    "mh mk ml mm mn mo mp mq mr ms mt mu mv mw mx my mz na nc ne nf ng ni nl no np nr nu nz om pa pe pf pg "
    "ph pk pl pm pn pr pt pw py qa re ro rs ru rw sa sb sc sd se sg sh si sj sk sl sm sn so sr ss st sv sy "
    "sz tc td tf tg th tj tk tl tm tn to tp tr tt tv tw ty tz ua ug uk um us uy uz va vc ve vg vi vn vu wf "
    "ws ye za zm zr zw";

// Gives the AppError message, or <loaded> when load succeeds, so an unexpected success shows up as
// a mismatch.
QString missingMessage(const QString &name)
{
    try {
        Pictures::load(name);
    } catch (const AppError &e) {
        return e.message();
    }
    return u"<loaded>"_s;
}

} // namespace

class TestPictures : public QObject
{
    Q_OBJECT
private slots:
    void everyFlagIs44By30_data()
    {
        QTest::addColumn<QString>("code");
        for (const QString &code : QString::fromLatin1(flagCodes).split(u' '))
            QTest::newRow(qPrintable(code)) << code;
    }
    void everyFlagIs44By30()
    {
        QFETCH(QString, code);
        const QImage flag = Pictures::load(u"flag_"_s + code).toImage();
        // The pixel at (22, 15) is the middle of a 44 by 30 flag, and every flag but Nepal's must
        // be fully opaque there.
        QCOMPARE(flag.size(), QSize(44, 30));
        // Nepal's is the only flag that is not a full rectangle.
        if (code != u"np"_s)
            QCOMPARE(qAlpha(flag.pixel(22, 15)), 255);
    }

    void asciiCapitalsFindTheStoredName_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("stored");
        QTest::newRow("code in capitals") << u"flag_DE"_s << u"flag_de"_s;
        // Only the letter case changes; underscores and the rest of the name must stay as stored.
        QTest::newRow("mixed") << u"Flag_No_Flag"_s << u"flag_no_flag"_s;
        QTest::newRow("all capitals") << u"EMPTY"_s << u"empty"_s;
    }
    void asciiCapitalsFindTheStoredName()
    {
        QFETCH(QString, asked);
        QFETCH(QString, stored);
        // Decoded images are compared, so the asked and stored names must give the same picture.
        QCOMPARE(Pictures::load(asked).toImage(), Pictures::load(stored).toImage());
    }

    void missingPictureRaisesNamingIt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("no gb, the UK is uk") << u"flag_gb"_s;
        QTest::newRow("empty code") << u"flag_"_s;
        QTest::newRow("capitals kept in message") << u"flag_XX"_s;
        // U+212A KELVIN SIGN lower-cases to an ASCII k under full Unicode folding.
        QTest::newRow("kelvin sign not folded") << u"flag_\u212Ae"_s;
        // Only A to Z are folded, so this non-ASCII capital leaves the name unmatched.
        QTest::newRow("dotted capital I not folded") << u"flag_\u0130t"_s;
        // Neither a path nor a file extension is stripped: the name must match a stored one
        // exactly after folding.
        QTest::newRow("path") << u"x/../flag_de"_s;
        QTest::newRow("extension") << u"flag_de.png"_s;
        QTest::newRow("empty name") << QString();
    }
    void missingPictureRaisesNamingIt()
    {
        QFETCH(QString, name);
        // The message keeps the name as asked, capitals included; the empty name gives the text
        // with nothing between the two spaces.
        QCOMPARE(missingMessage(name), u"Resource %1 not found"_s.arg(name));
    }

    void aPictureIsDecodedOnce()
    {
        // Every request of a name, in any letter case, gets the one decoded picture.
        const QPixmap first = Pictures::load(u"flag_de"_s);
        QCOMPARE(Pictures::load(u"FLAG_DE"_s).cacheKey(), first.cacheKey());
        // logo is kept like named pictures, so two calls share a key.
        QCOMPARE(Pictures::logo().cacheKey(), Pictures::logo().cacheKey());
        QVERIFY(Pictures::load(u"flag_at"_s).cacheKey() != first.cacheKey());
        // A picture Qt has dropped from its cache is decoded again, the same.
        QPixmapCache::clear();
        const QPixmap again = Pictures::load(u"flag_de"_s);
        // A fresh decode gets a new cacheKey, which is how the test tells a reload from a cache
        // hit.
        QVERIFY(again.cacheKey() != first.cacheKey());
        QCOMPARE(again.toImage(), first.toImage());
    }

    void plainPictures()
    {
        const QImage noFlag = Pictures::load(u"flag_no_flag"_s).toImage();
        QCOMPARE(noFlag.size(), QSize(44, 30));
        // flag_no_flag is a single colour over all 44 by 30 pixels.
        for (int y = 0; y < noFlag.height(); ++y)
            for (int x = 0; x < noFlag.width(); ++x)
                QCOMPARE(noFlag.pixel(x, y), qRgb(192, 191, 195));

        const QImage empty = Pictures::load(u"empty"_s).toImage();
        // empty is a single white pixel.
        QCOMPARE(empty.size(), QSize(1, 1));
        QCOMPARE(empty.pixel(0, 0), qRgb(255, 255, 255));
    }

    void logoIsTransparent600By144()
    {
        const QImage logo = Pictures::logo().toImage();
        QCOMPARE(logo.size(), QSize(600, 144));
        QVERIFY(logo.hasAlphaChannel());
        // The top-left corner must be fully transparent.
        QCOMPARE(qAlpha(logo.pixel(0, 0)), 0);
    }

    void refreshIconHasThreeBlackSizes()
    {
        const QIcon icon = Pictures::refreshIcon();
        // The sizes are compared as a list, so they must also come in this order.
        QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {96, 96}}));
        for (const QSize &size : icon.availableSizes()) {
            // Non-premultiplied ARGB32 keeps the colour of partly transparent pixels, so it can be
            // checked directly.
            const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
            QCOMPARE(image.size(), size);
            // The centre is clear at every size.
            QCOMPARE(qAlpha(image.pixel(size.width() / 2, size.height() / 2)), 0);
            bool black = false;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    // Opaque pixels may have any colour, but at least one must be pure black;
                    // partly transparent pixels must be black, so edges fade by alpha rather than
                    // through grey.
                    if (qAlpha(p) == 255)
                        black = black || (qRed(p) | qGreen(p) | qBlue(p)) == 0;
                    else if (qAlpha(p) > 0)
                        QCOMPARE(qRed(p) | qGreen(p) | qBlue(p), 0);
                }
            QVERIFY(black);
        }
    }
};

// Unlike the other tests, this needs a full application, because QPixmap and QIcon need a GUI
// application.
QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
