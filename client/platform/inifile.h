// The INI object through which every INI file of the client is read and written.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class IniFile final
{
public:
    // Reads the whole file (FileIo::readFile: a regular file of bounded size, a link at the path
    // followed); a missing file gives an empty object. Raises AppError when the file exists but
    // cannot be read or its bytes are not valid in its encoding.
    explicit IniFile(const QString &path);
    // An object that was changed and not released is written back here; errors are swallowed,
    // since a destructor may run while an error is already on its way out.
    ~IniFile();
    Q_DISABLE_COPY_MOVE(IniFile)

    QString readString(const QString &section, const QString &key, const QString &defaultValue) const;
    int readInteger(const QString &section, const QString &key, int defaultValue) const;
    void writeString(const QString &section, const QString &key, const QString &value);
    void writeInteger(const QString &section, const QString &key, int value);
    bool hasKey(const QString &section, const QString &key) const;
    void removeKey(const QString &section, const QString &key);
    QStringList sections() const;
    QStringList keys(const QString &section) const;
    bool isChanged() const;

    // Writes the file back when the object was changed (FileIo::replaceFile: a link at the path is
    // replaced, not followed); raises AppError with the system's message.
    void release();

private:
    struct Data;
    std::unique_ptr<Data> d;
};
