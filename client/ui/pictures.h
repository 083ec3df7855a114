// Picture resources built into the client, found by name with ASCII letters lower-cased.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace Pictures {

// "flag_xx", "flag_no_flag", "empty", ...; raises AppError naming the picture when there is none.
QPixmap load(const QString &name);

// The product logo, 600 x 144.
QPixmap logo();

// The refresh symbol in its three sizes (16, 32 and 96 pixels square).
QIcon refreshIcon();

} // namespace Pictures
