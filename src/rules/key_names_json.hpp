#pragma once
// The key name table as the JSON file the host packages read (hosts/node/lib/key_names.json), one entry
// per line: the keys by canonical name, the aliases, the mouse inputs. The quarrow_key_names program
// writes it; a test compares the committed file with it.

#include <string>

namespace quarrow::rules {

std::string key_names_json_text();

} // namespace quarrow::rules
