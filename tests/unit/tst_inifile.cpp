/*
 * Tests IniFile on raw bytes written with TestFiles::write: encoding detection from BOMs, line
 * parsing, case-insensitive lookups, integer parsing, and writing changes back. Reads happen when
 * the object is created. Changes stay in memory and set isChanged until release or the destructor
 * writes the file, which is always UTF-8 with a BOM unless the file was read as UTF-16. Creation,
 * and writes through release, raise AppError with a message that starts with the path. Further
 * tests bound the cost of large input, check that a failed write keeps the old file, and check
 * that a link at the path is replaced rather than followed.
 */
#include "platform/error.h"
#include "platform/inifile.h"
#include "processortime.h"
#include "testfiles.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace {

// The UTF-8 byte order mark, which every UTF-8 file the writer saves begins with.
const QByteArray bom = "\xEF\xBB\xBF";
// No row stores this text, so getting it back means the key was not found; an empty string means
// an empty value.
const QString absent = u"<default>"_s;

QByteArray utf16(QStringConverter::Encoding encoding, const QString &text)
{
    // The encoder is built without the WriteBom flag, so the mark for the chosen byte order is put
    // in front by hand.
    const QByteArray mark = encoding == QStringConverter::Utf16LE ? "\xFF\xFE" : "\xFE\xFF";
    return mark + QByteArray(QStringEncoder(encoding)(text));
}

// The message of the error that creating the object raises; empty when there is none.
QString creationError(const QString &path)
{
    // Only construction is tried; nothing is changed, so nothing is written when the object goes.
    try {
        IniFile ini(path);
    } catch (const AppError &e) {
        return e.message();
    }
    return QString();
}

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;

private slots:
    // m_dir lives for all tests, so a file left by an earlier test is removed before each row.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(u"test.ini"_s);
        QFile::remove(m_path);
    }

    void reading_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        QTest::newRow("UTF-8 with BOM") << bom + "[Config]\nServer=de\n"
                                        << u"Config"_s << u"Server"_s << u"de"_s;
        QTest::newRow("UTF-8 without BOM")
            << QByteArray("[English]\nLogin=Вход café\n") << u"English"_s << u"Login"_s << u"Вход café"_s;
        QTest::newRow("UTF-16 LE") << utf16(QStringConverter::Utf16LE, u"[A]\r\nk=ключ 𝄞\r\n"_s) << u"A"_s
                                   << u"k"_s << u"ключ 𝄞"_s;
        QTest::newRow("UTF-16 BE") << utf16(QStringConverter::Utf16BE, u"[A]\nk=ключ 𝄞\n"_s) << u"A"_s
                                   << u"k"_s << u"ключ 𝄞"_s;
        QTest::newRow("CR line ends") << QByteArray("[A]\rk=v\rx=y") << u"A"_s << u"x"_s << u"y"_s;
        QTest::newRow("no line end at the end") << QByteArray("[A]\nk=v") << u"A"_s << u"k"_s << u"v"_s;
        // Blanks, tabs and control characters are trimmed around the section, key and value, but
        // DEL is kept, as the expected value shows.
        QTest::newRow("blanks and controls stripped")
            << QByteArray(" \t[ A ]\x01\n\t k \x1f= \x7f v \t\r\n") << u"A"_s << u"k"_s << u"\x7f v"_s;
        // U+00A0 is not treated as a blank.
        QTest::newRow("non-breaking space kept")
            << QByteArray("[A]\nk=\xC2\xA0v") << u"A"_s << u"k"_s << u"\u00A0v"_s;
        // QByteArray with an explicit length keeps the NUL bytes; a NUL at the end is trimmed,
        // while one inside a value stays.
        QTest::newRow("NUL bytes at the ends stripped")
            << QByteArray("[A]\nk=v\0\n", 9) << u"A"_s << u"k"_s << u"v"_s;
        QTest::newRow("NUL byte inside kept")
            << QByteArray("[A]\nk=a\0b\n", 10) << u"A"_s << u"k"_s << QStringView(u"a\0b", 3).toString();
        // A semicolon starts a comment only at the start of a line, even after blanks.
        QTest::newRow("comment") << QByteArray("[A]\n;k=v\n") << u"A"_s << u"k"_s << absent;
        QTest::newRow("indented comment") << QByteArray("[A]\n   ;k=v\n") << u"A"_s << u"k"_s << absent;
        QTest::newRow("semicolon inside a value")
            << QByteArray("[A]\nk=v;w\n") << u"A"_s << u"k"_s << u"v;w"_s;
        // A hash sign is an ordinary character, so it becomes part of the key.
        QTest::newRow("hash is no comment") << QByteArray("[A]\n#k=v\n") << u"A"_s << u"#k"_s << u"v"_s;
        // The line is split at the first =, and the value is trimmed afterwards.
        QTest::newRow("split at the first =")
            << QByteArray("[A]\nk = a=b \n") << u"A"_s << u"k"_s << u"a=b"_s;
        // An empty value is returned as an empty string, not as the default.
        QTest::newRow("empty value") << QByteArray("[A]\nk=\n") << u"A"_s << u"k"_s << QString();
        // A key without = has no value to read, so the default comes back.
        QTest::newRow("key without =") << QByteArray("[A]\nk\n") << u"A"_s << u"k"_s << absent;
        // Keys match regardless of case, and the last occurrence wins: K=3 overrides k=1.
        QTest::newRow("duplicate key gives the last value")
            << QByteArray("[A]\nk=1\nx=2\nK=3\n") << u"A"_s << u"k"_s << u"3"_s;
        // A later bare k hides the earlier value.
        QTest::newRow("duplicate key, last without =")
            << QByteArray("[A]\nk=1\nk\n") << u"A"_s << u"k"_s << absent;
        // [a] continues section A, so c belongs to it.
        QTest::newRow("section continued")
            << QByteArray("[A]\na=1\n[B]\nb=2\n[a]\nc=3\n") << u"A"_s << u"c"_s << u"3"_s;
        QTest::newRow("case of section and key")
            << QByteArray("[config]\nSERVER=x\n") << u"CONFIG"_s << u"server"_s << u"x"_s;
        // Case folding also covers letters outside ASCII.
        QTest::newRow("non-ASCII case") << QByteArray("[ÄRGER]\nÖL=1\n") << u"ärger"_s << u"öl"_s << u"1"_s;
        // Lines before the first section header cannot be reached by any section name.
        QTest::newRow("lines before the first section")
            << QByteArray("k=v\n[A]\n") << u"A"_s << u"k"_s << absent;
        // [B without a closing bracket is not a header, so section A goes on.
        QTest::newRow("unclosed bracket is a key")
            << QByteArray("[A]\n[B\nk=v\n") << u"A"_s << u"k"_s << u"v"_s;
        QTest::newRow("= inside brackets is a section")
            << QByteArray("[a=b]\nk=v\n") << u"a=b"_s << u"k"_s << u"v"_s;
        // A blank-only header gives a section reachable through an empty name.
        QTest::newRow("empty section name") << QByteArray("[ ]\nk=v\n") << QString() << u"k"_s << u"v"_s;
        QTest::newRow("missing section") << QByteArray("[A]\nk=v\n") << u"B"_s << u"k"_s << absent;
        // Only one BOM is removed; the second stays as text in the first line, so [A] is no
        // header.
        QTest::newRow("second BOM is text") << bom + bom + "[A]\nk=v\n" << u"A"_s << u"k"_s << absent;
        QTest::newRow("lone UTF-8 BOM") << bom << u"A"_s << u"k"_s << absent;
        // A UTF-16 BOM alone is read as an empty UTF-16 file.
        QTest::newRow("lone UTF-16 BOM") << QByteArray("\xFF\xFE") << u"A"_s << u"k"_s << absent;
        QTest::newRow("empty file") << QByteArray("") << u"A"_s << u"k"_s << absent;
    }
    void reading()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        TestFiles::write(m_path, content);
        const IniFile ini(m_path);
        // Reading never marks the object changed.
        QCOMPARE(ini.readString(section, key, absent), expected);
        QVERIFY(!ini.isChanged());
    }

    void missingFileIsEmpty()
    {
        // A missing file, even under missing folders, gives an empty object and no error.
        const IniFile ini(m_dir.filePath(u"no/such/file.ini"_s));
        QVERIFY(ini.sections().isEmpty());
        QCOMPARE(ini.readString(u"A"_s, u"k"_s, absent), absent);
    }

    void listsInFileOrder()
    {
        // x=0 comes before any section and is dropped; [b] continues B, and [Empty] has no keys.
        TestFiles::write(m_path, "x=0\n[B]\nz=1\nflag\na=2\n[A]\nk=1\n[b]\nZ=3\n[Empty]\n");
        const IniFile ini(m_path);
        QCOMPARE(ini.sections(), (QStringList{u"B"_s, u"A"_s, u"Empty"_s}));
        // keys lists every occurrence in file order with its own spelling, bare keys included;
        // readString of z still gives the last value, from Z=3.
        QCOMPARE(ini.keys(u"b"_s), (QStringList{u"z"_s, u"flag"_s, u"a"_s, u"Z"_s}));
        QCOMPARE(ini.readString(u"B"_s, u"z"_s, absent), u"3"_s);
        QVERIFY(ini.keys(u"Empty"_s).isEmpty());
        QVERIFY(ini.keys(u"None"_s).isEmpty());
        // hasKey finds a key without =, regardless of case.
        QVERIFY(ini.hasKey(u"B"_s, u"FLAG"_s));
        QVERIFY(!ini.hasKey(u"A"_s, u"z"_s));
    }

    void invalidBytes_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("single-byte code page") << QByteArray("[English]\nLogin=caf\xE9\n");
        // The file ends in the middle of a multi-byte sequence.
        QTest::newRow("cut sequence at the end") << QByteArray("[A]\nk=\xC3");
        QTest::newRow("overlong NUL") << QByteArray("[A]\nk=\xC0\x80\n");
        QTest::newRow("encoded surrogate") << QByteArray("[A]\nk=\xED\xA0\x80\n");
        QTest::newRow("after a UTF-8 BOM") << bom + "[A]\nk=\xFF\n";
        // A UTF-16 BOM followed by seven bytes leaves half a code unit.
        QTest::newRow("UTF-16 odd byte count") << QByteArray("\xFF\xFE[\0A\0]\0!", 9);
        QTest::newRow("UTF-16 lone surrogate") << QByteArray("\xFE\xFF\0[\0A\0]\xD8\x00\0\n", 12);
    }
    void invalidBytes()
    {
        QFETCH(QByteArray, content);
        TestFiles::write(m_path, content);
        const QString message = creationError(m_path);
        // UTF-8 and UTF-16 errors share the prefix: the path, then ": invalid UTF-".
        QVERIFY2(message.startsWith(m_path + u": invalid UTF-"_s), qPrintable(message));
    }

    void folderAtThePathRaises()
    {
        // A folder stands at the path; it is removed afterwards, because init only deletes files.
        QVERIFY(QDir().mkpath(m_path));
        QCOMPARE(creationError(m_path), m_path + u": Is a directory"_s);
        QDir(m_path).removeRecursively();
    }

    void writeBack_data()
    {
        QTest::addColumn<QByteArray>("content");  // null: no file
        QTest::addColumn<QStringList>("changes"); // "section|key|value", or "-section|key" to remove
        QTest::addColumn<QByteArray>("written");

        // A first save writes the BOM, the keys in the order they were written, and a blank line
        // after the section.
        const QByteArray firstSave = bom + "[Config]\nLoginFormTop=300\nLoginFormLeft=250\n\n";
        QTest::newRow("first position save")
            << QByteArray() << QStringList{u"Config|LoginFormTop|300"_s, u"Config|LoginFormLeft|250"_s}
            << firstSave;
        QTest::newRow("server added after the position")
            << firstSave << QStringList{u"Config|Server|de"_s}
            << bom + "[Config]\nLoginFormTop=300\nLoginFormLeft=250\nServer=de\n\n";
        // Comments and the blanks around = are dropped, and the section and key keep the spelling
        // found in the file.
        QTest::newRow("comments dropped, section spelling kept")
            << QByteArray("; settings\n[config]\n  server = de \n; end\n\n")
            << QStringList{u"Config|SERVER|fr"_s} << bom + "[config]\nserver=fr\n\n";
        // The key before the first section is lost, and a new section is appended at the end.
        QTest::newRow("missing section at the end")
            << QByteArray("x=0\n[A]\na=1\n") << QStringList{u"B|b|2"_s} << bom + "[A]\na=1\n\n[B]\nb=2\n\n";
        // Bare keys and empty values are written back as they were read.
        QTest::newRow("key without value written alone")
            << QByteArray("[A]\nflag\nk=\n") << QStringList{u"A|n|1"_s} << bom + "[A]\nflag\nk=\nn=1\n\n";
        // Writing the same value still marks the object changed; CRLF line ends become LF.
        QTest::newRow("same value still written")
            << QByteArray("[A]\r\nk = 1\r\n") << QStringList{u"A|k|1"_s} << bom + "[A]\nk=1\n\n";
        // Every occurrence of the key gets the new value and keeps its own spelling.
        QTest::newRow("duplicate key written twice with one value")
            << QByteArray("[A]\nk=1\nx=2\nK=3\n") << QStringList{u"a|k|4"_s}
            << bom + "[A]\nk=4\nx=2\nK=4\n\n";
        // The continued [a] part is merged under the first A header.
        QTest::newRow("continued section written once")
            << QByteArray("[A]\na=1\n[B]\n[a]\nc=3\n") << QStringList{u"B|b|2"_s}
            << bom + "[A]\na=1\nc=3\n\n[B]\nb=2\n\n";
        // Removal is case-insensitive and deletes every occurrence, the bare one included.
        QTest::newRow("remove every occurrence")
            << QByteArray("[Config]\nLogin=abc\nServer=de\nlogin\n") << QStringList{u"-config|LOGIN"_s}
            << bom + "[Config]\nServer=de\n\n";
        // Removing the last key keeps the empty section header.
        QTest::newRow("last key removed, section stays")
            << QByteArray("[A]\nk=1\n[B]\nb=1\n") << QStringList{u"-A|k"_s} << bom + "[A]\n\n[B]\nb=1\n\n";
        QTest::newRow("lone BOM") << bom << QStringList{u"A|k|v"_s} << bom + "[A]\nk=v\n\n";
        // A UTF-16 file is written back in the same byte order with its BOM; the line ends become
        // LF.
        QTest::newRow("UTF-16 LE round trip")
            << utf16(QStringConverter::Utf16LE, u"[A]\r\nk=é\r\n"_s) << QStringList{u"A|n|𝄞"_s}
            << utf16(QStringConverter::Utf16LE, u"[A]\nk=é\nn=𝄞\n\n"_s);
        QTest::newRow("UTF-16 BE round trip")
            << utf16(QStringConverter::Utf16BE, u"[A]\nk=é\n"_s) << QStringList{u"A|k|ключ"_s}
            << utf16(QStringConverter::Utf16BE, u"[A]\nk=ключ\n\n"_s);
        QTest::newRow("lone UTF-16 BE BOM") << QByteArray("\xFE\xFF") << QStringList{u"A|k|v"_s}
                                            << utf16(QStringConverter::Utf16BE, u"[A]\nk=v\n\n"_s);
    }
    void writeBack()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, changes);
        QFETCH(QByteArray, written);
        // Null content means no file at all; an empty but non-null array would create an empty
        // file.
        if (!content.isNull())
            TestFiles::write(m_path, content);
        IniFile ini(m_path);
        for (const QString &change : changes) {
            // Changes have the form "section|key|value", or "-section|key" to remove a key.
            const QStringList part = change.split(u'|');
            if (part[0].startsWith(u'-'))
                ini.removeKey(part[0].mid(1), part[1]);
            else
                ini.writeString(part[0], part[1], part[2]);
        }
        QVERIFY(ini.isChanged());
        // release writes the file and clears the changed flag.
        ini.release();
        QVERIFY(!ini.isChanged());
        QCOMPARE(TestFiles::read(m_path), written);
        // Only test.ini is left, so the write leaves no temporary or backup file behind.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{u"test.ini"_s});
    }

    void unchangedWritesNothing()
    {
        const QByteArray content = "; kept\n[A]\nk=1\n";
        TestFiles::write(m_path, content);
        // Backdated by three days, so any rewrite would show up as a new modification time.
        const QDateTime old = QDateTime::currentDateTime().addDays(-3);
        {
            QFile file(m_path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(old, QFileDevice::FileModificationTime));
        }
        {
            IniFile ini(m_path);
            // Removing a key that does not exist, or one in a missing section, is no change.
            ini.removeKey(u"A"_s, u"missing"_s);
            ini.removeKey(u"B"_s, u"k"_s);
            QVERIFY(!ini.isChanged());
            ini.release();
        }
        QCOMPARE(TestFiles::read(m_path), content);
        QCOMPARE(QFileInfo(m_path).lastModified(), old);

        const QString missing = m_dir.filePath(u"missing.ini"_s);
        {
            IniFile ini(missing);
            QCOMPARE(ini.readString(u"A"_s, u"k"_s, absent), absent);
            ini.release();
        }
        // Releasing an unchanged object on a missing path creates no file.
        QVERIFY(!QFileInfo::exists(missing));
    }

    void destructorWritesUnreleasedChanges()
    {
        {
            IniFile ini(m_path);
            // No release is called: the destructor writes the change.
            ini.writeInteger(u"A"_s, u"n"_s, -40);
        }
        QCOMPARE(TestFiles::read(m_path), bom + "[A]\nn=-40\n\n");

        // A released object is not written again when it goes.
        {
            IniFile ini(m_path);
            ini.writeString(u"A"_s, u"n"_s, u"1"_s);
            ini.release();
            // The file is overwritten after release; the destructor must not write again over it.
            TestFiles::write(m_path, "[A]\nn=other\n");
        }
        QCOMPARE(TestFiles::read(m_path), QByteArray("[A]\nn=other\n"));
    }

    void readInteger_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("expected");
        // A default that no row parses to, so a rejected value is recognised.
        const int def = -7777;
        QTest::newRow("abc") << QByteArray("n=abc") << def;
        QTest::newRow("0") << QByteArray("n=0") << 0;
        QTest::newRow("-40") << QByteArray("n=-40") << -40;
        QTest::newRow("+7") << QByteArray("n=+7") << 7;
        // The blanks around the value are trimmed by the line parsing.
        QTest::newRow("150") << QByteArray("n= 150 ") << 150;
        // Hex is accepted after 0x, 0X or $, with digits in either case.
        QTest::newRow("0x1F") << QByteArray("n=0x1F") << 31;
        QTest::newRow("0X1f") << QByteArray("n=0X1f") << 31;
        QTest::newRow("$1F") << QByteArray("n=$1F") << 31;
        QTest::newRow("$1f") << QByteArray("n=$1f") << 31;
        // Leading zeros do not count toward overflow.
        QTest::newRow("leading zeros") << QByteArray("n=000000000000000000042") << 42;
        QTest::newRow("largest") << QByteArray("n=2147483647") << 2147483647;
        // Written as -2147483647 - 1 because 2147483648 does not fit in an int literal.
        QTest::newRow("smallest") << QByteArray("n=-2147483648") << int(-2147483647 - 1);
        // Values outside the int range give the default rather than wrapping around.
        QTest::newRow("above the range") << QByteArray("n=2147483648") << def;
        QTest::newRow("below the range") << QByteArray("n=-2147483649") << def;
        QTest::newRow("far above the range") << QByteArray("n=99999999999999999999999") << def;
        QTest::newRow("$7FFFFFFF") << QByteArray("n=$7FFFFFFF") << 2147483647;
        QTest::newRow("$80000000 is above the range") << QByteArray("n=$80000000") << def;
        // Hex is not reinterpreted as an unsigned 32-bit pattern, so this is not -1.
        QTest::newRow("$FFFFFFFF is not -1") << QByteArray("n=$FFFFFFFF") << def;
        QTest::newRow("0x100000000") << QByteArray("n=0x100000000") << def;
        // A sign is not allowed in front of either hex prefix.
        QTest::newRow("sign before hex") << QByteArray("n=-$1F") << def;
        QTest::newRow("sign before 0x") << QByteArray("n=+0x1F") << def;
        QTest::newRow("$ alone") << QByteArray("n=$") << def;
        QTest::newRow("0x alone") << QByteArray("n=0x") << def;
        QTest::newRow("sign alone") << QByteArray("n=-") << def;
        QTest::newRow("double sign") << QByteArray("n=--4") << def;
        QTest::newRow("empty") << QByteArray("n=") << def;
        QTest::newRow("inner blank") << QByteArray("n=1 2") << def;
        QTest::newRow("trailing letters") << QByteArray("n=12abc") << def;
        QTest::newRow("hex digit after $ wrong") << QByteArray("n=$1G") << def;
        QTest::newRow("decimal with hex letters") << QByteArray("n=1F") << def;
        QTest::newRow("fraction") << QByteArray("n=1.5") << def;
        // Only ASCII digits count.
        QTest::newRow("other digits") << QByteArray("n=\xD9\xA1\xD9\xA2") << def;
        QTest::newRow("full-width digits") << QByteArray("n=\xEF\xBC\x91") << def;
        QTest::newRow("key without =") << QByteArray("n") << def;
        QTest::newRow("missing") << QByteArray("m=1") << def;
    }
    void readInteger()
    {
        QFETCH(QByteArray, line);
        QFETCH(int, expected);
        TestFiles::write(m_path, "[Config]\n" + line + "\n");
        const IniFile ini(m_path);
        // The section and key are looked up with a different case than the file's.
        QCOMPARE(ini.readInteger(u"config"_s, u"N"_s, -7777), expected);
    }

    void integersWrittenAsDecimal()
    {
        IniFile ini(m_path);
        // The minimum int is written in decimal with its sign.
        ini.writeInteger(u"A"_s, u"min"_s, -2147483647 - 1);
        ini.writeInteger(u"A"_s, u"zero"_s, 0);
        ini.release();
        QCOMPARE(TestFiles::read(m_path), bom + "[A]\nmin=-2147483648\nzero=0\n\n");
    }

    // A 20 MB file and lines of 100 000 characters.
    void largeInput_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("expected");

        // Reserved up front so the appends below do not keep reallocating.
        QByteArray many;
        many.reserve(21 * 1024 * 1024);
        // Each section adds 1000 key lines; sections are added until the content passes 20 MiB.
        for (int s = 0; many.size() < 20 * 1024 * 1024; ++s) {
            many += "[Section" + QByteArray::number(s) + "]\n";
            for (int k = 0; k < 1000; ++k)
                many += "  key" + QByteArray::number(k) + " = value of a fairly ordinary line\n";
        }
        // Section0 appears again at the very end, so the lookup must merge sections across the
        // whole file.
        many += "[Section0]\nlast=here\n";
        QTest::newRow("20 MB of short lines") << many << u"SECTION0"_s << u"LAST"_s << u"here"_s;

        const QByteArray longText(100000, 'x');
        QTest::newRow("100 000-character key and value")
            << "[A]\n" + longText + "=" + longText + "\n"
            << u"A"_s << QString::fromLatin1(longText) << QString::fromLatin1(longText);
        QTest::newRow("100 000-character section name") << "[" + longText + "]\nk=v\n"
                                                        << QString::fromLatin1(longText) << u"k"_s << u"v"_s;
        QByteArray blanks(100000, ' ');
        QTest::newRow("100 000 blanks around a value")
            << "[A]\n" + blanks + "k" + blanks + "=" + blanks + "v" + blanks + "\n"
            << u"A"_s << u"k"_s << u"v"_s;
        QByteArray oneLine(20 * 1024 * 1024, 'y');
        // The last line has no line end.
        QTest::newRow("20 MB in one line")
            << "[A]\nk=" + oneLine << u"A"_s << u"k"_s << QString::fromLatin1(oneLine);
    }
    void largeInput()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(QString, expected);
        TestFiles::write(m_path, content);
        IniFile ini(m_path);
        QCOMPARE(ini.readString(section, key, absent), expected);
        // Also writes the large content back, which must finish without raising.
        ini.writeString(section, key, u"changed"_s);
        ini.release();
    }

    // Sixteen times the bytes cost about sixteen times the work when reading is linear, and up to 256
    // times when a line or key makes a pass over what came before. Both sizes are measured in this run
    // in processor time at the best of three, and both stay small enough for the caches.
    void largeInputTakesLinearTime_data()
    {
        // The bytes of a file of about the given size, in one shape.
        using Content = QByteArray (*)(qsizetype);
        // The column holds a plain function pointer; the lambdas capture nothing, so they convert
        // to it.
        QTest::addColumn<Content>("content");
        QTest::newRow("short lines") << Content([](qsizetype size) {
            QByteArray bytes = "[A]\n";
            for (int k = 0; bytes.size() < size; ++k)
                bytes += "key" + QByteArray::number(k) + "=value " + QByteArray::number(k) + "\n";
            return bytes;
        });
        QTest::newRow("one long value")
            << Content([](qsizetype size) { return "[A]\nk=" + QByteArray(size, 'v') + "\n"; });
        QTest::newRow("blanks around a value") << Content([](qsizetype size) {
            // Four runs of size / 4 blanks make the file about size bytes.
            const QByteArray blanks(size / 4, ' ');
            return "[A]\n" + blanks + "k" + blanks + "=" + blanks + "v" + blanks + "\n";
        });
    }
    void largeInputTakesLinearTime()
    {
        using Content = QByteArray (*)(qsizetype);
        QFETCH(Content, content);
        qint64 ns[2] = {};
        for (int i = 0; i < 2; ++i) {
            // The two sizes are 64 KiB and 4 MiB, 64 times the bytes.
            TestFiles::write(m_path, content(i == 0 ? 64 * 1024 : 4 * 1024 * 1024));
            // Checks that the parse finds keys before timing it, so an empty result is not what
            // gets measured.
            QVERIFY(!IniFile(m_path).keys(u"A"_s).isEmpty());
            // Each run creates the object, which reads the whole file, and lists its sections; the
            // best of three runs counts.
            ns[i] = ProcessorTime::best(3, [this] { (void)IniFile(m_path).sections(); });
        }
        const double ratio = double(ns[1]) / double(ns[0]);
        // The ratio must stay below the bound that ProcessorTime gives for 64 times the bytes.
        QVERIFY2(ratio < ProcessorTime::linearBound64,
                 qPrintable(u"%1 ns for 64 KB, %2 ns for 4 MB: %3 times"_s.arg(ns[0]).arg(ns[1]).arg(ratio)));
    }

    void failedWriteKeepsOldFile()
    {
        const QByteArray content = "[Config]\nServer=de\n";
        TestFiles::write(m_path, content);
        IniFile ini(m_path);
        // 64 K characters make the written file exceed the 4096-byte limit set below.
        ini.writeString(u"Config"_s, u"Big"_s, QString(64 * 1024, u'b'));

        // A file-size limit makes the write fail as a full disk would, even for root.
        rlimit old;
        // The old limit is saved so it can be restored after the write.
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
        rlimit small = old;
        small.rlim_cur = 4096;
        // Going over RLIMIT_FSIZE raises SIGXFSZ, which would end the process; with it ignored,
        // the write fails with EFBIG, "File too large".
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString message;
        try {
            ini.release();
        } catch (const AppError &e) {
            message = e.message();
        }
        // Restored before any check, so a failing check cannot leave the limit or the signal
        // setting in place.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY2(message.startsWith(m_path + u": "_s) && message.contains(u"File too large"_s),
                 qPrintable(message));
        // The old content is intact, and no temporary file is left beside it.
        QCOMPARE(TestFiles::read(m_path), content);
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files), QStringList{u"test.ini"_s});
    }

    void writeBackReplacesALinkNotItsTarget()
    {
        // The client may run as root in a folder that belongs to the user.
        const QString target = m_dir.filePath(u"elsewhere.txt"_s);
        TestFiles::write(target, "precious");
        // m_path becomes a symbolic link to target.
        QVERIFY(QFile::link(target, m_path));
        IniFile ini(m_path);
        ini.writeString(u"Config"_s, u"Server"_s, u"de"_s);
        ini.release();
        QCOMPARE(TestFiles::read(target), QByteArray("precious"));
        // The link itself is replaced by a regular file.
        QVERIFY(!QFileInfo(m_path).isSymLink());
        QCOMPARE(TestFiles::read(m_path), QByteArray("\xEF\xBB\xBF[Config]\nServer=de\n\n"));
    }

    void unwritablePlaceRaises()
    {
        // A regular file where the folder should be fails for root too.
        TestFiles::write(m_dir.filePath(u"blocker"_s), "x");
        // A component of the path is a regular file, so creating or writing the file fails with
        // ENOTDIR.
        const QString path = m_dir.filePath(u"blocker/config.ini"_s);
        IniFile ini(path);
        ini.writeString(u"Config"_s, u"Server"_s, u"de"_s);
        try {
            ini.release();
            QFAIL("release did not raise");
        } catch (const AppError &e) {
            QCOMPARE(e.message(), path + u": Not a directory"_s);
        }
        // The destructor swallows the same failure.
        {
            IniFile again(path);
            again.writeString(u"Config"_s, u"Server"_s, u"fr"_s);
        }
        // The blocker is untouched, and the test goes on because the destructor did not raise.
        QCOMPARE(TestFiles::read(m_dir.filePath(u"blocker"_s)), QByteArray("x"));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
