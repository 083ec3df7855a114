// Where the launcher looks for the client: the folder of its own executable path plus "/Velmora".
#pragma once

#include <string>
#include <string_view>

// Throws std::bad_alloc when memory runs out; nothing else can fail.
std::string clientPath(std::string_view executable);
