#pragma once
// The two screens of the command line.

namespace talora::talorad {

void Help();  // the help text of -h
void Ver();   // the version screen of -v

}  // namespace talora::talorad
