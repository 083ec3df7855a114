#include "ui/pictures.h"

#include "platform/error.h"

#include <QImageReader>
#include <QPixmapCache>

using namespace Qt::StringLiterals;

// The resources live in a static library; referencing them keeps the linker from dropping them.
static void initResources()
{
    static const bool done = [] {
        Q_INIT_RESOURCE(pictures);
        return true;
    }();
    Q_UNUSED(done);
}

namespace Pictures {

QPixmap load(const QString &name)
{
    initResources();
    QString stored = name;
    for (QChar &c : stored) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    // Decoded once per run: every sign-in rebuilds the country list, and a list can show one flag
    // in many rows. The cache is Qt's, so the pictures go with the application object.
    const QString key = u"velmora/"_s + stored;
    QPixmap picture;
    if (QPixmapCache::find(key, &picture))
        return picture;
    // A '/' would let the resource system resolve a path rather than match a name.
    if (!stored.contains(u'/')) {
        QImageReader reader(u":/pictures/"_s + stored + u".png"_s, "PNG");
        picture = QPixmap::fromImage(reader.read());
    }
    if (picture.isNull())
        throw AppError(u"Resource %1 not found"_s.arg(name));
    QPixmapCache::insert(key, picture);
    return picture;
}

QPixmap logo()
{
    return load(u"logo"_s);
}

QIcon refreshIcon()
{
    QIcon icon;
    for (const QString &name : {u"refresh_16"_s, u"refresh_32"_s, u"refresh_96"_s})
        icon.addPixmap(load(name));
    return icon;
}

} // namespace Pictures
