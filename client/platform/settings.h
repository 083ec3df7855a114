// The service's hosts: settings of "config.ini" read with built-in defaults, never written.
#pragma once

#include <QString>

namespace Settings {
// WebHost / ApiHost of section Config in "config.ini" ("host" or "host:port"), else the built-in default.
QString webHost();
QString apiHost();
} // namespace Settings
