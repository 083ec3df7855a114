/*
 * Tests that Language::load reads the English section of lang/strings.ini under the working
 * folder, that Language::get gives the file's text or the caller's default, and that
 * Language::release drops what was loaded. Every test starts in the temporary folder, which init
 * makes current and clears of lang. MessageBox's hook collects shown texts into m_boxes instead of
 * showing a box, so a load error is checked as the list {"INI Error"}. cleanup releases the
 * language and clears the hook, so no loaded file or hook carries into the next test.
 */
#include "language.h"
#include "testfiles.h"
#include "ui/messagebox.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

class TestLanguage : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Texts the MessageBox hook received, in order; init empties it before each test.
    QStringList m_boxes;

    // The working folder is the temporary folder, so this is the file load is expected to find.
    QString stringsPath() const { return m_dir.filePath(u"lang/strings.ini"_s); }

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        // rootWorkingFolder moves the working folder to /, so each test has to set it back here.
        QVERIFY(QDir::setCurrent(m_dir.path()));
        // The temporary folder lives as long as the test object, so a file or folder left by an
        // earlier test is removed here.
        QDir(m_dir.filePath(u"lang"_s)).removeRecursively();
        m_boxes.clear();
        MessageBox::setHook([this](const QString &text) { m_boxes << text; });
    }
    void cleanup()
    {
        // Runs even when a test fails midway, so LangIni never carries over.
        Language::release();
        MessageBox::setHook({});
    }

    void lookUp_data()
    {
        QTest::addColumn<QByteArray>("content"); // null: no file
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected"); // the default is "Connect"
        QTest::addColumn<QStringList>("boxes");

        const QStringList none;
        const QStringList iniError{u"INI Error"_s};
        // A null QByteArray writes no file at all, unlike the empty array of the next row, which
        // writes a zero-byte file.
        QTest::newRow("no file") << QByteArray() << u"Connect"_s << u"Connect"_s << none;
        QTest::newRow("empty file") << QByteArray("") << u"Connect"_s << u"Connect"_s << none;
        QTest::newRow("no English section")
            << QByteArray("[Deutsch]\nConnect=Verbinden\n") << u"Connect"_s << u"Connect"_s << none;
        QTest::newRow("text from the file")
            << QByteArray("[English]\nConnect=Go\n") << u"Connect"_s << u"Go"_s << none;
        // Section and key names match in any letter case: the file's lower-case names still give
        // Go for the asked CONNECT.
        QTest::newRow("small letters")
            << QByteArray("[english]\nconnect=Go\n") << u"CONNECT"_s << u"Go"_s << none;
        QTest::newRow("capital letters")
            << QByteArray("[ENGLISH]\nConnect=Go\n") << u"Connect"_s << u"Go"_s << none;
        QTest::newRow("non-ASCII without BOM")
            << QByteArray("[English]\nConnect=Подключить à\n") << u"Connect"_s << u"Подключить à"_s << none;
        QTest::newRow("UTF-16 with BOM")
            << QByteArray("\xFF\xFE") +
                   QByteArray(QStringEncoder(QStringConverter::Utf16LE)(u"[English]\r\nConnect=Ühh\r\n"_s))
            << u"Connect"_s << u"Ühh"_s << none;
        // A key that is present with an empty value wins over the default, so the result is empty,
        // not Connect.
        QTest::newRow("empty value") << QByteArray("[English]\nConnect=\n") << u"Connect"_s << QString()
                                     << none;
        QTest::newRow("key without =")
            << QByteArray("[English]\nConnect\n") << u"Connect"_s << u"Connect"_s << none;
        // The byte E8 followed by s is not valid UTF-8, so load reports INI Error and keeps no
        // file; get then gives the default even for Connect, which the file does set.
        QTest::newRow("single-byte code page") << QByteArray("[English]\nConnect=Verbinden\nLogin=Acc\xE8s\n")
                                               << u"Connect"_s << u"Connect"_s << iniError;
    }
    void lookUp()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        QFETCH(QStringList, boxes);
        if (!content.isNull())
            TestFiles::write(stringsPath(), content);
        Language::load();
        QCOMPARE(Language::LangName, u"English"_s);
        QCOMPARE(m_boxes, boxes);
        // A box and a null LangIni must go together; with no box, LangIni is set even when there
        // is no file or the file is empty.
        QCOMPARE(Language::LangIni == nullptr, !boxes.isEmpty());
        QCOMPARE(Language::get(key, u"Connect"_s), expected);
        // A key absent from the file always yields the default passed with it.
        QCOMPARE(Language::get(u"Missing"_s, u"Default text"_s), u"Default text"_s);
        Language::release();
        // Neither load nor release may rewrite the file, and the next check shows that neither
        // creates it in the no-file row.
        QCOMPARE(TestFiles::read(stringsPath()), content); // never written
        QCOMPARE(QFileInfo::exists(stringsPath()), !content.isNull());
    }

    void folderAtThePathShowsIniError()
    {
        // mkpath turns strings.ini itself into a folder, which load cannot read as a file.
        QVERIFY(QDir().mkpath(stringsPath()));
        Language::load();
        QCOMPARE(m_boxes, QStringList{u"INI Error"_s});
        QVERIFY(!Language::LangIni);
        QCOMPARE(Language::get(u"Login"_s, u"Login"_s), u"Login"_s);
    }

    void releasedGivesDefaults()
    {
        TestFiles::write(stringsPath(), "[English]\nLogin=Sign in\n");
        Language::load();
        QCOMPARE(Language::get(u"Login"_s, u"Login"_s), u"Sign in"_s);
        Language::release();
        QVERIFY(!Language::LangIni);
        // After release, get falls back to defaults even for a key the file had.
        QCOMPARE(Language::get(u"Login"_s, u"Login"_s), u"Login"_s);
    }

    void rootWorkingFolder()
    {
        // The test expects no error and a set LangIni when loading from /, which only holds while
        // there is no /lang, so it skips otherwise.
        if (QFileInfo::exists(u"/lang"_s))
            return QTest::qSkip("this machine has a /lang folder", __FILE__, __LINE__);
        QVERIFY(QDir::setCurrent(u"/"_s));
        Language::load();
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(Language::LangIni);
        QCOMPARE(Language::get(u"Server"_s, u"Server"_s), u"Server"_s);
    }
};

QTEST_GUILESS_MAIN(TestLanguage)
#include "tst_language.moc"
