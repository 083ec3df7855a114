#include "ui/pictures.h"

#include "platform/error.h"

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
    // A '/' would let the resource system resolve a path rather than match a name.
    QPixmap picture;
    if (!stored.contains(u'/'))
        picture.load(u":/pictures/"_s + stored + u".png"_s, "PNG");
    if (picture.isNull())
        throw AppError(u"Resource %1 not found"_s.arg(name));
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
