#pragma once

#include <string_view>

namespace tivra_internal {

class OptionSetter;

/// Takes the options out of tivra://user:password@host:port,host:port/?name=value&name=value, in which each
/// part may be left out and %XX stands for any byte.
/// @throws tivra::Error (InvalidOption), without anything of the URL that may be a password
void readUrl(std::string_view url, OptionSetter& setter);

} // namespace tivra_internal
