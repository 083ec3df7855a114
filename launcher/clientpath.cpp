#include "clientpath.h"

std::string clientPath(std::string_view executable)
{
    // "::" marks the end, so only a last component named exactly Zorvane matches.
    static constexpr std::string_view own = "/Zorvane::";
    std::string dir(executable);
    dir += "::";
    if (const auto at = dir.find(own); at != std::string::npos)
        dir.erase(at, own.size());
    return dir + "/Velmora";
}
