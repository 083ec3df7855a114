/*
 * Keeps an in-memory copy of one INI file. The constructor reads it, picks UTF-8, UTF-16LE or
 * UTF-16BE by its byte-order mark, and parses it into sections in file order; reads and writes
 * then touch only that copy. Section and key lookups are case-insensitive through case-folded hash
 * keys, while the spelling from the file is kept for writing. Any write or removal sets changed,
 * and release or the destructor then rewrites the whole file through FileIo::replaceFile in the
 * encoding it was read in, with a byte-order mark. Comment lines, blank lines and lines before the
 * first section are not written back.
 */
#include "platform/inifile.h"

#include "platform/error.h"
#include "platform/fileio.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Remembers which mark the file began with so writeBack emits the same one. A file with no mark is
// read as UTF-8.
enum class Encoding
{
    Utf8,
    Utf16LE,
    Utf16BE
};

// hasValue is false for a key line with no "=". Such a key is written back bare, and readString
// returns the default for it.
struct Value
{
    QString text;
    bool hasValue = false;
};

// A key that appears twice, as "a=1" then "A=2", keeps both lines in keys. writeBack prints both
// with the last value: "a=2" and "A=2".
struct Section
{
    QString name;
    QStringList keys;             // spelling and order of the file, duplicates kept
    QHash<QString, Value> values; // by case-folded key; a duplicated key holds its last value
};

// A high surrogate directly followed by a low one is a pair and is skipped as a unit. Any other
// surrogate, such as U+D800 followed by "A", is lone.
bool hasLoneSurrogate(const QString &text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

QString decode(const QString &path, const QByteArray &bytes, Encoding &encoding)
{
    QByteArrayView body(bytes);
    encoding = Encoding::Utf8;
    if (body.startsWith("\xEF\xBB\xBF")) {
        body = body.sliced(3);
    } else if (body.startsWith("\xFF\xFE")) {
        encoding = Encoding::Utf16LE;
        body = body.sliced(2);
    } else if (body.startsWith("\xFE\xFF")) {
        encoding = Encoding::Utf16BE;
        body = body.sliced(2);
    }
    const bool utf16 = encoding != Encoding::Utf8;
    QStringDecoder decoder(
        utf16 ? (encoding == Encoding::Utf16LE ? QStringConverter::Utf16LE : QStringConverter::Utf16BE)
              : QStringConverter::Utf8,
        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(body);
    // The decoders let an odd UTF-16 byte count and unpaired surrogates pass without an error.
    if (decoder.hasError() || (utf16 && (body.size() % 2 != 0 || hasLoneSurrogate(text))))
        throw AppError(FileIo::errorText(path, utf16 ? u"invalid UTF-16 text"_s : u"invalid UTF-8 text"_s));
    return text;
}

// Trims every code unit up to 32, meaning space, tab, CR and the other control characters, but not
// other Unicode spaces. " \tkey " gives "key".
QStringView stripped(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && s[begin].unicode() <= 32)
        ++begin;
    while (end > begin && s[end - 1].unicode() <= 32)
        --end;
    return s.sliced(begin, end - begin);
}

} // namespace

// Sections are only ever appended, never removed, so a position stored in index stays valid for
// the object's life.
struct IniFile::Data
{
    QString path;
    Encoding encoding = Encoding::Utf8;
    std::vector<Section> sections;
    QHash<QString, qsizetype> index; // case-folded section name -> position in sections
    bool changed = false;

    const Section *find(const QString &name) const
    {
        const auto it = index.constFind(name.toCaseFolded());
        return it == index.constEnd() ? nullptr : &sections[size_t(*it)];
    }
    Section &obtain(const QString &name)
    {
        const QString folded = name.toCaseFolded();
        const auto it = index.constFind(folded);
        if (it != index.constEnd())
            return sections[size_t(*it)];
        index.insert(folded, qsizetype(sections.size()));
        sections.push_back(Section{name, {}, {}});
        return sections.back();
    }
    const Value *value(const QString &section, const QString &key) const
    {
        const Section *s = find(section);
        if (!s)
            return nullptr;
        const auto it = s->values.constFind(key.toCaseFolded());
        return it == s->values.constEnd() ? nullptr : &*it;
    }

    void parse(const QString &text);
    void writeBack() const;
};

void IniFile::Data::parse(const QString &text)
{
    Section *current = nullptr;
    const QStringView all(text);
    const qsizetype n = all.size();
    qsizetype start = 0;
    // Running to start == n parses a last line that has no break after it. Because \r and \n each
    // end a line, "a\r\nb" yields "a", an empty line that is skipped, and "b".
    while (start <= n) {
        qsizetype end = start;
        while (end < n && all[end] != u'\n' && all[end] != u'\r')
            ++end;
        const QStringView line = stripped(all.sliced(start, end - start));
        start = end + 1;

        // Only ";" starts a comment, and only as the line's first non-blank character.
        if (line.isEmpty() || line.front() == u';')
            continue;
        // The brackets must be the line's first and last characters, so "[a] ;x" is not a header
        // and, inside a section, becomes a bare key.
        if (line.size() >= 2 && line.front() == u'[' && line.back() == u']') {
            // obtain merges names that differ only in case: "[Main]" followed later by "[MAIN]"
            // adds to one section still named "Main".
            current = &obtain(stripped(line.sliced(1, line.size() - 2)).toString());
            continue;
        }
        if (!current)
            continue;
        // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c".
        const qsizetype eq = line.indexOf(u'=');
        Value value;
        QString key;
        if (eq < 0) {
            key = line.toString();
        } else {
            key = stripped(line.first(eq)).toString();
            value.text = stripped(line.sliced(eq + 1)).toString();
            value.hasValue = true;
        }
        // insert replaces a duplicate's earlier value, while keys keeps every spelling.
        current->values.insert(key.toCaseFolded(), std::move(value));
        current->keys.append(std::move(key));
    }
}

void IniFile::Data::writeBack() const
{
    QString text;
    for (const Section &s : sections) {
        text += u'[' + s.name + u"]\n"_s;
        for (const QString &key : s.keys) {
            const Value v = s.values.value(key.toCaseFolded());
            text += key;
            if (v.hasValue)
                text += u'=' + v.text;
            text += u'\n';
        }
        text += u'\n';
    }

    QByteArray bytes;
    switch (encoding) {
    case Encoding::Utf8:
        bytes = "\xEF\xBB\xBF" + text.toUtf8();
        break;
    case Encoding::Utf16LE:
        bytes = "\xFF\xFE" + QByteArray(QStringEncoder(QStringConverter::Utf16LE)(text));
        break;
    case Encoding::Utf16BE:
        bytes = "\xFE\xFF" + QByteArray(QStringEncoder(QStringConverter::Utf16BE)(text));
        break;
    }

    FileIo::replaceFile(path, bytes);
}

// A missing file leaves an empty object without error. A read or decoding failure raises from the
// constructor.
IniFile::IniFile(const QString &path)
    : d(std::make_unique<Data>())
{
    d->path = path;
    if (const std::optional<QByteArray> bytes = FileIo::readFile(path))
        d->parse(decode(path, *bytes, d->encoding));
}

// Errors are swallowed here because a destructor must not throw. Call release to have a failed
// write reported.
IniFile::~IniFile()
{
    if (!d->changed)
        return;
    try {
        d->writeBack();
    } catch (...) {
    }
}

QString IniFile::readString(const QString &section, const QString &key, const QString &defaultValue) const
{
    const Value *v = d->value(section, key);
    return v && v->hasValue ? v->text : defaultValue;
}

// A leading "$" or "0x" means hexadecimal with no sign allowed, and otherwise an optional sign is
// followed by decimal digits. Any other character, or no digits at all, returns the default.
int IniFile::readInteger(const QString &section, const QString &key, int defaultValue) const
{
    const Value *v = d->value(section, key);
    if (!v || !v->hasValue)
        return defaultValue;
    QStringView text(v->text);
    int base = 10;
    bool negative = false;
    if (text.startsWith(u'$')) {
        base = 16;
        text = text.sliced(1);
    } else if (text.startsWith(u"0x"_s, Qt::CaseInsensitive)) {
        base = 16;
        text = text.sliced(2);
    } else if (text.startsWith(u'-') || text.startsWith(u'+')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return defaultValue;
    // The negative limit is one higher so that "-2147483648" reaches 2147483648, which negates to
    // INT_MIN. "2147483648" exceeds INT_MAX and yields the default, as does "$FFFFFFFF".
    const qint64 limit = negative ? qint64(INT_MAX) + 1 : qint64(INT_MAX);
    qint64 result = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (base == 16 && (u | 0x20) >= u'a' && (u | 0x20) <= u'f')
            digit = (u | 0x20) - u'a' + 10;
        if (digit < 0)
            return defaultValue;
        result = result * base + digit;
        if (result > limit)
            return defaultValue;
    }
    return int(negative ? -result : result);
}

void IniFile::writeString(const QString &section, const QString &key, const QString &value)
{
    // An existing key keeps its position and first spelling, while a new key goes last in its
    // section and a new section goes last in the file. changed is set even when the value is the
    // same.
    Section &s = d->obtain(section);
    const QString folded = key.toCaseFolded();
    auto it = s.values.find(folded);
    if (it == s.values.end()) {
        s.keys.append(key);
        s.values.insert(folded, Value{value, true});
    } else {
        *it = Value{value, true};
    }
    d->changed = true;
}

void IniFile::writeInteger(const QString &section, const QString &key, int value)
{
    writeString(section, key, QString::number(value));
}

bool IniFile::hasKey(const QString &section, const QString &key) const
{
    return d->value(section, key) != nullptr;
}

// An unknown section is not created. Every line of the key is dropped whatever its spelling, and
// changed is set only when something was removed.
void IniFile::removeKey(const QString &section, const QString &key)
{
    const auto it = d->index.constFind(section.toCaseFolded());
    if (it == d->index.constEnd())
        return;
    Section &s = d->sections[size_t(*it)];
    const QString folded = key.toCaseFolded();
    if (!s.values.remove(folded))
        return;
    s.keys.removeIf([&](const QString &k) { return k.toCaseFolded() == folded; });
    d->changed = true;
}

QStringList IniFile::sections() const
{
    QStringList names;
    names.reserve(qsizetype(d->sections.size()));
    for (const Section &s : d->sections)
        names.append(s.name);
    return names;
}

QStringList IniFile::keys(const QString &section) const
{
    const Section *s = d->find(section);
    return s ? s->keys : QStringList();
}

bool IniFile::isChanged() const
{
    return d->changed;
}

void IniFile::release()
{
    if (!d->changed)
        return;
    // Released either way: a failed write is reported here, not tried again by the destructor.
    d->changed = false;
    d->writeBack();
}
